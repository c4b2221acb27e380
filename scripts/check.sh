#!/usr/bin/env bash
# check.sh - builds vostrel and runs every test: the release preset
# (warnings as errors), the sanitize preset (AddressSanitizer and
# UndefinedBehaviorSanitizer, leaks included), the tsan preset
# (ThreadSanitizer, for the segments expanded on several threads), and,
# where Wine and the MinGW cross compiler are installed, the windows preset
# under Wine: unit tests, corpus replay and whole-program tests. Ends with what ran and what was
# skipped, and why. Everything it writes stays under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/check.sh 0 0 "$@"
# locales: the sources localedef makes the Shift-JIS locale from, for the
# whole-program case of a double-byte file name (skipped without them).
vostrel_need check.sh cmake g++ make python3 libgtest-dev locales
jobs=$(vostrel_jobs)
summaries=()

# Every script answers --help with its usage and an unknown option with its
# usage and status 2, and does nothing else (so, at once); this script
# itself is left out, which would start itself again if it did not.
vostrel_say "scripts answer --help"
for script in scripts/*.sh scripts/lib/wine-run scripts/lib/*.py bench/*.sh bench/*.py; do
  [[ $script != scripts/check.sh ]] || continue
  run=("$script")
  [[ $script != *.py ]] || run=(python3 "$script")
  help=$(timeout 10 "${run[@]}" --help 2>&1) || { echo "$script --help: status $?: $help" >&2; exit 1; }
  [[ $help == usage:* ]] || { echo "$script --help prints no usage: $help" >&2; exit 1; }
  status=0
  unknown=$(timeout 10 "${run[@]}" --no-such-option 2>&1) || status=$?
  [[ $status == 2 && $unknown == *usage:* ]] ||
    { echo "$script --no-such-option: status $status: $unknown" >&2; exit 1; }
done

run_preset() {  # preset
  vostrel_say "build/$1"
  cmake --preset "$1" -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_TESTS=ON >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
  summaries+=("$1" "build/$1/Testing/Temporary/LastTest.log")
}

run_preset release
run_preset sanitize
run_preset tsan

if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  VOSTREL_WERROR=ON scripts/windows-tests.sh build/release
  summaries+=(windows "build/windows/Testing/Temporary/LastTest.log build/windows/cli-tests.log")
  windows_note=
else
  windows_note="windows: not tested, wine or i686-w64-mingw32-g++-posix missing (scripts/windows-tests.sh installs them as root)"
fi

vostrel_say "summary"
status=0
for ((i = 0; i < ${#summaries[@]}; i += 2)); do
  # shellcheck disable=SC2086  # the second field is a list of logs
  python3 scripts/lib/test-summary.py "${summaries[i]}" ${summaries[i + 1]} || status=1
done
[[ -z $windows_note ]] || echo "$windows_note"
if ((status == 0)); then
  vostrel_say "all tests passed"
fi
exit "$status"
