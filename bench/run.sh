#!/usr/bin/env bash
# run.sh - times vostrel against dd on three corpora, measures its peak
# memory, and times the engine alone in memory; prints a table.
#
# Usage: bench/run.sh
#
# Builds a release tree in build/bench (with the benchmark program), makes
# the corpora under /tmp/vostrel-bench/corpus with the project's own test
# encoder (kept for later runs, remade when the encoder is rebuilt), and
# writes every output into /tmp/vostrel-bench/scratch, which it empties
# again at the end. Needs bash, Python 3, dd, /usr/bin/time, CMake and
# Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
vostrel_arguments "$0" bench/run.sh 0 0 "$@"

if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && apt-get install -y -qq time >/dev/null
  else
    echo "bench/run.sh: needs /usr/bin/time (the package 'time')" >&2
    exit 1
  fi
fi

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOSTREL_BUILD_TESTS=ON \
  -DVOSTREL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(vostrel_jobs)" \
  --target vostrel vostrel_test_encoder vostrel_bench_expand >/dev/null

exec python3 bench/measure.py --build "$build" --root /tmp/vostrel-bench
