#!/usr/bin/env bash
# Starts and stops the virtual arms that the Windows serial tests talk to.
# Each orvane-sim links its pty into the Wine prefix, where COMn opens it.
#
#   virtual-arms.sh start SIM WINEPREFIX DIR CONFIG
#   virtual-arms.sh stop DIR
set -euo pipefail

# Running, and not a zombie left for a parent that never reaps it.
alive() {
  [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}

start_arm() {  # port, then the sim's own flags
  local port=$1
  shift
  local link="$prefix/dosdevices/com$port"
  rm -f "$link"
  setsid "$sim" --no-control --link "$link" "$@" \
    >"$dir/com$port.out" 2>"$dir/com$port.err" </dev/null &
  echo $! >"$dir/com$port.pid"
}

wait_for_link() {
  local port=$1
  for _ in $(seq 100); do
    if [ -L "$prefix/dosdevices/com$port" ] && [ -s "$dir/com$port.out" ]; then
      echo "COM$port -> $(head -n 1 "$dir/com$port.out")"
      return 0
    fi
    if ! alive "$(cat "$dir/com$port.pid")"; then
      break
    fi
    sleep 0.1
  done
  echo "the virtual arm for COM$port did not start:" >&2
  cat "$dir/com$port.err" >&2
  return 1
}

stop_arms() {
  local pidfile
  for pidfile in "$dir"/com*.pid; do
    [ -e "$pidfile" ] || continue
    local pid
    pid=$(cat "$pidfile")
    if alive "$pid"; then
      kill -TERM "$pid"
      for _ in $(seq 50); do
        alive "$pid" || break
        sleep 0.1
      done
    fi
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
    for port in 3 4 5 6; do
      wait_for_link "$port"
    done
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
