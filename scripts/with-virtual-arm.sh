#!/usr/bin/env bash
# Runs a command while the virtual arm serves a pty at a link, and stops the
# virtual arm again however the command ends; the command's status is this
# script's.
#   with-virtual-arm.sh <orvane-sim> <link> [orvane-sim options...] -- <command> [args...]
set -euo pipefail
sim="$1" link="$2"
shift 2
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sim_args+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: with-virtual-arm.sh <orvane-sim> <link> [options...] -- <command> [args...]" >&2; exit 2; }
shift

log="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A link an earlier run left would pass for the new one in the wait below.
if [ -L "$link" ]; then rm -f "$link"; fi
"$sim" --link "$link" --no-control "${sim_args[@]}" >"$log/sim.out" 2>"$log/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [ -e "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$log/sim.err" >&2; exit 1; }
  sleep 0.1
done
[ -e "$link" ] || { echo "the virtual arm did not start" >&2; exit 1; }
echo "== virtual arm on $(head -n 1 "$log/sim.out") at $link"

status=0
"$@" || status=$?
exit "$status"
