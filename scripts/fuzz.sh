#!/usr/bin/env bash
# fuzz.sh [SECONDS] - builds the engine's libFuzzer target with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer on) in build/fuzz and runs
# it for SECONDS (default 60) over the seed corpus fuzz/corpus.
#
# New inputs that libFuzzer keeps go to build/fuzz/corpus (fuzz/corpus is
# only read); an input that breaks an invariant is saved under
# build/fuzz/artifacts/ and the script exits non-zero. Replay one with
#   build/fuzz/vostrel_fuzz_expand FILE
# and, once fixed, copy it into fuzz/corpus/ so every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" 'scripts/fuzz.sh [SECONDS]' 0 1 "$@"
seconds=${1:-60}
dir=build/fuzz
jobs=$(vostrel_jobs)

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOSTREL_SANITIZE=ON -DVOSTREL_FUZZ=ON -DVOSTREL_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp" >/dev/null
cmake --build "$dir" -j "$jobs" --target vostrel_fuzz_expand

mkdir -p "$dir/corpus" "$dir/artifacts"
# Comparisons are not traced (-fno-sanitize-coverage=trace-cmp above): codes
# are packed by bits, so compared values rarely stand in the input as bytes,
# and the tracing of the engine's table-filling loops halved the runs a
# second while reaching the same coverage.
# -max_len keeps each input's expansion (which can grow with the square of
# the input) small enough for many runs a second; the larger seeds are still
# read, cut to that length, and replayed whole by CTest.
# -timeout: a run of one input that takes this long counts as a hang.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/vostrel_fuzz_expand" \
  -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
  "$dir/corpus" fuzz/corpus
