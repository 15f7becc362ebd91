#!/usr/bin/env bash
# The Windows package, end to end under Wine, beside the Linux emulator and journal server.
#
#   wine-end-to-end.sh MODE ZIP HOST_BIN STANDIN_DLL SHOT_OUT [PIPE_RELAY]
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
#              emulator restarts; the stand-in behaves as strictly as the library may (one
#              record per dispatch call, one signal for a burst, buffers larger than records)
#   strict     the strict stand-in with the 2,000-aircraft scenario, two data refused
#              (KOHLSMAN SETTING MB, ATC AIRLINE) and an emulator that lets a request by type
#              replace a periodic request of the same id, for 60 s: every record taken, the user
#              aircraft read every second, the traffic there, the refused data named
#   diagnose   the strict stand-in, and the program run with --diagnose: the diagnostic file
#              in log/ names the library, the simulator, the first user record and the
#              records by kind (copied to SHOT_OUT when that is not "-")
#   pipe       neither SimConnect.cfg nor SimConnect.dll: PIPE_RELAY opens the simulator's
#              local pipe in the program's Wine prefix and carries it to the emulator; the
#              program connects through it, again after the relay restarts, and says so
#   registry   neither, and no pipe, but the simulator's port in the prefix's registry: the
#              program connects to the emulator on that localhost port
# The pipe and registry runs have a Wine prefix of their own: a pipe or a registry value in the
# shared one would be found by the runs beside them.
#   nodll      neither beside the program, but the stand-in SimConnect.dll in the current
#              directory it is started from: the program must not load it, and the status bar
#              says "SimConnect.dll NOT FOUND"
set -euo pipefail
mode="$1" zip="$2" hostbin="$3" standin="$4" shotout="$5" relay="${6:-}"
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
scenario="$root/tools/sim/scenarios/lyon.json"
after=40
if [ "$mode" = strict ]; then
  scenario="$root/tools/sim/scenarios/lyon-2000.json"
  DEMO_SIM_EXTRA=(--overwrite-requests)
  export SKELVANE_STANDIN_REFUSE="KOHLSMAN SETTING MB;ATC AIRLINE"
  after=60
fi
DEMO_WEB=$web DEMO_TILES_OFFLINE=1 DEMO_PROGRAM_DIR="$app" demo_start "$hostbin" "$work" "$scenario"
case "$mode" in
  network|windows) ;;
  dll|strict|diagnose)
    cp "$standin" "$app/SimConnect.dll"
    mv "$app/SimConnect.cfg" "$app/SimConnectStandin.cfg"
    # The library at its strictest, as its reference allows it to behave.
    export SKELVANE_STANDIN_STRICT=1
    ;;
  pipe|registry)
    rm "$app/SimConnect.cfg"
    export SKELVANE_WINEPREFIX="$work/wineprefix"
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

# The simulator's local pipe, or the port it publishes, in the program's prefix.
relay_pid=""
start_relay() {
  [ -x "$relay" ] || fail "no pipe relay program"
  rm -f "$work/relay.ready"
  "$root/scripts/lib/wine-run" "$relay" 'Microsoft Flight Simulator\SimConnect' "$DEMO_SIM_PORT" \
    "$(windows_path "$work/relay.ready")" >>"$work/relay.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 1 600); do
    [ -f "$work/relay.ready" ] && return 0
    kill -0 "$relay_pid" 2>/dev/null || { cat "$work/relay.log" >&2; fail "the relay ended"; }
    sleep 0.1
  done
  fail "the relay did not open the pipe"
}
if [ "$mode" = pipe ]; then
  start_relay
fi
if [ "$mode" = registry ]; then
  # The prefix is made by its first program.
  "$root/scripts/lib/wine-run" cmd /c exit >/dev/null 2>&1 || true
  WINEPREFIX="$SKELVANE_WINEPREFIX" wine reg add \
    'HKCU\Software\Microsoft\Microsoft Games\Flight Simulator' /v SimConnect_Port_IPv4 \
    /t REG_SZ /d "$DEMO_SIM_PORT" /f >"$work/reg.log" 2>&1 || { cat "$work/reg.log" >&2; fail "wine reg add"; }
fi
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
program_args=(--screenshot "$(windows_path "$shot")" --after "$after" --report "$(windows_path "$report")")
if [ "$mode" = diagnose ]; then
  program_args=(--diagnose 30)
fi
(cd "$start_dir" && SKELVANE_WINE_PACKAGED=1 "${display[@]}" "$root/scripts/lib/wine-run" "$program_file" \
  "${program_args[@]}" >"$work/program.log" 2>&1) &
program=$!

if [ "$mode" = pipe ]; then
  # Once connected through the pipe, the relay (the simulator's pipe) goes and comes back.
  for _ in $(seq 1 300); do
    grep -q 'opened: KVR001' "$work/sim.log" && break
    sleep 0.1
  done
  grep -q 'opened: KVR001' "$work/sim.log" || fail "the program did not connect through the pipe"
  for child in $(pgrep -P "$relay_pid"); do kill -KILL "$child" 2>/dev/null || true; done
  kill -KILL "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  sleep 3
  start_relay
fi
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
if [ "$mode" = diagnose ]; then
  diag=$(find "$app/log" -maxdepth 1 -name 'diagnostic-*.txt' | head -n 1)
  [ -n "$diag" ] || fail "no diagnostic in $app/log"
  cat "$diag"
  grep -q '^Path: SimConnect.dll .*SimConnect.dll (GetNextDispatch)' "$diag" || fail "the diagnostic names no library"
  grep -q '^Simulator: KittyHawk 11.0.282174.999' "$diag" || fail "the diagnostic has no open answer"
  grep -q '^  ATC ID = "F-HBNA"' "$diag" || fail "the diagnostic has no first user record"
  grep -q '^  SIMOBJECT_DATA/0: ' "$diag" || fail "the diagnostic counts no user records"
  grep -q '^  SIMOBJECT_DATA_BYTYPE/2: ' "$diag" || fail "the diagnostic counts no traffic"
  grep -q 'traffic [1-9]' "$diag" || fail "the diagnostic has no traffic count"
  if [ "$shotout" != - ]; then
    mkdir -p "$(dirname "$shotout")"
    cp "$diag" "$shotout"
  fi
  echo "PASS ($mode)"
  exit 0
fi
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
    # (the pipe and registry runs name the path taken instead, below)
    if [ "$mode" != pipe ] && [ "$mode" != registry ]; then
      [ "$(value status2)" = "SimConnect.dll Loaded" ] || fail "status2 is '$(value status2)'"
    fi
    [ "$(value status0)" = "Connected" ] || fail "status0 is '$(value status0)'"
    [ "$(value status3)" = "Journal : OK" ] || fail "the journal exchange is '$(value status3)'"
    traffic=$(value traffic)
    [ "${traffic:-0}" -gt 10 ] || fail "only ${traffic:-0} aircraft in the traffic table"
    ;;
esac
if [ "$mode" = pipe ] || [ "$mode" = registry ]; then
  how="pipe locale"
  [ "$mode" = registry ] && how="port local du registre"
  [ "$(value status2)" = "SimConnect.dll NOT FOUND - SimConnect ($how)" ] ||
    fail "status2 is '$(value status2)'"
fi
if [ "$mode" = pipe ]; then
  [ "$(grep -c 'opened: KVR001' "$work/sim.log")" -ge 2 ] || fail "no connection through the restarted pipe"
  if [ "$shotout" != - ]; then
    mkdir -p "$(dirname "$shotout")"
    cp "$shot" "$shotout"
  fi
fi
if [ "$mode" = strict ]; then
  [ "$(value refused)" = "KOHLSMAN SETTING MB:1;ATC AIRLINE" ] || fail "refused: '$(value refused)'"
  traffic=$(value traffic)
  [ "${traffic:-0}" -gt 1000 ] || fail "only ${traffic:-0} aircraft of the 2,000"
  # The user aircraft every second from the connection on (a few seconds for Wine to start),
  # though every traffic request by type would have replaced it had it shared its id.
  users=$(value userRecords)
  [ "${users:-0}" -ge $((after - 20)) ] || fail "only ${users:-0} user records in $after s"
  echo "user records: $users; dispatch: $(value dispatchCalls) calls, $(value dispatchRecords) records, at most $(value dispatchMostPerCall) in one, $(value dispatchLeftMore) left records waiting"
fi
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
