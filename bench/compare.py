#!/usr/bin/env python3
"""compare.py - times builds of vostrel against each other and against dd,
on named sets of CPUs.

Usage: bench/compare.py [--rounds N] [--cpus 1,2,4,all] PROGRAM [PROGRAM...]

Uses the corpora that bench/run.sh leaves under /tmp/vostrel-bench/corpus
(run it once first): text, the one-byte run and random bytes. Every command,
dd included, runs under taskset on a CPU set named in the output: the set
of n CPUs is the n highest-numbered of those this script may use (away
from CPU 0, where the system does most of its own work), "all" is all of
them, so the one-CPU row runs on a CPU of the all-CPU set.

A round runs, for every CPU set and every corpus, every program, dd bs=1M
and the write alone (bench/write_alone.cpp: a process that only sets the
storage aside and writes as many bytes from one warm buffer, the floor under
any run's writing; built here with the system's c++) writing the same number
of bytes into the same scratch directory, the target deleted
and the file system synced before each run. The order alternates from round
to round (forward, then backward: the CPU sets, the corpora and the
commands), because a run's time depends on what ran just before it. Before
every round the inputs are read into the page cache, and the share of them
found cached is checked (fincore) and printed once.

A shared machine's speed drifts from minute to minute, so every figure is a
ratio of two runs of the same round (they saw the same minute), taken per
round: each program against dd and against the write alone, each program
against the first one, and
each program on n CPUs against itself on one CPU; printed are the median of
those ratios over the rounds, the best one and the worst. The median holds
as long as fewer than half the rounds are disturbed, whatever the size of
the disturbance. Every program's output is checked once against the
corpus's own bytes.
"""

import argparse
import os
import shutil
import statistics
import subprocess

from measure import fresh_target, sha256_of, timed

CORPUS = '/tmp/vostrel-bench/corpus'
SCRATCH = '/tmp/vostrel-bench/compare'
CORPORA = ('text', 'run', 'random')
WRITE_ALONE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'write_alone.cpp')
WRITE_ALONE = '/tmp/vostrel-bench/write_alone'
WRITE = 'write alone'


def build_write_alone():
    """The write alone, built from bench/write_alone.cpp unless current."""
    if (not os.path.exists(WRITE_ALONE)
            or os.path.getmtime(WRITE_ALONE) < os.path.getmtime(WRITE_ALONE_SOURCE)):
        subprocess.run(['c++', '-O2', '-o', WRITE_ALONE + '.tmp', WRITE_ALONE_SOURCE], check=True)
        os.replace(WRITE_ALONE + '.tmp', WRITE_ALONE)
DEFAULT_ROUNDS = 21


def cpu_list(cpus):
    """taskset's form of a set of CPUs: ranges joined by commas."""
    parts, run = [], []
    for c in sorted(cpus):
        if run and c == run[-1] + 1:
            run.append(c)
            continue
        if run:
            parts.append(str(run[0]) if len(run) == 1 else '%d-%d' % (run[0], run[-1]))
        run = [c]
    parts.append(str(run[0]) if len(run) == 1 else '%d-%d' % (run[0], run[-1]))
    return ','.join(parts)


def cpu_sets(counts):
    """(name, taskset list, count) for each entry of --cpus."""
    usable = sorted(os.sched_getaffinity(0))
    sets = []
    for entry in counts.split(','):
        n = len(usable) if entry == 'all' else int(entry)
        if n < 1 or n > len(usable):
            raise SystemExit('compare.py: %s CPUs asked, %d usable' % (entry, len(usable)))
        chosen = usable[-n:]
        sets.append(('%d CPU%s' % (n, '' if n == 1 else 's'), cpu_list(chosen), n))
    return sets


def cached_share(paths):
    """The share of the bytes of `paths` in the page cache, read first."""
    total = resident = 0
    for p in paths:
        with open(p, 'rb') as f:
            while f.read(1 << 20):
                pass
        size = os.path.getsize(p)
        total += size
        if shutil.which('fincore'):
            out = subprocess.run(['fincore', '--bytes', '--noheadings', '--output', 'RES', p],
                                 capture_output=True, text=True, check=False).stdout.strip()
            resident += int(out or 0)
        else:
            resident += size
    return resident / total if total else 1.0


def commands(corpus, programs, cpus):
    """What one round runs for `corpus` on `cpus`: (label, command) for
    every program, dd and the write alone, each writing SCRATCH/corpus."""
    prefix = ['taskset', '-c', cpus]
    runs = [(p, prefix + [p, os.path.join(CORPUS, corpus + '.Z')]) for p in programs]
    runs.append(('dd', prefix + ['dd', 'if=' + os.path.join(CORPUS, corpus),
                                 'of=' + os.path.join(SCRATCH, corpus), 'bs=1M',
                                 'status=none']))
    size = os.path.getsize(os.path.join(CORPUS, corpus))
    runs.append((WRITE, prefix + [WRITE_ALONE, str(size), os.path.join(SCRATCH, corpus)]))
    return runs


def check_output(label, corpus, expected):
    got = sha256_of(os.path.join(SCRATCH, corpus))
    if got != expected:
        raise SystemExit('%s wrote wrong bytes for %s' % (label, corpus))


def in_order(items, backward):
    return list(reversed(items)) if backward else list(items)


def measure(programs, rounds, sets):
    """times[(set name, corpus, label)]: one time per round."""
    times = {}
    expected = {c: sha256_of(os.path.join(CORPUS, c)) for c in CORPORA}
    inputs = [os.path.join(CORPUS, c + s) for c in CORPORA for s in ('', '.Z')]
    shares = []
    for round_number in range(rounds):
        shares.append(cached_share(inputs))
        backward = round_number % 2 == 1
        for name, cpus, _ in in_order(sets, backward):
            for corpus in in_order(CORPORA, backward):
                for label, cmd in in_order(commands(corpus, programs, cpus), backward):
                    target = os.path.join(SCRATCH, corpus)
                    fresh_target(target)
                    t = timed(cmd, SCRATCH)
                    if round_number == 0 and label != WRITE:
                        check_output(label, corpus, expected[corpus])
                    times.setdefault((name, corpus, label), []).append(t)
                fresh_target(os.path.join(SCRATCH, corpus))
    return times, min(shares)


def per_round(a, b):
    return [x / y for x, y in zip(a, b)]


def summary(ratios):
    return '%6.2fx %6.2fx %6.2fx' % (statistics.median(ratios), min(ratios), max(ratios))


def report(programs, times, sets):
    first = programs[0]
    one = sets[0][0] if sets[0][2] == 1 else None
    print('%-8s %-8s %-10s %-28s %8s  %-22s %-22s %-22s %-22s' % (
        'corpus', 'CPUs', 'taskset', 'program', 'median', 'x dd: med best worst',
        'x write: med best worst', 'x first: med best worst', 'x 1 CPU: med best worst'))
    for corpus in CORPORA:
        for name, cpus, n in sets:
            dd = times[(name, corpus, 'dd')]
            alone = times[(name, corpus, WRITE)]
            for p in programs:
                t = times[(name, corpus, p)]
                against_first = summary(per_round(t, times[(name, corpus, first)])) \
                    if p != first else '%22s' % '-'
                against_one = summary(per_round(t, times[(one, corpus, p)])) \
                    if one is not None and n != 1 else '%22s' % '-'
                print('%-8s %-8s %-10s %-28s %6.1fms  %s %s %s %s' % (
                    corpus, name, cpus, p[-28:], statistics.median(t) * 1e3,
                    summary(per_round(t, dd)), summary(per_round(t, alone)), against_first,
                    against_one))
            print('%-8s %-8s %-10s %-28s %6.1fms  spread of dd: best %.2f, worst %.2f of its '
                  'median' % (corpus, name, cpus, 'dd', statistics.median(dd) * 1e3,
                              min(dd) / statistics.median(dd), max(dd) / statistics.median(dd)))
            print('%-8s %-8s %-10s %-28s %6.1fms  %s' % (
                corpus, name, cpus, WRITE, statistics.median(alone) * 1e3,
                summary(per_round(alone, dd))))


def main():
    ap = argparse.ArgumentParser(description='Times builds of vostrel against dd, round by round.')
    ap.add_argument('--rounds', type=int, default=DEFAULT_ROUNDS)
    ap.add_argument('--cpus', default='1,2,4,all',
                    help='CPU counts to run on, comma-separated; "all": every usable CPU')
    ap.add_argument('programs', nargs='+')
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.programs]
    for corpus in CORPORA:
        for name in (corpus, corpus + '.Z'):
            if not os.path.exists(os.path.join(CORPUS, name)):
                raise SystemExit('no corpus in %s: run bench/run.sh first' % CORPUS)
    if not shutil.which('taskset'):
        raise SystemExit('compare.py: needs taskset')
    sets = cpu_sets(args.cpus)
    os.makedirs(SCRATCH, exist_ok=True)
    build_write_alone()

    print('bench/compare.py --rounds %d --cpus %s %s' % (args.rounds, args.cpus,
                                                         ' '.join(args.programs)))
    times, share = measure(programs, args.rounds, sets)
    print('inputs in the page cache before each round: at least %.0f %%' % (share * 100))
    report(programs, times, sets)


if __name__ == '__main__':
    main()
