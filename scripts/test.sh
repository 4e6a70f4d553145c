#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the plain build, the
# sanitizer build of the C++ tests, and the cross build for 32-bit Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

jobs="$(nproc)"
rm -rf build build-asan build-mingw

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j 2

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DJORVANE_SANITIZE=ON \
  -DJORVANE_BUILD_BENCH=OFF -DJORVANE_BUILD_JNI=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 -L 'unit|integration'

echo "== Windows suite (32-bit, under Wine)"
ORVANE_SIM="$root/build/sim/orvane-sim" JORVANE_JOBS="$jobs" scripts/test-windows.sh

echo "== all tests passed"
