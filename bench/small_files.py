#!/usr/bin/env python3
"""small_files.py - what a run costs per small file, over dd of the same bytes.

Usage: bench/small_files.py [--rounds N] [--files N] [--cpu C] [--one-run] ENCODER PROGRAM...

Makes N files (1,000 by default) of 1 to 20 KB, seeded slices of the text
corpus that bench/run.sh leaves under /tmp/vostrel-bench/corpus, each
compressed with the project's test encoder (ENCODER, e.g.
build/release/tests/vostrel_test_encoder), under /tmp/vostrel-bench/small:
the bytes in in/, the compressed files in out/, where the runs write.
A round runs, for every program and for dd bs=1M, one shell loop on one CPU
(taskset, the highest-numbered usable one unless --cpu says) that expands
every file with its own run of the program (or copies the expanded bytes
with dd) into a scratch directory; the outputs are removed and the file
system synced between loops, outside the timing. The order of the loops
alternates from round to round. Per round and program, the loop's time less
dd's, divided by the files, is the program's cost per file over dd; printed
are its median over the rounds, the best and the worst, and the ratio of
the loops' times. With --one-run, each program also expands every file
in one run of its own (vostrel -q -f -- FILE...), and cp copies the
expanded files in one process (the floor for one run); both are measured
against the same dd loop and against cp. Every output is checked once
against its bytes.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import time

CORPUS = '/tmp/vostrel-bench/corpus/text'
ROOT = '/tmp/vostrel-bench/small'
SEED = 11


def make_files(encoder, count):
    """The compressed files in ROOT/out, their bytes in ROOT/in, made unless
    current."""
    src = os.path.join(ROOT, 'in')
    out = os.path.join(ROOT, 'out')
    stamp = os.path.join(src, 'made-%d' % count)
    if os.path.exists(stamp) and os.path.getmtime(stamp) >= os.path.getmtime(encoder):
        return sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith('.Z'))
    shutil.rmtree(src, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(src)
    os.makedirs(out)
    with open(CORPUS, 'rb') as f:
        text = f.read()
    rng = random.Random(SEED)
    for i in range(count):
        size = rng.randint(1000, 20000)
        at = rng.randrange(0, len(text) - size)
        raw = os.path.join(src, 'f%04d' % i)
        with open(raw, 'wb') as f:
            f.write(text[at:at + size])
        subprocess.run([encoder, '-o', os.path.join(out, 'f%04d.Z' % i), raw], check=True)
    open(stamp, 'w').close()
    return sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith('.Z'))


def raw_of(packed):
    return os.path.join(ROOT, 'in', os.path.basename(packed)[:-2])


def loop(cpu, program, names):
    """The shell loop of one round for `program` (None: dd), run in ROOT/out
    over the files' names without .Z; ('one run', program) expands them all
    in one run, ('cp', None) copies the expanded files in one process."""
    prefix = ['taskset', '-c', str(cpu)]
    if isinstance(program, tuple):
        how, p = program
        if how == 'cp':
            return prefix + ['cp', '--'] + [os.path.join('..', 'in', n) for n in names] + ['.']
        return prefix + [p, '-q', '-f', '--'] + [n + '.Z' for n in names]
    if program is None:
        body = 'for n; do dd if=../in/"$n" of="$n" bs=1M status=none; done'
        arg0 = 'sh'
    else:
        body = 'for n; do "$0" "$n.Z" || exit 1; done'
        arg0 = program
    return ['taskset', '-c', str(cpu), 'sh', '-c', body, arg0] + names


def empty(scratch):
    """Removes the outputs (not the compressed files), then syncs."""
    for name in os.listdir(scratch):
        if not name.endswith('.Z'):
            os.remove(os.path.join(scratch, name))
    os.sync()


def main():
    ap = argparse.ArgumentParser(description='Cost per small file over dd.')
    ap.add_argument('--rounds', type=int, default=21)
    ap.add_argument('--files', type=int, default=1000)
    ap.add_argument('--cpu', type=int, default=sorted(os.sched_getaffinity(0))[-1])
    ap.add_argument('--one-run', action='store_true',
                    help='also every file in one run of each program, and cp of them all')
    ap.add_argument('encoder')
    ap.add_argument('programs', nargs='+')
    args = ap.parse_args()
    if not os.path.exists(CORPUS):
        raise SystemExit('no corpus in %s: run bench/run.sh first' % os.path.dirname(CORPUS))
    programs = [os.path.abspath(p) for p in args.programs]
    packed = make_files(os.path.abspath(args.encoder), args.files)
    scratch = os.path.join(ROOT, 'out')
    names = [os.path.basename(f)[:-2] for f in packed]
    empty(scratch)
    print('bench/small_files.py --rounds %d --files %d --cpu %d %s' % (
        args.rounds, len(packed), args.cpu, ' '.join(args.programs)))
    labels = programs + [None]
    if args.one_run:
        labels += [('one run', p) for p in programs] + [('cp', None)]
    times = {p: [] for p in labels}
    for r in range(args.rounds):
        for p in (labels if r % 2 == 0 else list(reversed(labels))):
            for f in packed:  # the inputs in the page cache
                with open(f, 'rb') as h:
                    h.read()
                with open(raw_of(f), 'rb') as h:
                    h.read()
            start = time.perf_counter()
            subprocess.run(loop(args.cpu, p, names), cwd=scratch, check=True,
                           stdout=subprocess.DEVNULL)
            times[p].append(time.perf_counter() - start)
            if r == 0:
                for f in packed:
                    with open(raw_of(f), 'rb') as a, open(f[:-2], 'rb') as b:
                        if a.read() != b.read():
                            raise SystemExit('%s wrote wrong bytes for %s' % (p or 'dd', f))
            empty(scratch)
    dd = times[None]
    n = len(packed)
    print('dd: %.1f us per file (median loop %.3f s)' % (statistics.median(dd) / n * 1e6,
                                                          statistics.median(dd)))
    for p in programs:
        over = [(t - d) / n * 1e6 for t, d in zip(times[p], dd)]
        ratio = [t / d for t, d in zip(times[p], dd)]
        print('%s: %.1f us per file; over dd per file: median %.1f us, best %.1f, worst %.1f; '
              'x dd: median %.2fx' % (p, statistics.median(times[p]) / n * 1e6,
                                      statistics.median(over), min(over), max(over),
                                      statistics.median(ratio)))
    if args.one_run:
        cp = times[('cp', None)]
        print('cp of them all: %.1f us per file (median %.3f s)' % (
            statistics.median(cp) / n * 1e6, statistics.median(cp)))
        for p in programs:
            t = times[('one run', p)]
            over_dd = [(a - d) / n * 1e6 for a, d in zip(t, dd)]
            over_cp = [(a - c) / n * 1e6 for a, c in zip(t, cp)]
            against_loop = [a / b for a, b in zip(t, times[p])]
            print('%s, one run: %.1f us per file; over dd per file: median %.1f us; '
                  'over cp per file: median %.1f us (best %.1f, worst %.1f); '
                  'x its own loop: median %.2fx' % (
                      p, statistics.median(t) / n * 1e6, statistics.median(over_dd),
                      statistics.median(over_cp), min(over_cp), max(over_cp),
                      statistics.median(against_loop)))


if __name__ == '__main__':
    main()
