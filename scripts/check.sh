#!/usr/bin/env bash
# check.sh - builds vostrel and runs every test: once in a plain release
# build (warnings as errors), once with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks included), and, where Wine and the MinGW
# cross compiler are installed, against the 32-bit Windows program under
# Wine. Build folders go under build/ beside the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {  # folder, extra cmake arguments...
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -DVOSTREL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_SANITIZE=ON

if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "== build/windows (under Wine)"
  VOSTREL_WINDOWS_BUILD=build/windows VOSTREL_JOBS=$jobs VOSTREL_WERROR=ON \
    scripts/windows-tests.sh build/release
else
  echo "== Windows program not tested: wine or i686-w64-mingw32-g++-posix missing (scripts/windows-tests.sh installs them as root)"
fi
echo "== all tests passed"
