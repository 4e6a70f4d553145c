#!/usr/bin/env bash
# Starts and stops the virtual arms that the Windows serial tests talk to.
# Each orvane-sim links its pty into the Wine prefix, where COMn opens it.
#
#   virtual-arms.sh start SIM WINEPREFIX DIR CONFIG
#   virtual-arms.sh stop DIR
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/virtual-arm-launch.sh"

# In a session of its own: the arms outlive this script, to the stop step.
start_arm() {  # port, then the sim's own flags
  local port=$1
  shift
  virtual_arm_start --detach "$sim" "$prefix/dosdevices/com$port" "$dir/com$port" "$@"
  echo "$virtual_arm_pid" >"$dir/com$port.pid"
  echo "COM$port -> $virtual_arm_device"
}

stop_arms() {
  local pidfile
  for pidfile in "$dir"/com*.pid; do
    [ -e "$pidfile" ] || continue
    virtual_arm_stop "$(cat "$pidfile")"
    rm -f "$pidfile"
  done
}

case "${1:-}" in
  start)
    sim=$2 prefix=$3 dir=$4 config=$5
    mkdir -p "$dir" "$prefix/dosdevices"
    stop_arms
    # Answers leave at the line's byte rate, so reads see them in pieces.
    start_arm 3 --config "$config" --pace --time-factor 10
    start_arm 4 --fault silent
    start_arm 5 --kind classic --time-factor 10
    # Every firmware answer 450 ms late, past the 300 ms read limit.
    start_arm 6 --fault late:B:-1
    ;;
  stop)
    dir=$2
    stop_arms
    ;;
  *)
    echo "usage: $0 start SIM WINEPREFIX DIR CONFIG | stop DIR" >&2
    exit 2
    ;;
esac
