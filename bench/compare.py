#!/usr/bin/env python3
"""compare.py - times two or more builds of vostrel against each other.

Usage: bench/compare.py [--rounds N] PROGRAM [PROGRAM...]

Uses the corpora that bench/run.sh leaves under /tmp/vostrel-bench/corpus
(run it once first). Each round expands text.Z, run.Z (one byte repeated)
and random.Z with every
program in turn, then writes the same bytes with dd bs=1M, each run into
the same scratch directory with its target deleted and the file system
synced first. Alternating within a round puts every program through the
same minutes of a machine whose speed drifts, which a median of separate
runs does not. Prints, per corpus and program, the median time and the
25th, 75th and 90th percentiles, so that a change that only moves the
slow tail shows too.
"""

import argparse
import os

from measure import fresh_target, timed

CORPUS = '/tmp/vostrel-bench/corpus'
SCRATCH = '/tmp/vostrel-bench/compare'
CORPORA = ('text', 'run', 'random')


def timed_run(cmd, target):
    fresh_target(target)
    return timed(cmd, SCRATCH)


def quantile(values, q):
    ordered = sorted(values)
    return ordered[round(q * (len(ordered) - 1))]


def main():
    ap = argparse.ArgumentParser(description='Times builds of vostrel against each other.')
    ap.add_argument('--rounds', type=int, default=30)
    ap.add_argument('programs', nargs='+')
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.programs]
    for name in CORPORA:
        if not os.path.exists(os.path.join(CORPUS, name + '.Z')):
            raise SystemExit('no corpus in %s: run bench/run.sh first' % CORPUS)
    os.makedirs(SCRATCH, exist_ok=True)

    times = {}
    for _ in range(args.rounds):
        for name in CORPORA:
            packed = os.path.join(CORPUS, name + '.Z')
            target = os.path.join(SCRATCH, name)
            for program in programs:
                times.setdefault((name, program), []).append(timed_run([program, packed], target))
            dd = ['dd', 'if=' + os.path.join(CORPUS, name), 'of=' + target, 'bs=1M',
                  'status=none']
            times.setdefault((name, 'dd'), []).append(timed_run(dd, target))
    for name in CORPORA:
        os.remove(os.path.join(SCRATCH, name))

    print('bench/compare.py --rounds %d %s' % (args.rounds, ' '.join(args.programs)))
    print('%-7s %-40s %8s %8s %8s %8s' % ('corpus', 'program', 'median', 'p25', 'p75', 'p90'))
    for name in CORPORA:
        for program in programs + ['dd']:
            v = times[(name, program)]
            print('%-7s %-40s %6.1fms %6.1fms %6.1fms %6.1fms' % (
                name, program[-40:], quantile(v, .5) * 1e3, quantile(v, .25) * 1e3,
                quantile(v, .75) * 1e3, quantile(v, .9) * 1e3))


if __name__ == '__main__':
    main()
