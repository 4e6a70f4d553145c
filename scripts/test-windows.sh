#!/usr/bin/env bash
# The Windows suite: jorvane.dll and the tests cross-built for 32-bit Windows
# with MinGW-w64, then run under Wine: the export and import tables, the
# layers' unit tests, and the Win32 serial backend and the DLL against the
# virtual arm (a native orvane-sim on a pty that Wine opens as COMn).
#
# Installs Wine when it is missing and we are root; otherwise says so and
# skips the suite. Environment: ORVANE_SIM (a native orvane-sim to use),
# JORVANE_JOBS (build jobs, default nproc).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

jobs="${JORVANE_JOBS:-$(nproc)}"
build="build-mingw"
suite_start=$(date +%s)

seconds_since() { echo $(($(date +%s) - $1)); }

wine_ready() {
  command -v wine >/dev/null 2>&1 &&
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"
}

if ! wine_ready; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "== Windows suite SKIPPED: Wine (wine, wine32:i386) is not installed and we are not root"
    exit 0
  fi
  echo "== installing Wine (i386)"
  install_start=$(date +%s)
  export DEBIAN_FRONTEND=noninteractive
  if ! { dpkg --add-architecture i386 &&
         apt-get update -qq &&
         apt-get install -y -qq --no-install-recommends wine wine32; } ; then
    echo "== Windows suite SKIPPED: Wine could not be installed"
    exit 0
  fi
  echo "   Wine installed in $(seconds_since "$install_start") s"
fi
if ! command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "== Windows suite SKIPPED: MinGW-w64 i686 (g++-mingw-w64-i686) is not installed"
  exit 0
fi

# The virtual arm runs on this machine, natively.
sim="${ORVANE_SIM:-}"
if [ -z "$sim" ] && [ -x build/sim/orvane-sim ]; then
  sim="$root/build/sim/orvane-sim"
fi
if [ -z "$sim" ]; then
  echo "== native virtual arm for the Windows suite"
  cmake -S . -B build-mingw-sim -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DJORVANE_BUILD_TESTS=OFF -DJORVANE_BUILD_BENCH=OFF -DJORVANE_BUILD_JNI=OFF >/dev/null
  cmake --build build-mingw-sim -j "$jobs" --target orvane-sim
  sim="$root/build-mingw-sim/sim/orvane-sim"
fi

echo "== cross build for 32-bit Windows (jorvane.dll and its tests)"
build_start=$(date +%s)
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVANE_BUILD_BENCH=OFF \
  -DJORVANE_BUILD_JNI=ON -DJORVANE_BUILD_TESTS=ON -DJORVANE_SIM_EXECUTABLE="$sim" >/dev/null
cmake --build "$build" -j "$jobs"
echo "   built in $(seconds_since "$build_start") s"

export WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all
# Whatever happens to the tests, no virtual arm or wineserver of ours stays.
stop_wine() {
  bash tests/windows/virtual-arms.sh stop "$build/tests/windows/arms" || true
  wineserver -k >/dev/null 2>&1 || true
}
trap stop_wine EXIT

echo "== fresh Wine prefix"
boot_start=$(date +%s)
timeout 120 wineboot -i >/dev/null 2>&1
timeout 60 wineserver -w
echo "   first wineboot took $(seconds_since "$boot_start") s"

echo "== Windows tests under Wine"
test_start=$(date +%s)
timeout 300 ctest --test-dir "$build" --output-on-failure -j 2 -L windows
echo "   tests took $(seconds_since "$test_start") s"

echo "== Windows suite passed in $(seconds_since "$suite_start") s"
