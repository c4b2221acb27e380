#!/usr/bin/env python3
"""dense.py - all cores against one core on streams whose resets stand close.

Usage: bench/dense.py [--rounds N] [--every K,K,...] [--mib M] ENCODER PROGRAM

Makes M MiB of seeded random bytes (96 by default, about 100 MB), and from
them one stream per K with the test encoder ENCODER: a reset after every K
codes and none by ratio (-N -R K). Each round expands every stream with
PROGRAM on all the CPUs this script may use and on the highest-numbered
of them alone (both named by taskset, as in compare.py), in an order that
alternates from round to round, the target deleted and the file system
synced first. Prints per K the median times, and the median, best and
worst of the per-round ratios all CPUs / one CPU. Above 1 means that the
threads cost more than they give. Every output is checked once.
The streams are kept under /tmp/vostrel-bench/dense and remade when
ENCODER is newer than they are.
"""

import argparse
import os
import random
import statistics
import subprocess

from compare import cpu_list
from measure import fresh_target, sha256_of, timed

FOLDER = '/tmp/vostrel-bench/dense'
SEED = 4
DEFAULT_EVERY = '1,2,3,16,64,256'


def make_streams(encoder, every, mib):
    """The raw bytes' path and hash, and a stream per K, made where missing
    or older than the encoder."""
    os.makedirs(FOLDER, exist_ok=True)
    raw = os.path.join(FOLDER, 'random-%d' % mib)
    if not os.path.exists(raw):
        with open(raw + '.tmp', 'wb') as f:
            f.write(random.Random(SEED).randbytes(mib << 20))
        os.replace(raw + '.tmp', raw)
    streams = {}
    for k in every:
        packed = '%s-every-%d.Z' % (raw, k)
        if not os.path.exists(packed) or os.path.getmtime(packed) < os.path.getmtime(encoder):
            subprocess.run([encoder, '-N', '-R', str(k), '-o', packed + '.tmp', raw], check=True)
            os.replace(packed + '.tmp', packed)
        streams[k] = packed
    return raw, sha256_of(raw), streams


def main():
    ap = argparse.ArgumentParser(description='All cores against one on dense resets.')
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--every', default=DEFAULT_EVERY, help='codes between resets, comma-separated')
    ap.add_argument('--mib', type=int, default=96, help='size of the expanded bytes, in MiB')
    ap.add_argument('encoder')
    ap.add_argument('program')
    args = ap.parse_args()
    every = [int(k) for k in args.every.split(',')]
    program = os.path.abspath(args.program)
    raw, expected, streams = make_streams(os.path.abspath(args.encoder), every, args.mib)
    scratch = os.path.join(FOLDER, 'scratch')
    os.makedirs(scratch, exist_ok=True)

    print('bench/dense.py --rounds %d --every %s --mib %d %s' % (
        args.rounds, ','.join(map(str, every)), args.mib, args.program))
    usable = sorted(os.sched_getaffinity(0))
    all_cpus, one_cpu = cpu_list(usable), str(usable[-1])
    print('all CPUs: taskset -c %s; one CPU: taskset -c %s' % (all_cpus, one_cpu))
    print('%7s %9s %11s %11s %12s %10s %10s' % ('every', 'input', 'all CPUs', 'one CPU',
                                               'all/one med', 'best', 'worst'))
    for k in every:
        target = os.path.join(scratch, os.path.basename(streams[k])[:-len('.Z')])
        runs = [('all', ['taskset', '-c', all_cpus, program, streams[k]]),
                ('one', ['taskset', '-c', one_cpu, program, streams[k]])]
        times = {'all': [], 'one': []}
        ratios = []
        for round_number in range(args.rounds):
            this_round = {}
            for label, cmd in (runs if round_number % 2 == 0 else runs[::-1]):
                fresh_target(target)
                this_round[label] = timed(cmd, scratch)
                if round_number == 0 and sha256_of(target) != expected:
                    raise SystemExit('%s wrote wrong bytes for every %d (%s)' % (
                        args.program, k, label))
                times[label].append(this_round[label])
            ratios.append(this_round['all'] / this_round['one'])
        fresh_target(target)
        print('%7d %8.1fM %9.1fms %9.1fms %11.2fx %9.2fx %9.2fx' % (
            k, os.path.getsize(streams[k]) / 1e6, statistics.median(times['all']) * 1e3,
            statistics.median(times['one']) * 1e3, statistics.median(ratios), min(ratios),
            max(ratios)))


if __name__ == '__main__':
    main()
