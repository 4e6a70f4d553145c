# Starting and stopping orvane-sim, the one way the project's scripts do it
# (with-virtual-arm.sh, test-package.sh through it, the Windows tests'
# virtual-arms.sh). Source it:
#
#   virtual_arm_start [--detach] SIM LINK LOG [orvane-sim flags...]
#     Starts SIM with its device linked at LINK and no control channel, its
#     output in LOG.out and LOG.err, and returns once it serves; its pid is
#     then in virtual_arm_pid and its device in virtual_arm_device. Status 1,
#     with the sim's own first error line, when it does not start within
#     10 s. --detach: in a session of its own, to outlive the caller.
#   virtual_arm_stop PID
#     SIGTERM, so that it removes its link; SIGKILL when it has not ended
#     within 5 s.

# Running, and not a zombie left for a parent that has not reaped it yet.
virtual_arm_alive() {
  [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}

virtual_arm_start() {
  local detach=()
  if [ "${1:-}" = --detach ]; then
    detach=(setsid)
    shift
  fi
  local sim=$1 link=$2 log=$3 _
  shift 3
  # A link an earlier run left would pass for the new one.
  if [ -L "$link" ]; then rm -f "$link"; fi
  "${detach[@]}" "$sim" --link "$link" --no-control "$@" >"$log.out" 2>"$log.err" </dev/null &
  virtual_arm_pid=$!
  virtual_arm_device=
  for _ in $(seq 100); do
    if [ -s "$log.out" ] && [ -L "$link" ]; then
      virtual_arm_device=$(head -n 1 "$log.out")
      return 0
    fi
    virtual_arm_alive "$virtual_arm_pid" || break
    sleep 0.1
  done
  virtual_arm_stop "$virtual_arm_pid"
  local cause
  cause=$(sed -n 's/^orvane-sim: //p' "$log.err" | head -n 1)
  echo "$sim did not start: ${cause:-no device within 10 s}" >&2
  return 1
}

virtual_arm_stop() {
  local pid=$1 _
  if virtual_arm_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      virtual_arm_alive "$pid" || break
      sleep 0.1
    done
    if virtual_arm_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  wait "$pid" 2>/dev/null || true
}
