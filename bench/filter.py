#!/usr/bin/env python3
"""filter.py - times vostrel -c into a pipe and into a file the shell
opened, against dd writing the same bytes the same way.

Usage: bench/filter.py [--rounds N] [--cpus 1,all] PROGRAM

Uses the corpora of bench/run.sh under /tmp/vostrel-bench/corpus, and the
CPU sets, rounds and per-round ratios of compare.py (which says why). Each
round runs, per CPU set and corpus:

  pipe:     vostrel -c C.Z | cat > /dev/null    against  dd if=C bs=1M | cat > /dev/null
  redirect: vostrel -c C.Z > out                against  dd if=C bs=1M > out

the target deleted and the file system synced before each run. Every
output is checked once against the corpus's own bytes.
"""

import argparse
import os
import shlex
import statistics

from compare import CORPORA, CORPUS, cached_share, cpu_sets, in_order, per_round, summary
from measure import fresh_target, sha256_of, timed

SCRATCH = '/tmp/vostrel-bench/filter'
WAYS = ('pipe', 'redirect')


def commands(program, corpus, way, cpus):
    """(label, shell command) for vostrel and dd, the same way."""
    packed = shlex.quote(os.path.join(CORPUS, corpus + '.Z'))
    raw = shlex.quote(os.path.join(CORPUS, corpus))
    out = shlex.quote(os.path.join(SCRATCH, 'out'))
    tail = ' | cat > /dev/null' if way == 'pipe' else ' > ' + out
    runs = [('vostrel', shlex.quote(program) + ' -c ' + packed + tail),
            ('dd', 'dd if=' + raw + ' bs=1M status=none' + tail)]
    return [(label, ['taskset', '-c', cpus, 'sh', '-c', cmd]) for label, cmd in runs]


def main():
    ap = argparse.ArgumentParser(description='Times vostrel -c against dd, round by round.')
    ap.add_argument('--rounds', type=int, default=21)
    ap.add_argument('--cpus', default='1,all')
    ap.add_argument('program')
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    sets = cpu_sets(args.cpus)
    os.makedirs(SCRATCH, exist_ok=True)
    expected = {c: sha256_of(os.path.join(CORPUS, c)) for c in CORPORA}
    for corpus in CORPORA:
        label, cmd = commands(program, corpus, 'redirect', sets[-1][1])[0]
        timed(cmd, SCRATCH)
        if sha256_of(os.path.join(SCRATCH, 'out')) != expected[corpus]:
            raise SystemExit('%s -c wrote wrong bytes for %s' % (program, corpus))

    print('bench/filter.py --rounds %d --cpus %s %s' % (args.rounds, args.cpus, args.program))
    times = {}
    inputs = [os.path.join(CORPUS, c + s) for c in CORPORA for s in ('', '.Z')]
    share = 1.0
    for round_number in range(args.rounds):
        share = min(share, cached_share(inputs))
        backward = round_number % 2 == 1
        for name, cpus, _ in in_order(sets, backward):
            for corpus in in_order(CORPORA, backward):
                for way in in_order(WAYS, backward):
                    for label, cmd in in_order(commands(program, corpus, way, cpus), backward):
                        fresh_target(os.path.join(SCRATCH, 'out'))
                        times.setdefault((name, corpus, way, label), []).append(
                            timed(cmd, SCRATCH))
    print('inputs in the page cache before each round: at least %.0f %%' % (share * 100))
    print('%-8s %-8s %-9s %10s %10s  %s' % ('corpus', 'CPUs', 'way', 'vostrel', 'dd',
                                             'x dd: med best worst'))
    for corpus in CORPORA:
        for name, _, _ in sets:
            for way in WAYS:
                v = times[(name, corpus, way, 'vostrel')]
                d = times[(name, corpus, way, 'dd')]
                print('%-8s %-8s %-9s %8.1fms %8.1fms  %s' % (
                    corpus, name, way, statistics.median(v) * 1e3, statistics.median(d) * 1e3,
                    summary(per_round(v, d))))
    fresh_target(os.path.join(SCRATCH, 'out'))


if __name__ == '__main__':
    main()
