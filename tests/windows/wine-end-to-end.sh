#!/usr/bin/env bash
# The Windows package, end to end under Wine, beside the Linux emulator and journal server.
#
#   wine-end-to-end.sh MODE ZIP HOST_BIN STANDIN_DLL SHOT_OUT
#
# The zip is unpacked into a temporary folder and skelvane.exe runs there for ~40 s, then takes
# its own screenshot and writes its state (--report). MODE:
#   network    SimConnect.cfg beside the program points at the emulator: "Connected", traffic,
#              a journal stored by the server, a screenshot that skelvane-imagecheck accepts;
#              the web view on loopback refuses a request without its key and serves the page
#              and a live state with it
#   windows    the same with Qt's Windows platform plugin (on Wine's X11 driver, under Xvfb)
#              instead of offscreen; the process must end by itself after its screenshot (copied
#              to SHOT_OUT when that is not "-")
#   dll        the test's stand-in SimConnect.dll beside the program and no SimConnect.cfg: the
#              program loads it, connects, gets the traffic, and connects again after the
#              emulator restarts
#   nodll      neither beside the program, but the stand-in SimConnect.dll in the current
#              directory it is started from: the program must not load it, and the status bar
#              says "SimConnect.dll NOT FOUND"
set -euo pipefail
mode="$1" zip="$2" hostbin="$3" standin="$4" shotout="$5"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/demo.sh"
source "$root/scripts/lib/windows.sh"

fail() {
  echo "FAIL ($mode): $*" >&2
  exit 1
}
[ -f "$zip" ] || fail "no package $zip (scripts/package-windows makes it)"
for tool in skelvane-sim skelvane-journald skelvane-players skelvane-imagecheck; do
  [ -x "$hostbin/$tool" ] || fail "no $hostbin/$tool: build the dev preset first"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/skelvane-wine-$mode.XXXXXX")
cleanup() {
  demo_stop
  if [ "${KEEP_WORK:-0}" != 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
unzip -q "$zip" -d "$work/unpacked"
app=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$app/skelvane.exe" ] || fail "no skelvane.exe at the top of the package"

# The Linux services; they write SimConnect.cfg and param.ini beside the program.
web=0
[ "$mode" = network ] && web=1
DEMO_WEB=$web DEMO_TILES_OFFLINE=1 DEMO_PROGRAM_DIR="$app" demo_start "$hostbin" "$work"
case "$mode" in
  network|windows) ;;
  dll)
    cp "$standin" "$app/SimConnect.dll"
    mv "$app/SimConnect.cfg" "$app/SimConnectStandin.cfg"
    ;;
  nodll)
    rm "$app/SimConnect.cfg"
    # A library of that name where the pilot happens to be (a Downloads folder, say).
    mkdir -p "$work/downloads"
    cp "$standin" "$work/downloads/SimConnect.dll"
    ;;
  *) fail "unknown mode" ;;
esac

shot="$work/shot.png"
report="$work/report.txt"
after=40
export SKELVANE_WINE_PLATFORM=offscreen
[ "$mode" = windows ] && export SKELVANE_WINE_PLATFORM=windows

# From the unpacked folder, as a pilot starts it: the toolchain's DLLs are not on WINEPATH.
log "running skelvane.exe under Wine ($mode)"
# Qt's Windows platform plugin gets a real window system: Wine's X11 driver on a virtual screen.
display=()
if [ "$mode" = windows ]; then
  display=(xvfb-run -a -s "-screen 0 1600x1000x24")
fi
start_dir="$app"
program_file=./skelvane.exe
if [ "$mode" = nodll ]; then
  start_dir="$work/downloads"
  program_file="$(windows_path "$app/skelvane.exe")"
fi
(cd "$start_dir" && SKELVANE_WINE_PACKAGED=1 "${display[@]}" "$root/scripts/lib/wine-run" "$program_file" \
  --screenshot "$(windows_path "$shot")" --after "$after" --report "$(windows_path "$report")" \
  >"$work/program.log" 2>&1) &
program=$!

if [ "$mode" = dll ]; then
  # Once connected (the emulator's first "client N opened"), the emulator goes away and comes
  # back on the same port. Without that first connection a restart would prove nothing.
  opened=0
  for _ in $(seq 1 60); do
    if grep -Eq '^client [0-9]+ opened' "$work/sim.log"; then
      opened=1
      break
    fi
    kill -0 "$program" 2>/dev/null || break
    sleep 0.5
  done
  if [ "$opened" != 1 ]; then
    tail -n 30 "$work/program.log" >&2 || true
    fail "skelvane.exe did not connect to the emulator within 30 s"
  fi
  sim_pid=${DEMO_PIDS[0]}
  kill -TERM "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sleep 3
  "$hostbin/skelvane-sim" --port "$DEMO_SIM_PORT" \
    --scenario "$root/tools/sim/scenarios/lyon.json" --flight-folder "$work/LocalState" \
    >"$work/sim2.log" 2>&1 &
  DEMO_PIDS[0]=$!
  demo_wait_listening "$work/sim2.log" skelvane-sim >/dev/null
fi

# The web view of the Windows program, while it runs: refused without the key, the page and a
# stream of the live state with it.
web_checked=0
web_check() {
  local base="${DEMO_WEB_URL%%/\?key=*}" key="${DEMO_WEB_URL##*key=}" code
  code=$(curl -s -o "$work/web-refused.txt" -w '%{http_code}' "$base/events" || true)
  [ "$code" = 401 ] || fail "the web view answered $code without its key"
  [ ! -s "$work/web-refused.txt" ] || fail "the web view's refusal carries data"
  curl -s -D "$work/web-headers.txt" -o /dev/null "$base/?key=$key" || true
  grep -qi '^set-cookie: skelvane_key=' "$work/web-headers.txt" ||
    fail "the key in the address was not traded for a cookie"
  curl -sf -H "Cookie: skelvane_key=$key" "$base/" -o "$work/web-page.html" ||
    fail "the web view's page was not served"
  grep -q 'leaflet' "$work/web-page.html" || fail "the web view's page is not the map"
  curl -s -N --max-time 4 -H "Cookie: skelvane_key=$key" "$base/events" >"$work/web-events.txt" || true
  grep -q '"full":true' "$work/web-events.txt" || fail "no live state from the web view"
  grep -q '"k":"t"' "$work/web-events.txt" || fail "no traffic in the web view's state"
  echo "web view of the Windows program: refused without the key, page and live state with it"
  web_checked=1
}

# kill_tree PID: the process and everything it started (wine-run, Wine, the program).
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill -KILL "$1" 2>/dev/null || true
}

# The program must end by itself after its screenshot (a pilot's close ends the process).
deadline=$((SECONDS + after + 60))
web_at=$((SECONDS + after - 12))
while kill -0 "$program" 2>/dev/null; do
  if [ "$web" = 1 ] && [ "$web_checked" = 0 ] && [ "$SECONDS" -ge "$web_at" ]; then
    web_check
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    tail -n 30 "$work/program.log" >&2 || true
    written="no report written"
    [ -f "$report" ] && written="its report written"
    # Ended here, so that the test's output closes and the failure is reported at once.
    kill_tree "$program"
    fail "skelvane.exe still running 60 s after its screenshot time ($written)"
  fi
  sleep 1
done
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || { tail -n 30 "$work/program.log" >&2; fail "skelvane.exe exited with $status"; }
[ -f "$report" ] || fail "no report written"
cat "$report"
[ "$web" = 0 ] || [ "$web_checked" = 1 ] || fail "the program ended before its web view was checked"

value() { sed -n "s/^$1=//p" "$report" | head -n 1 | tr -d '\r'; }
case "$mode" in
  nodll)
    [ "$(value status2)" = "SimConnect.dll NOT FOUND" ] || fail "status2 is '$(value status2)'"
    [ "$(value status0)" = "Not Connected" ] || fail "status0 is '$(value status0)'"
    ;;
  *)
    [ "$(value status2)" = "SimConnect.dll Loaded" ] || fail "status2 is '$(value status2)'"
    [ "$(value status0)" = "Connected" ] || fail "status0 is '$(value status0)'"
    [ "$(value status3)" = "Journal : OK" ] || fail "the journal exchange is '$(value status3)'"
    traffic=$(value traffic)
    [ "${traffic:-0}" -gt 10 ] || fail "only ${traffic:-0} aircraft in the traffic table"
    ;;
esac
if [ "$mode" = dll ]; then
  # The restarted emulator saw the program open a connection again.
  grep -q 'opened' "$work/sim2.log" || fail "no connection to the restarted emulator"
fi
if [ "$mode" = network ] || [ "$mode" = windows ]; then
  version=$(value caption | sed -n 's/^Skelvane \(v[0-9.]*\) .*/\1/p')
  [ -n "$version" ] || fail "no version in the caption '$(value caption)'"
  stored=$(sqlite3 "$work/journal.db" "SELECT count(*) FROM journal WHERE software = '$version'")
  [ "$stored" -ge 1 ] || fail "the journal server stored no journal of $version"
  echo "journals stored by the server from the Windows program: $stored"
  # The map between the bars, left of the options panel, must show something.
  "$hostbin/skelvane-imagecheck" "$shot" 1354 824 0 21 1100 600 || fail "the screenshot is blank"
  if [ "$shotout" != - ]; then
    mkdir -p "$(dirname "$shotout")"
    cp "$shot" "$shotout"
  fi
fi
echo "PASS ($mode)"
