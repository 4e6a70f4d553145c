#!/usr/bin/env bash
# Runs an example against the virtual arm: starts orvane-sim on a pty with a
# link, runs the example on that link, and stops the virtual arm again.
#   run-with-virtual-arm.sh <orvane-sim> <time factor> <configuration> <example> [args...]
# The example gets the link and the configuration as its first two arguments.
set -euo pipefail
sim="$1" time_factor="$2" config="$3" example="$4"
shift 4

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

link="$work/arm"
"$sim" --config "$config" --link "$link" --time-factor "$time_factor" --no-control \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [ -e "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.1
done
[ -e "$link" ] || { echo "the virtual arm did not start" >&2; exit 1; }

timeout 60 "$example" "$link" "$config" "$@"
