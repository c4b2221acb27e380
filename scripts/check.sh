#!/usr/bin/env bash
# check.sh - builds vostrel and runs every test: the release preset
# (warnings as errors), the sanitize preset (AddressSanitizer and
# UndefinedBehaviorSanitizer, leaks included), the tsan preset
# (ThreadSanitizer, for the segments expanded on several threads), and,
# where Wine and the MinGW cross compiler are installed, the windows preset
# under Wine: unit tests, corpus replay and whole-program tests. A step that
# fails does not stop the others: the end lists every step as passed,
# failed or skipped (and why), then what each test run ran and skipped, and
# the script exits 1 when anything failed. Everything it writes stays under
# build/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" scripts/check.sh 0 0 "$@"
# locales: the sources localedef makes the Shift-JIS locale from, for the
# whole-program case of a double-byte file name (skipped without them).
vostrel_need check.sh cmake g++ make python3 libgtest-dev locales
jobs=$(vostrel_jobs)
summaries=()
steps=()  # "passed|FAILED|skipped  STEP[: why]", in the order they ran
failed=0

# step NAME COMMAND...: runs one step to its end, whatever it meets, and
# notes how it went.
step() {
  local name=$1 status=0
  shift
  vostrel_say "$name"
  "$@" || status=$?
  if ((status == 0)); then
    steps+=("passed   $name")
  else
    steps+=("FAILED   $name: status $status")
    failed=1
  fi
}

# Every script answers --help with its usage and an unknown option with its
# usage and status 2, and does nothing else (so, at once); this script
# itself is left out, which would start itself again if it did not.
scripts_answer_help() {
  local script run help status unknown bad=0
  for script in scripts/*.sh scripts/lib/wine-run scripts/lib/*.py bench/*.sh bench/*.py; do
    [[ $script != scripts/check.sh ]] || continue
    run=("$script")
    [[ $script != *.py ]] || run=(python3 "$script")
    status=0
    help=$(timeout 10 "${run[@]}" --help 2>&1) || status=$?
    if ((status != 0)) || [[ $help != usage:* ]]; then
      echo "$script --help: status $status: $help" >&2
      bad=1
    fi
    status=0
    unknown=$(timeout 10 "${run[@]}" --no-such-option 2>&1) || status=$?
    if [[ $status != 2 || $unknown != *usage:* ]]; then
      echo "$script --no-such-option: status $status: $unknown" >&2
      bad=1
    fi
  done
  return "$bad"
}

run_preset() {  # preset
  # A log of an earlier run would stand in for this one's in the summary.
  rm -f "build/$1/Testing/Temporary/LastTest.log"
  cmake --preset "$1" -DVOSTREL_WERROR=ON -DVOSTREL_BUILD_TESTS=ON >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" &&
    ctest --preset "$1" -j "$jobs"
}

step "scripts answer --help" scripts_answer_help
for preset in release sanitize tsan; do
  step "build/$preset" run_preset "$preset"
  [[ ! -f build/$preset/Testing/Temporary/LastTest.log ]] ||
    summaries+=("$preset" "build/$preset/Testing/Temporary/LastTest.log")
done

if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  rm -f build/windows/Testing/Temporary/LastTest.log build/windows/cli-tests.log
  step "build/windows under Wine" env VOSTREL_WERROR=ON scripts/windows-tests.sh build/release
  logs=
  for log in build/windows/Testing/Temporary/LastTest.log build/windows/cli-tests.log; do
    [[ ! -f $log ]] || logs+=" $log"
  done
  [[ -z $logs ]] || summaries+=(windows "${logs# }")
else
  steps+=("skipped  build/windows under Wine: wine or i686-w64-mingw32-g++-posix missing (scripts/windows-tests.sh installs them as root)")
fi

vostrel_say "summary"
for line in "${steps[@]}"; do
  echo "$line"
done
for ((i = 0; i < ${#summaries[@]}; i += 2)); do
  # shellcheck disable=SC2086  # the second field is a list of logs
  python3 scripts/lib/test-summary.py "${summaries[i]}" ${summaries[i + 1]} || failed=1
done
if ((failed == 0)); then
  vostrel_say "all tests passed"
else
  vostrel_say "something failed (above)"
fi
exit "$failed"
