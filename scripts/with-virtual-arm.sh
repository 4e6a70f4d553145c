#!/usr/bin/env bash
# Runs a command while the virtual arm serves a pty at a link, and stops the
# virtual arm again however the command ends; the command's status is this
# script's.
#   with-virtual-arm.sh <orvane-sim> <link> [orvane-sim options...] -- <command> [args...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/virtual-arm-launch.sh"
usage() {
  echo "usage: with-virtual-arm.sh <orvane-sim> <link> [options...] -- <command> [args...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
sim="$1" link="$2"
shift 2
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sim_args+=("$1")
  shift
done
[ $# -gt 1 ] || usage
shift

log="$(mktemp -d)"
virtual_arm_pid=""
cleanup() {
  if [ -n "$virtual_arm_pid" ]; then virtual_arm_stop "$virtual_arm_pid"; fi
  rm -rf "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

virtual_arm_start "$sim" "$link" "$log/sim" "${sim_args[@]}" || exit 1
echo "== virtual arm on $virtual_arm_device at $link"

status=0
"$@" || status=$?
exit "$status"
