#!/usr/bin/env bash
# The Debian package as a user meets it. Builds it with cpack in
# build-package/ (Release, prefix /usr), checks it with lintian (failing on
# errors), for build paths and for one version everywhere; installs the
# same tree into a scratch prefix that is then moved, where the CMake package
# must still be found, and into one where a program built with pkg-config's
# flags starts with LD_LIBRARY_PATH only. As root it then installs the .deb for real, builds
# tests/consumer against it with find_package and with pkg-config, runs it
# and a Java program (classpath only) against the installed orvane-sim with
# the installed configuration, checks the manual pages (man jorvane), bash's
# completion of jorvane in an interactive shell (tmux), the documentation in
# /usr/share/doc/jorvane (every link resolves), imports the Python module
# with bytecode written, removes the package and checks that nothing of it
# is left. Every command has a time limit; the package is removed also when
# a step fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

started=$SECONDS
build="$root/build-package"
jobs="${JOBS:-$(nproc)}"
work="$(mktemp -d /tmp/jorvane-package.XXXXXX)"
installed_here=0
tmux_socket="jorvane-package-$$"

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
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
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
expect "jar Bundle-License" "$(sed -n 's/^Bundle-License: //p' <<< "$manifest")" "Apache-2.0"
(cd "$work/manifest" && limit 60 jar xf "$work/deb/usr/share/java/jorvane-$version.jar" META-INF/LICENSE)
expect "jar META-INF/LICENSE" "$(cmp -s "$work/manifest/META-INF/LICENSE" LICENSE && echo LICENSE)" "LICENSE"
expect "jorvane.jar" "$(readlink "$work/deb/usr/share/java/jorvane.jar")" "jorvane-$version.jar"
expect "Python metadata License" "$(sed -n 's/^License: //p' \
  "$work/deb/usr/lib/python3/dist-packages/jorvane-$version.dist-info/METADATA")" "Apache-2.0"
for file in usr/share/man/man1/jorvane.1.gz usr/share/man/man1/orvane-sim.1.gz \
            usr/share/man/man1/jorvane-serve.1.gz usr/share/bash-completion/completions/jorvane \
            usr/share/doc/jorvane/README.md usr/share/doc/jorvane/docs/installing.md \
            usr/share/doc/jorvane/examples/cpp/arm_tour.cpp; do
  expect "in the package" "$([ -f "$work/deb/$file" ] && echo "$file")" "$file"
done
if find "$work/deb" -name __pycache__ -o -name '*.pyc' | grep .; then
  echo "FAILED: the package ships bytecode: py3compile makes it on the machine"
  checks_failed=1
fi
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

step "pkg-config outside /usr: the program starts with LD_LIBRARY_PATH=<prefix>/$libdir only"
quietly 300 install-prefix cmake --install "$build" --prefix "$work/prefix"
pc_flags="$(PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config --cflags --libs jorvane)"
# shellcheck disable=SC2086
limit 300 c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/consumer/arm_consumer.cpp \
  $pc_flags -o "$work/arm-consumer-prefix"
if ldconfig -p | grep -q libjorvane-core; then
  echo "(libjorvane-core is in the loader's cache already: the start without LD_LIBRARY_PATH is not tried)"
else
  start_rc=0
  limit 10 env -u LD_LIBRARY_PATH "$work/arm-consumer-prefix" > "$work/no-path.log" 2>&1 || start_rc=$?
  if [ "$start_rc" = 0 ] || ! grep -q "libjorvane-core.so.0" "$work/no-path.log"; then
    fail "without LD_LIBRARY_PATH the program started or failed otherwise: $(cat "$work/no-path.log")"
  fi
  echo "ok: without LD_LIBRARY_PATH: $(head -n 1 "$work/no-path.log")"
fi
run_with_sim "$work/prefix/bin/orvane-sim" "$work/prefix/share/jorvane/config/orvane5W.cfg" \
  env LD_LIBRARY_PATH="$work/prefix/$libdir" "$work/arm-consumer-prefix" "$work/arm" \
  "$work/prefix/share/jorvane/config/orvane5W.cfg"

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

step "Python module from the package: /usr/bin/python3, nothing from the build tree, bytecode written"
python_dir=/usr/lib/python3/dist-packages/jorvane
ls "$python_dir"/__pycache__/*.pyc > /dev/null 2>&1 ||
  { echo "FAILED: no bytecode in $python_dir/__pycache__ after installing (py3compile)"; checks_failed=1; }
# As a normal system has it: Python writes bytecode where it can.
rm -rf "$python_dir/__pycache__"
(cd "$work" && limit 300 env -u PYTHONPATH -u LD_LIBRARY_PATH -u PYTHONDONTWRITEBYTECODE PATH=/usr/bin:/bin \
  /usr/bin/python3 "$root/tests/consumer/python_consumer.py" "$config" "$version") ||
  checks_failed=1
ls "$python_dir"/__pycache__/*.pyc > /dev/null 2>&1 ||
  { echo "FAILED: importing the module wrote no bytecode"; checks_failed=1; }
expect "importlib.metadata" "$(limit 60 env -u PYTHONPATH /usr/bin/python3 -c \
  'import importlib.metadata as m; d = m.metadata("jorvane"); print(d["Version"], d["License"])')" \
  "$version Apache-2.0"

step "manual pages: man finds them by name; each has every option of its --help"
for page in jorvane orvane-sim jorvane-serve; do
  expect "man -w $page" "$(limit 30 man -w "$page")" "/usr/share/man/man1/$page.1.gz"
done
limit 120 bash tests/packaging/man_pages_test.sh /usr/share/man/man1 \
  /usr/bin/jorvane /usr/bin/orvane-sim /usr/bin/jorvane-serve || checks_failed=1

step "bash completes jorvane: Tab Tab in an interactive shell (tmux), as a new user's ~/.bashrc has it"
mkdir -p "$work/home"
cp /etc/skel/.bashrc "$work/home/"
tm() { limit 10 tmux -L "$tmux_socket" "$@"; }
# tab_tab <typed line> <word>...: the screen after Tab Tab shows every word.
tab_tab() {
  local line=$1 screen="" word missing
  shift
  tm send-keys -t completion C-u "$line" Tab Tab
  for _ in $(seq 50); do
    screen="$(tm capture-pane -p -t completion)"
    missing=0
    for word in "$@"; do
      grep -qw -- "$word" <<< "$screen" || missing=1
    done
    [ "$missing" = 0 ] && break
    sleep 0.2
  done
  if [ "$missing" = 0 ]; then
    echo "ok: '$line' Tab Tab offers $*"
  else
    echo "FAILED: '$line' Tab Tab; the screen:"
    printf '%s\n' "$screen"
    checks_failed=1
  fi
  tm send-keys -t completion C-u C-l
}
tm -f /dev/null new-session -d -s completion -x 200 -y 50 \
  env -i HOME="$work/home" TERM=xterm PATH=/usr/bin:/bin bash -i
mapfile -t subcommands < <(/usr/bin/jorvane --help |
  awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
tab_tab "jorvane " "${subcommands[@]}"
tab_tab "jorvane gripper " open close
tab_tab "jorvane jog --t" --timeout --tolerance --trace
tm kill-server

step "documentation: /usr/share/doc/jorvane, every link of the README and the pages resolves there"
limit 60 /usr/bin/python3 - "$root/tests/docs" /usr/share/doc/jorvane <<'EOF' || checks_failed=1
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import check_docs
doc = Path(sys.argv[2])
# Links may leave the folder: to the installed configurations, headers, licence.
root = Path("/")
pages = [check_docs.Page(p, root) for p in [doc / "README.md", *sorted((doc / "docs").glob("*.md"))]]
failures = check_docs.Failures()
check_docs.check_links(pages, root, failures, source_files=False)
sys.exit(f"{len(failures.items)} links do not resolve" if failures.items else None)
EOF
echo "ok: $(ls /usr/share/doc/jorvane/docs/*.md | wc -l) pages and the README, their links resolve"
[ "$checks_failed" = 0 ] || fail "the installed package"

step "remove the package: nothing of it left"
apt purge jorvane > "$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; fail "apt-get purge"; }
installed_here=0
if grep -i "not empty" "$work/apt-remove.log"; then
  fail "dpkg left directories that were not empty"
fi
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
