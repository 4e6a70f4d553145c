#!/usr/bin/env bash
# Installs the Debian packages that are missing, in two sets:
#   install-deps.sh           what scripts/demo.sh builds and runs: the
#                             compiler, CMake, Java, the virtual arm's view
#   install-deps.sh --tests   that and what scripts/test.sh uses: the test
#                             frameworks, every optional piece (tool, Python,
#                             DDS, API reference), the package checks, the
#                             sanitizer, Windows and fuzz builds
# --list prints the chosen set, one package a line, and installs nothing.
set -euo pipefail

demo_packages=(
  build-essential cmake pkg-config
  openjdk-17-jdk-headless
  libcpp-httplib-dev libjs-three
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  junit4 libhamcrest-java
  libboost-dev liborocos-kdl-dev
  g++-mingw-w64-i686 mingw-w64-i686-dev
  clang libclang-rt-14-dev
  clang-format
  libcli11-dev nlohmann-json3-dev tmux
  lintian file help2man man-db bash-completion
  gnuplot-nox
  chromium chromium-driver python3-selenium python3-pil
  cyclonedds-dev cyclonedds-tools
  libfastrtps-dev libfastcdr-dev fastddsgen
  doxygen
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-pytest-timeout
  python3-mypy python3-venv python3-pip
)

tests=0 list=0
for argument in "$@"; do
  case "$argument" in
    --tests) tests=1 ;;
    --list) list=1 ;;
    *) echo "usage: install-deps.sh [--tests] [--list]" >&2; exit 2 ;;
  esac
done
packages=("${demo_packages[@]}")
if [ "$tests" = 1 ]; then
  packages+=("${test_packages[@]}")
fi

if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
