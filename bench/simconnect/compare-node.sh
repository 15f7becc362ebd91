#!/usr/bin/env bash
# Decoding speed against node-simconnect on the same stream: records the 2,000-aircraft
# scenario's stream (node-simconnect drives the program's conversation for SECONDS), then
# replays it as fast as the emulator can send, once to node-simconnect and once to our network
# client, each in its own process reading the loopback socket; both sides count records per
# CPU-second of the receiving process from the first data record until the stream is quiet.
# The in-memory benchmark (no socket) is printed too, for reference.
# Usage: bench/simconnect/compare-node.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${1:-$root/build/release}/bin"
seconds="${2:-10}"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

start_sim() { # args...; sets port
  "$bin/skelvane-sim" --port 0 --scenario "$root/tools/sim/scenarios/lyon-2000.json" "$@" >"$work/sim.out" &
  sim_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
    [[ -n "$port" ]] && return 0
    sleep 0.1
  done
  echo "the emulator did not start" >&2
  exit 1
}

start_sim --record "$work/stream.rec" --tick-ms 300
node "$root/bench/simconnect/bench_node.js" drive "$port" "$seconds"
kill -TERM "$sim_pid"; wait "$sim_pid" || true

start_sim --replay "$work/stream.rec" --replay-fast
node_result=$(node "$root/bench/simconnect/bench_node.js" measure "$port")
kill -TERM "$sim_pid"; wait "$sim_pid" || true
echo "node-simconnect: $node_result"

start_sim --replay "$work/stream.rec" --replay-fast
ours_result=$("$bin/bench_simconnect_replay" "$port")
kill -TERM "$sim_pid"; wait "$sim_pid" || true
echo "ours:            $ours_result"

rate() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["recordsPerCpuSecond"])' "$1"; }
python3 -c 'import sys; o,t=float(sys.argv[1]),float(sys.argv[2]); print(f"same socket: ours {o:,.0f} records/CPU-s  node-simconnect {t:,.0f}  ratio {o/t:.1f}x")' \
  "$(rate "$ours_result")" "$(rate "$node_result")"

SKELVANE_SIM_RECORDING="$work/stream.rec" "$bin/bench_simconnect" --benchmark_filter='BM_DecodeStream/65536' \
  --benchmark_format=json >"$work/ours.json"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["benchmarks"][0]["items_per_second"]; print(f"in memory, no socket: ours {r:,.0f} records/CPU-s")' "$work/ours.json"
