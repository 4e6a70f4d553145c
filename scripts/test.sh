#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the plain build, the
# sanitizer build of the C++ tests, and the cross build for 32-bit Windows.
#   scripts/test.sh --quick   the loop while working: builds build/ where it
#                             stands and runs the unit tests only
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ "${1:-}" = "--quick" ]; then
  jobs="$(nproc)"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build build -j "$jobs"
  exec ctest --test-dir build --output-on-failure -j "$jobs" -L unit --timeout 300
fi

scripts/install-deps.sh --tests

jobs="$(nproc)"
rm -rf build build-asan build-mingw

echo "== formatting (clang-format)"
scripts/check-format.sh

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j 2

echo "== Debian package: cpack, lintian, installed for real, used and removed"
JOBS="$jobs" scripts/test-package.sh

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
# Only the unit and integration tests run here: the Python module and the
# API reference would be built for nothing.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DJORVANE_SANITIZE=ON \
  -DJORVANE_BUILD_BENCH=OFF -DJORVANE_BUILD_JNI=OFF -DJORVANE_BUILD_PYTHON=OFF \
  -DJORVANE_BUILD_DOCS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 -L 'unit|integration'

echo "== Windows suite (32-bit, under Wine)"
ORVANE_SIM="$root/build/sim/orvane-sim" JORVANE_JOBS="$jobs" scripts/test-windows.sh

echo "== fuzzers (libFuzzer, clang), 60 s each"
rm -rf build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVANE_FUZZ=ON \
  -DJORVANE_BUILD_JNI=OFF -DJORVANE_BUILD_BENCH=OFF -DJORVANE_BUILD_SIM=OFF
cmake --build build-fuzz -j "$jobs" --target fuzzers
for target in ProtocolAnswers:protocol_answers ConfigReader:config_reader \
              FrameDecoder:frame_decoder; do
  binary="build-fuzz/tests/fuzz/fuzz${target%%:*}"
  seeds="tests/fuzz/corpus/${target##*:}"
  work="build-fuzz/corpus/${target##*:}"
  mkdir -p "$work" build-fuzz/crashes
  dict=()
  if [ "${target##*:}" = config_reader ]; then dict=(-dict=tests/fuzz/config.dict); fi
  # A crash, leak, sanitizer report or time-out ends the run with an error
  # and leaves the input in build-fuzz/crashes; it belongs in
  # tests/fuzz/regressions/<target>/ once the fault is mended.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "${dict[@]}" -max_total_time=60 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/${target##*:}-" "$work" "$seeds"
done

echo "== all tests passed"
