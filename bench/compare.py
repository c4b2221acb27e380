#!/usr/bin/env python3
"""compare.py - times builds of vostrel against each other and against dd.

Usage: bench/compare.py [--rounds N] [--no-one-core] PROGRAM [PROGRAM...]

Uses the corpora that bench/run.sh leaves under /tmp/vostrel-bench/corpus
(run it once first): text, the one-byte run and random bytes. Each round
expands every corpus with every program and writes the same bytes with
dd bs=1M, each run into the same scratch directory with its target deleted
and the file system synced first. The order within a round alternates
(forward, then backward), so no program always follows the same one.

A shared machine's speed drifts from minute to minute, so a median of
separate runs says little. What is printed instead is, per round, each
program's time divided by dd's time in that same round (both saw the same
minute), with the median and the minimum of those ratios, and beside them
the best-of-rounds ratio (the program's fastest round against dd's
fastest); dd's own spread (p10 and p90 against its median) shows how noisy
the machine was. Every program's output is checked once against the
corpus's own bytes.

With the one-core rows (on unless --no-one-core), the same is done with
every command, dd included, bound to CPU 0 by taskset.
"""

import argparse
import os
import shutil
import statistics

from measure import fresh_target, sha256_of, timed

CORPUS = '/tmp/vostrel-bench/corpus'
SCRATCH = '/tmp/vostrel-bench/compare'
CORPORA = ('text', 'run', 'random')
DEFAULT_ROUNDS = 15


def quantile(values, q):
    ordered = sorted(values)
    return ordered[round(q * (len(ordered) - 1))]


def commands(corpus, programs, pin):
    """What one round runs for `corpus`: (label, command) for every program
    and dd, each writing SCRATCH/corpus."""
    prefix = ['taskset', '-c', '0'] if pin else []
    runs = [(p, prefix + [p, os.path.join(CORPUS, corpus + '.Z')]) for p in programs]
    runs.append(('dd', prefix + ['dd', 'if=' + os.path.join(CORPUS, corpus),
                                 'of=' + os.path.join(SCRATCH, corpus), 'bs=1M',
                                 'status=none']))
    return runs


def check_output(label, corpus, expected):
    got = sha256_of(os.path.join(SCRATCH, corpus))
    if got != expected:
        raise SystemExit('%s wrote wrong bytes for %s' % (label, corpus))


def measure(programs, rounds, pin):
    """Times per (corpus, label), one per round, and the per-round ratios."""
    times, ratios = {}, {}
    expected = {c: sha256_of(os.path.join(CORPUS, c)) for c in CORPORA}
    for round_number in range(rounds):
        for corpus in CORPORA:
            runs = commands(corpus, programs, pin)
            if round_number % 2:
                runs.reverse()
            this_round = {}
            for label, cmd in runs:
                target = os.path.join(SCRATCH, corpus)
                fresh_target(target)
                this_round[label] = timed(cmd, SCRATCH)
                if round_number == 0:
                    check_output(label, corpus, expected[corpus])
                times.setdefault((corpus, label), []).append(this_round[label])
            for p in programs:
                ratios.setdefault((corpus, p), []).append(this_round[p] / this_round['dd'])
        for corpus in CORPORA:
            fresh_target(os.path.join(SCRATCH, corpus))
    return times, ratios


def report(programs, times, ratios, pin):
    cores = '1 core' if pin else 'all cores'
    print('%-7s %-9s %-36s %9s %9s %9s %9s' % ('corpus', 'cores', 'program', 'median',
                                                'x dd med', 'x dd min', 'best/best'))
    for corpus in CORPORA:
        for p in programs:
            r = ratios[(corpus, p)]
            best = min(times[(corpus, p)]) / min(times[(corpus, 'dd')])
            print('%-7s %-9s %-36s %7.1fms %8.2fx %8.2fx %8.2fx' % (
                corpus, cores, p[-36:], statistics.median(times[(corpus, p)]) * 1e3,
                statistics.median(r), min(r), best))
        d = times[(corpus, 'dd')]
        middle = statistics.median(d)
        print('%-7s %-9s %-36s %7.1fms   spread p10 %.2f, p90 %.2f of its median' % (
            corpus, cores, 'dd', middle * 1e3, quantile(d, .1) / middle,
            quantile(d, .9) / middle))


def main():
    ap = argparse.ArgumentParser(description='Times builds of vostrel against dd, round by round.')
    ap.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    ap.add_argument('--no-one-core', action='store_true', help='skip the rows bound to CPU 0')
    ap.add_argument('programs', nargs='+')
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.programs]
    for corpus in CORPORA:
        for name in (corpus, corpus + '.Z'):
            if not os.path.exists(os.path.join(CORPUS, name)):
                raise SystemExit('no corpus in %s: run bench/run.sh first' % CORPUS)
    pinned = [False] if args.no_one_core or not shutil.which('taskset') else [False, True]
    os.makedirs(SCRATCH, exist_ok=True)

    print('bench/compare.py --rounds %d %s' % (args.rounds, ' '.join(args.programs)))
    for pin in pinned:
        times, ratios = measure(programs, args.rounds, pin)
        report(programs, times, ratios, pin)


if __name__ == '__main__':
    main()
