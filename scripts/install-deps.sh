#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless junit4 libhamcrest-java
  libboost-dev liborocos-kdl-dev
  g++-mingw-w64-i686 mingw-w64-i686-dev
  clang libclang-rt-14-dev
  clang-format
  libcli11-dev nlohmann-json3-dev tmux python3-pytest
  lintian file
  libcpp-httplib-dev libjs-three gnuplot-nox
  chromium chromium-driver python3-selenium python3-pytest python3-pil
  cyclonedds-dev cyclonedds-tools libcli11-dev nlohmann-json3-dev
  libfastrtps-dev libfastcdr-dev fastddsgen
  doxygen
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-pytest-timeout
  python3-mypy python3-venv python3-pip
)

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
