#!/usr/bin/env bash
# windows-tests.sh - cross-builds the 32-bit Windows program with its unit
# tests (the windows preset, in build/windows) and runs, under Wine, the unit
# tests and the corpus replay (CTest) and then the whole-program tests.
#
#   scripts/windows-tests.sh [NATIVE_BUILD_DIR]
#
# NATIVE_BUILD_DIR is a native build folder whose test encoder makes the test
# data (default: build/release, configured by its preset when missing).
# VOSTREL_WERROR=ON treats warnings as errors. As root on Debian, missing
# packages are installed first. Needs no display and no standard input; the
# Wine prefix lives in the build folder, and a locale the tests need is made
# in a private folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
vostrel_arguments "$0" 'scripts/windows-tests.sh [NATIVE_BUILD_DIR]' 0 1 "$@"
build=$root/build/windows
native=$(realpath -m "${1:-$root/build/release}")
jobs=$(vostrel_jobs)
# Nothing written beside the sources: no bytecode caches in tests/cli.
export PYTHONDONTWRITEBYTECODE=1

vostrel_need --install windows-tests.sh \
  wine wine32:i386 g++-mingw-w64-i686 googletest cmake make python3 locales g++ libgtest-dev

# The prefix's server: CTest's fixture wine_server starts it before the
# unit tests and ends it after them; the first whole-program case starts it
# again, and it is ended with this script, Wine's folder for it removed.
trap 'scripts/lib/wine-run --end "$build/wineprefix"' EXIT

vostrel_say "cross build in $build"
cmake --preset windows -DVOSTREL_WERROR="${VOSTREL_WERROR:-OFF}" >/dev/null
cmake --build --preset windows -j "$jobs"

if [[ ! -f $native/CMakeCache.txt ]]; then
  vostrel_say "native build of the test encoder in $native"
  cmake -S "$root" -B "$native" --preset release >/dev/null
fi
cmake --build "$native" -j "$jobs" --target vostrel_test_encoder

wine_run=("$root/scripts/lib/wine-run" "$build/wineprefix")

vostrel_say "unit tests and corpus replay of the Windows build under Wine"
ctest --preset windows -j "$jobs" </dev/null

vostrel_say "whole-program tests of $build/vostrel.exe under Wine"
python3 tests/cli/run_cli_tests.py --program "$build/vostrel.exe" \
  --encoder "$native/tests/vostrel_test_encoder" --wrapper "$(printf '%q ' "${wine_run[@]}")" \
  --target windows </dev/null 2>&1 | tee "$build/cli-tests.log"
