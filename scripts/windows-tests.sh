#!/usr/bin/env bash
# windows-tests.sh - cross-builds the 32-bit Windows program and runs the
# whole-program tests against it under Wine.
#
#   scripts/windows-tests.sh [NATIVE_BUILD_DIR]
#
# NATIVE_BUILD_DIR is a native build folder whose test encoder makes the test
# data; without it one is configured in build-windows/native. The Windows
# build goes to build-windows (VOSTREL_WINDOWS_BUILD overrides it), with a
# private Wine prefix inside. On Debian, as root, whatever is missing is
# installed first. Needs no display and no standard input.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${VOSTREL_WINDOWS_BUILD:-$root/build-windows}")
native=${1:-}
jobs=${VOSTREL_JOBS:-4}

say() { printf '== %s\n' "$*"; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# --- what the run needs -----------------------------------------------------
packages=(wine wine32:i386 g++-mingw-w64-i686 cmake make python3 locales)
if [[ -z $native ]]; then
  packages+=(g++ libgtest-dev)
fi
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "windows-tests.sh: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  say "installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# The double-byte case runs under a Japanese locale, whose code page Wine
# takes from the C library; an ungenerated locale would fall back to C.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  if [[ $(id -u) -eq 0 ]]; then
    say "generating the locale ja_JP.UTF-8"
    if grep -q '^# *ja_JP.UTF-8 UTF-8' /etc/locale.gen; then
      sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    elif ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen; then
      echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
    fi
    locale-gen >/dev/null
  else
    say "locale ja_JP.UTF-8 missing and not root: the double-byte case will be skipped"
  fi
fi

# --- builds -----------------------------------------------------------------
say "cross build in $build"
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVOSTREL_BUILD_TESTS=OFF \
  -DVOSTREL_WERROR="${VOSTREL_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "$jobs"
# The tests start a program with a readable handle 2 through this helper;
# the harness finds it beside vostrel.exe.
i686-w64-mingw32-g++ -std=c++17 -municode -static -O2 -Wall -Wextra -Wpedantic \
  -o "$build/reply_bridge.exe" "$root/tests/cli/reply_bridge_windows.cpp" -lws2_32

if [[ -z $native ]]; then
  native=$build/native
  say "native build of the test encoder in $native"
  cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" --parallel "$jobs" --target vostrel_test_encoder
encoder=$native/tests/vostrel_test_encoder

# --- Wine -------------------------------------------------------------------
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko: the prefix would otherwise try to fetch them.
export WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

# One server for the whole run, so that each case does not start its own;
# one left behind in this prefix by an interrupted run goes first.
wineserver -k 2>/dev/null || true
wineserver -p </dev/null >"$build/wineserver.log" 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
# Creates or updates the prefix. The services that Wine starts here live on
# with this command's output handles, so these go to a log, never to the
# pipes of a test.
say "preparing the Wine prefix"
wine wineboot --init </dev/null >"$build/wineboot.log" 2>&1

# --- the suite --------------------------------------------------------------
say "whole-program tests of $build/vostrel.exe under Wine"
python3 "$root/tests/cli/run_cli_tests.py" --program "$build/vostrel.exe" \
  --encoder "$encoder" --wrapper wine --target windows </dev/null
