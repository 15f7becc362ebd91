# The demo's services, shared by scripts/demo and scripts/smoke-xvfb: the simulator emulator
# with the Lyon scenario, the journal server with certificates made by its own script, the
# players simulator, and the settings files beside the program that point at them.
# Source after lib/common.sh. Everything started here is stopped by demo_stop.

DEMO_PIDS=()
# More options for the emulator (an array: --refuse takes names with spaces).
DEMO_SIM_EXTRA=()

# demo_wait_listening FILE NAME: waits (at most 20 s) for "listening on 127.0.0.1:PORT" in the
# output FILE of the service NAME and prints the port.
demo_wait_listening() {
  local file="$1" name="$2" port=""
  for _ in $(seq 1 200); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$file" 2>/dev/null | head -n 1)
    if [ -n "$port" ]; then
      echo "$port"
      return 0
    fi
    sleep 0.1
  done
  echo "$name did not start; its output:" >&2
  cat "$file" >&2 || true
  return 1
}

# demo_start BIN WORK [SCENARIO]: starts the services with their files in WORK and writes
# SimConnect.cfg and param.ini into BIN, or into DEMO_PROGRAM_DIR when the program lives
# elsewhere (the Windows package). Sets DEMO_SIM_PORT and DEMO_JOURNAL_PORT.
demo_start() {
  local bin="$1" work="$2"
  local program="${DEMO_PROGRAM_DIR:-$bin}"
  local scenario="${3:-$SKELVANE_ROOT/tools/sim/scenarios/lyon.json}"
  mkdir -p "$work/LocalState"

  "$bin/skelvane-sim" --port 0 --scenario "$scenario" "${DEMO_SIM_EXTRA[@]}" \
    --flight-folder "$work/LocalState" >"$work/sim.log" 2>&1 &
  DEMO_PIDS+=($!)
  DEMO_SIM_PORT=$(demo_wait_listening "$work/sim.log" skelvane-sim)

  sh "$bin/skelvane-journald-make-certs.sh" "$work/certs" >"$work/certs.log" 2>&1
  cat >"$work/journald.ini" <<INI
[server]
address=127.0.0.1
port=0
certificate=certs/server.pem
key=certs/server.key
threads=8
; every simulated player posts from 127.0.0.1
address_posts_per_minute=6000
address_post_burst=200
[storage]
database=journal.db
[privacy]
pseudonym_secret=$(openssl rand -hex 24)
INI
  "$bin/skelvane-journald" --config "$work/journald.ini" >"$work/journald.log" 2>&1 &
  DEMO_PIDS+=($!)
  DEMO_JOURNAL_PORT=$(demo_wait_listening "$work/journald.log" skelvane-journald)

  "$bin/skelvane-players" --ca "$work/certs/ca.pem" --host 127.0.0.1 \
    --port "$DEMO_JOURNAL_PORT" --players 20 >"$work/players.log" 2>&1 &
  DEMO_PIDS+=($!)

  # The program reads these beside itself. The journal is trusted through the demo's own CA
  # only; the flight plans come from the emulator's flight folder.
  cat >"$program/SimConnect.cfg" <<CFG
[SimConnect]
Protocol=Ipv4
Address=127.0.0.1
Port=$DEMO_SIM_PORT
CFG
  cat >"$program/param.ini" <<INI
[GENERAL]
PATHFP=$work/LocalState/
[SIMULATOR]
LocalState=$work/LocalState
[JOURNAL]
ServerHost=127.0.0.1
ServerPort=$DEMO_JOURNAL_PORT
CaFile=$work/certs/ca.pem
INI
  # Measuring runs compare the map with and without smooth motion.
  if [ -n "${DEMO_SMOOTH_MOTION:-}" ]; then
    printf '[MAP_DISPLAY]\nSmoothMotion=%s\n' "$DEMO_SMOOTH_MOTION" >>"$program/param.ini"
  fi
  # The web view, for scripts/demo only (DEMO_WEB=1): on loopback unless DEMO_WEB_ADDRESS says
  # otherwise, on a free port, with a key of the demo's own. Sets DEMO_WEB_URL.
  DEMO_WEB_URL=""
  if [ "${DEMO_WEB:-0}" = 1 ]; then
    local web_address="${DEMO_WEB_ADDRESS:-127.0.0.1}" web_port web_key
    web_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    web_key=$(openssl rand -hex 16)
    printf '[WEB]\nEnabled=1\nAddress=%s\nPort=%s\nKey=%s\n' "$web_address" "$web_port" "$web_key" \
      >>"$program/param.ini"
    DEMO_WEB_URL="http://$web_address:$web_port/?key=$web_key"
  fi
  # The smoke test talks only to loopback: the map then draws the offline basemap alone.
  if [ "${DEMO_TILES_OFFLINE:-0}" = 1 ]; then
    printf '[TILES]\nOffline=1\n' >>"$program/param.ini"
  fi

  # The airport database lives in data/ of the repository; the program finds it beside itself
  # through a link.
  mkdir -p "$program/data"
  if [ ! -e "$program/data/p3d_data.db" ] || [ -L "$program/data/p3d_data.db" ]; then
    ln -sfn "$SKELVANE_ROOT/data/p3d_data.db" "$program/data/p3d_data.db"
  fi
  log "simulator emulator on 127.0.0.1:$DEMO_SIM_PORT, journal server on 127.0.0.1:$DEMO_JOURNAL_PORT, 20 players; logs in $work"
}

# Stops what demo_start started, newest first, and waits for each.
demo_stop() {
  local i pid
  for ((i = ${#DEMO_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${DEMO_PIDS[$i]}
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${DEMO_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  DEMO_PIDS=()
}

# Whether a display server can be reached.
demo_has_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}
