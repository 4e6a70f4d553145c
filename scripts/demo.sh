#!/usr/bin/env bash
# The main job: builds from scratch what the Java demo needs (the core, the
# Java binding and the virtual arm) into build-demo/ and runs the demo
# (tarlo.demo.OrvaneDemo) against the virtual arm on a pseudo-terminal. It
# installs only the demo's packages (scripts/install-deps.sh without --tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build-demo

# Simulated time runs this much faster than the clock: calibration takes
# seconds instead of minutes.
time_factor=20
port=3

scripts/install-deps.sh
rm -rf "$build"
# Everything the demo does not run stays off, and with it what it would need.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJORVANE_BUILD_TESTS=OFF -DJORVANE_BUILD_BENCH=OFF -DJORVANE_BUILD_EXAMPLES=OFF \
  -DJORVANE_BUILD_TOOL=OFF -DJORVANE_BUILD_SERVE=OFF -DJORVANE_BUILD_PYTHON=OFF \
  -DJORVANE_BUILD_DOCS=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target jorvane jorvane_jar orvane-sim

java_home="${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}"
java="$java_home/bin/java"
[ -x "$java" ] || java=java

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The library reads orvane5W.cfg from its working directory.
cp config/orvane5W.cfg "$work/"
link="$work/arm-pty"
export "JORVANE_COM$port=$link"
# Gripper sensors as if the jaws held something.
scripts/with-virtual-arm.sh "$build/sim/orvane-sim" "$link" --config config/orvane5W.cfg \
  --time-factor "$time_factor" \
  --sensors 12,245,30,40,130,60,210,220,13,250,35,45,140,65,215,225 -- \
  bash -c 'echo "== demo (the arm as JORVANE_COM$1)"
    cd "$2" && timeout 120 "$3" -Djava.library.path="$4/src/jni" \
      -jar "$4/java/jorvane.jar" "$1"' \
  demo "$port" "$work" "$java" "$root/$build"
echo "== demo finished"
