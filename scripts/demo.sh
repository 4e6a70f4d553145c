#!/usr/bin/env bash
# The main job: builds everything from scratch into build/ and runs the Java
# demo (tarlo.demo.OrvaneDemo) against the virtual arm on a pseudo-terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Simulated time runs this much faster than the clock: calibration takes
# seconds instead of minutes.
time_factor=20
port=3

scripts/install-deps.sh
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJORVANE_BUILD_TESTS=OFF -DJORVANE_BUILD_BENCH=OFF
cmake --build build -j "${JOBS:-$(nproc)}"

java_home="${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}"
java="$java_home/bin/java"
[ -x "$java" ] || java=java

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
trap 'exit 130' INT TERM

# The library reads orvane5W.cfg from its working directory.
cp config/orvane5W.cfg "$work/"
link="$work/arm-pty"
# Gripper sensors as if the jaws held something.
build/sim/orvane-sim --config config/orvane5W.cfg --link "$link" \
  --time-factor "$time_factor" --no-control \
  --sensors 12,245,30,40,130,60,210,220,13,250,35,45,140,65,215,225 \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [ -e "$link" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.1
done
[ -e "$link" ] || { echo "the virtual arm did not start" >&2; exit 1; }
echo "== virtual arm on $(head -n 1 "$work/sim.out"), linked as JORVANE_COM$port"

export "JORVANE_COM$port=$link"
echo "== demo"
(cd "$work" && timeout 120 "$java" -Djava.library.path="$root/build/src/jni" \
  -jar "$root/build/java/jorvane.jar" "$port")
echo "== demo finished"
