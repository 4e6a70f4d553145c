#!/usr/bin/env bash
# The Debian package as a user meets it. Builds it with cpack in
# build-package/ (Release, prefix /usr), checks it with lintian (failing on
# errors), for build paths and for one version everywhere; installs the
# same tree into a scratch prefix that is then moved, where the CMake package
# must still be found. As root it then installs the .deb for real, builds
# tests/consumer against it with find_package and with pkg-config, runs it
# and a Java program (classpath only) against the installed orvane-sim with
# the installed configuration, removes the package and checks that nothing
# of it is left. Every command has a time limit; the package is removed
# also when a step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

started=$SECONDS
build="$root/build-package"
jobs="${JOBS:-$(nproc)}"
work="$(mktemp -d /tmp/jorvane-package.XXXXXX)"
installed_here=0

limit() { local seconds=$1; shift; timeout --kill-after=10 "$seconds" "$@"; }
step() { echo "-- $*"; }
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }
# Runs a long command with its output in a log, shown only when it fails.
quietly() {
  local seconds=$1 log="$work/$2.log"; shift 2
  if ! limit "$seconds" "$@" > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "$*"
  fi
}
is_installed() {
  dpkg-query -W -f='${Status}' jorvane 2>/dev/null | grep -q "install ok installed"
}
apt() {
  limit 600 env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -qq "$@"
}

# run_with_sim <orvane-sim> <configuration> <command...>: the command gets
# a virtual arm at $work/arm and two minutes.
run_with_sim() {
  local sim=$1 config=$2
  shift 2
  limit 300 "$root/scripts/with-virtual-arm.sh" "$sim" "$work/arm" --config "$config" --time-factor 20 \
    -- timeout --kill-after=10 120 "$@"
}

cleanup() {
  local status=$?
  if [ "$installed_here" = 1 ] && is_installed; then
    echo "-- clean-up: removing the package jorvane"
    apt purge jorvane > /dev/null 2>&1 || dpkg --purge jorvane || true
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- The package ------------------------------------------------------------
step "build the package in build-package/"
quietly 300 configure cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DJORVANE_BUILD_TESTS=OFF -DJORVANE_BUILD_BENCH=OFF
quietly 900 build cmake --build "$build" -j "$jobs"
rm -f "$build"/jorvane_*.deb
quietly 300 cpack cpack --config "$build/CPackConfig.cmake" -B "$build"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
deb="$build/jorvane_${version}-1_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "cpack made no $deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

step "lintian (fails on errors)"
lintian_rc=0
limit 300 lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || lintian_rc=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
[ "$lintian_rc" = 0 ] || fail "lintian found errors (exit $lintian_rc)"

step "contents: no build paths, one version everywhere"
limit 60 dpkg-deb -x "$deb" "$work/deb"
if grep -rlF "$root" "$work/deb"; then
  fail "the files above hold the build path $root"
fi
checks_failed=0
expect() {  # expect <what> <actual> <wanted>
  if [ "$2" = "$3" ]; then
    echo "ok: $1: $2"
  else
    echo "FAILED: $1: '$2', wanted '$3'"
    checks_failed=1
  fi
}
expect "package version" "$(dpkg-deb -f "$deb" Version)" "${version}-1"
expect "SONAME" "$(readelf -d "$work/deb/usr/$libdir/libjorvane-core.so.$version" \
  | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" "libjorvane-core.so.${version%%.*}"
expect "jorvane.pc" "$(sed -n 's/^Version: //p' "$work/deb/usr/$libdir/pkgconfig/jorvane.pc")" "$version"
expect "orvane-sim --version" "$(limit 10 "$work/deb/usr/bin/orvane-sim" --version)" "orvane-sim $version"
expect "jorvane --version" "$(limit 10 "$work/deb/usr/bin/jorvane" --version)" \
  "jorvane $version"
mkdir "$work/manifest"
(cd "$work/manifest" && limit 60 jar xf "$work/deb/usr/share/java/jorvane-$version.jar" META-INF/MANIFEST.MF)
manifest="$(tr -d '\r' < "$work/manifest/META-INF/MANIFEST.MF")"
expect "jar Implementation-Version" "$(sed -n 's/^Implementation-Version: //p' <<< "$manifest")" "$version"
expect "jar Main-Class" "$(sed -n 's/^Main-Class: //p' <<< "$manifest")" "tarlo.demo.OrvaneDemo"
expect "jorvane.jar" "$(readlink "$work/deb/usr/share/java/jorvane.jar")" "jorvane-$version.jar"
[ "$checks_failed" = 0 ] || fail "the package's contents"

# ---- cmake --install into a prefix that is then moved ----------------------------
step "cmake --install into a scratch prefix, moved: the consumer still finds jorvane"
quietly 300 install-stage cmake --install "$build" --prefix "$work/stage"
mv "$work/stage" "$work/moved"
if grep -rlF -e "$work/stage" -e "$root" "$work/moved/$libdir/cmake"; then
  fail "the CMake package above holds absolute paths"
fi
quietly 300 consumer-moved cmake -S tests/consumer -B "$work/consumer-moved" \
  -DCMAKE_PREFIX_PATH="$work/moved" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
expect "jorvane_DIR" "$(sed -n 's/^jorvane_DIR:PATH=//p' "$work/consumer-moved/CMakeCache.txt")" \
  "$work/moved/$libdir/cmake/jorvane"
quietly 300 consumer-moved-build cmake --build "$work/consumer-moved"
run_with_sim "$work/moved/bin/orvane-sim" "$work/moved/share/jorvane/config/orvane5W.cfg" \
  "$work/consumer-moved/arm-consumer" "$work/arm" "$work/moved/share/jorvane/config/orvane5W.cfg"
if limit 300 cmake -S tests/consumer -B "$work/consumer-v1" -DJORVANE_CONSUMER_VERSION=1.0 \
     -DCMAKE_PREFIX_PATH="$work/moved" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$work/v1.log" 2>&1; then
  fail "find_package(jorvane 1.0) accepted version $version"
fi
echo "ok: find_package(jorvane 1.0) refuses $version"
[ "$checks_failed" = 0 ] || fail "the moved prefix"

# ---- The package installed for real -----------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: SKIPPED installing the .deb for real: that needs root (run as root);"
  echo "  the package, lintian and the moved prefix were checked ($((SECONDS - started)) s)"
  exit 0
fi

if is_installed; then
  step "jorvane is installed already: removing it first"
  apt purge jorvane > /dev/null
fi
# Everything the package brings, and which of its directories exist already.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' > "$work/contents"
while read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    echo "$path" >> "$work/dirs-before"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is there before the package is installed"
  fi
done < "$work/contents"
touch "$work/dirs-before"

step "apt-get install $(basename "$deb")"
installed_here=1
apt install --no-install-recommends "$deb" > "$work/apt-install.log" 2>&1 \
  || { cat "$work/apt-install.log"; fail "apt-get install"; }
is_installed || fail "jorvane is not installed"
dpkg -L jorvane > "$work/installed"
echo "dpkg -L jorvane: $(wc -l < "$work/installed") paths"
config=/usr/share/jorvane/config/orvane5W.cfg

step "consumer with find_package(jorvane), shared library"
quietly 300 consumer cmake -S tests/consumer -B "$work/consumer" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
expect "jorvane_DIR" "$(sed -n 's/^jorvane_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")" \
  "/usr/$libdir/cmake/jorvane"
quietly 300 consumer-build cmake --build "$work/consumer"
loaded="$(ldd "$work/consumer/arm-consumer" | awk '$1 == "libjorvane-core.so.0" {print $3}')"
expect "libjorvane-core.so.0 loaded" "$(readlink -f "${loaded:-none}")" \
  "$(readlink -f "/usr/$libdir/libjorvane-core.so.0")"
run_with_sim /usr/bin/orvane-sim "$config" "$work/consumer/arm-consumer" "$work/arm" "$config"

step "consumer with find_package(jorvane), jorvane::core_static"
quietly 300 consumer-static cmake -S tests/consumer -B "$work/consumer-static" \
  -DJORVANE_CONSUMER_STATIC=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
quietly 300 consumer-static-build cmake --build "$work/consumer-static"
if ldd "$work/consumer-static/arm-consumer" | grep -q libjorvane-core; then
  fail "the static consumer loads libjorvane-core"
fi
run_with_sim /usr/bin/orvane-sim "$config" "$work/consumer-static/arm-consumer" "$work/arm" "$config"

step "consumer with pkg-config --cflags --libs jorvane"
expect "pkg-config --modversion" "$(pkg-config --modversion jorvane)" "$version"
# shellcheck disable=SC2046
limit 300 c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/consumer/arm_consumer.cpp \
  $(pkg-config --cflags --libs jorvane) -o "$work/arm-consumer-pc"
run_with_sim /usr/bin/orvane-sim "$config" "$work/arm-consumer-pc" "$work/arm" "$config"

step "Java program against /usr/share/java/jorvane.jar, classpath only"
mkdir -p "$work/java" "$work/java-run"
limit 300 /usr/bin/javac -Xlint:all -Werror -cp /usr/share/java/jorvane.jar -d "$work/java" \
  tests/consumer/JavaConsumer.java
cp "$config" "$work/java-run/"
run_with_sim /usr/bin/orvane-sim "$config" \
  env -C "$work/java-run" -u LD_LIBRARY_PATH -u CLASSPATH -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS \
  JORVANE_COM3="$work/arm" /usr/bin/java -cp "/usr/share/java/jorvane.jar:$work/java" JavaConsumer "$version"

step "Python module from the package: /usr/bin/python3, nothing from the build tree"
(cd "$work" && limit 300 env -u PYTHONPATH -u LD_LIBRARY_PATH PATH=/usr/bin:/bin \
  /usr/bin/python3 "$root/tests/consumer/python_consumer.py" "$config" "$version") ||
  checks_failed=1
[ "$checks_failed" = 0 ] || fail "the installed package"

step "remove the package: nothing of it left"
apt purge jorvane > "$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; fail "apt-get purge"; }
installed_here=0
! is_installed || fail "jorvane is still installed"
left=0
while read -r path; do
  if grep -qxF "$path" "$work/dirs-before"; then
    continue
  fi
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "left behind: $path"
    left=1
  fi
done < "$work/contents"
if ldconfig -p | grep -q libjorvane-core; then
  echo "left behind: libjorvane-core in the loader's cache"
  left=1
fi
[ "$left" = 0 ] || fail "files of the package are left after its removal"
echo "ok: $(grep -cvxFf "$work/dirs-before" "$work/contents") files and directories of the package are gone"

echo "test-package: passed in $((SECONDS - started)) s"
