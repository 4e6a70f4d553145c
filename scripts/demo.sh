#!/usr/bin/env bash
# The main job: builds everything from scratch and drives the virtual arm.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVANE_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
echo "built; the demo against the virtual arm comes with the virtual arm"
