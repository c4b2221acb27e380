"""measure.py - corpora, timings and the table for bench/run.sh.

Every corpus is made with the project's own test encoder at its default
settings (16 bits, block mode, resets by ratio). Per corpus, vostrel and
dd bs=1M write the same expanded bytes into the same scratch directory,
ROUNDS times each in pairs whose order alternates (a run's time depends on
what ran just before it), the target deleted and the file system synced
before every run (so that no run pays for writing back the data of the one
before it), the inputs read into the page cache first; the table shows
the median of the per-pair time ratios, and their range. MB are 1,000,000
bytes. bench/compare.py gives the same ratios on named CPU sets.
"""

import argparse
import hashlib
import json
import os
import platform
import random
import shlex
import statistics
import subprocess
import time

MIB = 1 << 20
ROUNDS = 15
RANDOM_SEED = 4

# Each corpus by name, with the size of its expanded bytes.
CORPORA = {
    'text': 48 * MIB,     # the C headers under /usr/include, sorted, cut or repeated
    'run': 200 * MIB,     # one byte (zero) repeated: the longest strings
    'random': 20 * MIB,   # bytes from a seeded generator
    'small': 1 * MIB,     # the first MiB of text, for the memory line
    'large': 1024 * MIB,  # a run of 1 GiB, for the memory line (kept compressed only)
}
TIMED = ['text', 'run', 'random']
RATIO_GOALS = {'text': 2.5, 'run': 1.2, 'random': 8.0}
MEMORY_GOAL_KIB = 16 * 1024


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(MIB), b''):
            h.update(block)
    return h.hexdigest()


def zeros_sha256(size):
    h = hashlib.sha256()
    block = bytes(MIB)
    for _ in range(size // MIB):
        h.update(block)
    return h.hexdigest()


def header_files():
    """Regular .h files under /usr/include, in byte order of their paths."""
    found = []
    for top, dirs, files in os.walk(b'/usr/include'):
        for name in files:
            path = os.path.join(top, name)
            if name.endswith(b'.h') and os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return sorted(found)


def write_text(path, size):
    data = bytearray()
    while len(data) < size:
        before = len(data)
        for p in header_files():
            with open(p, 'rb') as f:
                data += f.read()
            if len(data) >= size:
                break
        if len(data) == before:
            raise SystemExit('no C headers under /usr/include')
    with open(path, 'wb') as f:
        f.write(data[:size])


def make_corpus(name, corpus_dir, encoder):
    """Makes corpus_dir/name (expanded) and name.Z unless they are current.

    Returns (path of the .Z file, path of the expanded bytes or None,
    sha256 of the expanded bytes)."""
    raw = os.path.join(corpus_dir, name)
    packed = raw + '.Z'
    size = CORPORA[name]
    stale = (not os.path.exists(packed)
             or os.path.getmtime(packed) < os.path.getmtime(encoder))
    if name == 'large':
        # 1 GiB of zeros go straight from dd into the encoder; only the
        # compressed file is kept.
        if stale:
            tmp = packed + '.tmp'
            dd = subprocess.Popen(['dd', 'if=/dev/zero', 'bs=1M', 'count=%d' % (size // MIB)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            subprocess.run([encoder, '-o', tmp, '-'], stdin=dd.stdout, check=True)
            dd.stdout.close()
            if dd.wait() != 0:
                raise SystemExit('dd failed')
            os.replace(tmp, packed)
        return packed, None, zeros_sha256(size)
    if not os.path.exists(raw) or os.path.getsize(raw) != size:
        tmp = raw + '.tmp'
        if name == 'text':
            write_text(tmp, size)
        elif name == 'small':
            make_corpus('text', corpus_dir, encoder)
            with open(os.path.join(corpus_dir, 'text'), 'rb') as f:
                data = f.read(size)
            with open(tmp, 'wb') as f:
                f.write(data)
        elif name == 'run':
            subprocess.run(['dd', 'if=/dev/zero', 'of=' + tmp, 'bs=1M',
                            'count=%d' % (size // MIB)], check=True, stderr=subprocess.DEVNULL)
        elif name == 'random':
            with open(tmp, 'wb') as f:
                f.write(random.Random(RANDOM_SEED).randbytes(size))
        os.replace(tmp, raw)
        stale = True
    if stale:
        subprocess.run([encoder, '-o', packed + '.tmp', raw], check=True)
        os.replace(packed + '.tmp', packed)
    return packed, raw, sha256_of(raw)


def timed(cmd, cwd):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def remove(path):
    if os.path.exists(path):
        os.remove(path)


def fresh_target(path):
    """Deletes a timed run's target and lets the system write back what
    earlier runs left dirty, outside the timing."""
    remove(path)
    os.sync()


def expand_checked(vostrel, packed, scratch, expected_sha):
    """Expands once and checks every byte, then removes the output."""
    out = os.path.join(scratch, os.path.basename(packed)[:-2])
    remove(out)
    subprocess.run([vostrel, packed], cwd=scratch, stdout=subprocess.DEVNULL, check=True)
    if sha256_of(out) != expected_sha:
        raise SystemExit('%s: vostrel wrote other bytes than were compressed' % packed)
    remove(out)


def peak_kib(vostrel, packed, scratch):
    out = os.path.join(scratch, os.path.basename(packed)[:-2])
    report = os.path.join(scratch, 'time.txt')
    remove(out)
    subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report, vostrel, packed],
                   cwd=scratch, stdout=subprocess.DEVNULL, check=True)
    size = os.path.getsize(out)
    remove(out)
    with open(report) as f:
        kib = int(f.read().split()[-1])
    remove(report)
    return kib, size


def machine():
    model = '?'
    with open('/proc/cpuinfo') as f:
        for line in f:
            if line.startswith('model name'):
                model = line.split(':', 1)[1].strip()
                break
    with open('/proc/meminfo') as f:
        mem_kib = int(f.readline().split()[1])
    return '%d CPUs (nproc), %s, %.1f GiB memory, %s %s' % (
        os.cpu_count(), model, mem_kib / MIB, platform.system(), platform.release())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True)
    ap.add_argument('--root', required=True)
    args = ap.parse_args()
    vostrel = os.path.abspath(os.path.join(args.build, 'vostrel'))
    encoder = os.path.abspath(os.path.join(args.build, 'tests', 'vostrel_test_encoder'))
    engine = os.path.abspath(os.path.join(args.build, 'bench', 'vostrel_bench_expand'))
    corpus_dir = os.path.join(args.root, 'corpus')
    scratch = os.path.join(args.root, 'scratch')
    os.makedirs(corpus_dir, exist_ok=True)
    os.makedirs(scratch, exist_ok=True)

    corpora = {name: make_corpus(name, corpus_dir, encoder) for name in CORPORA}
    print('command: bench/run.sh')
    print('machine:', machine(), flush=True)
    for name, (packed, raw, digest) in corpora.items():
        print('corpus %-6s %10d bytes -> %10d compressed, sha256 %s' % (
            name, CORPORA[name], os.path.getsize(packed), digest[:16]))

    rows = []
    try:
        for name in TIMED:
            packed, raw, digest = corpora[name]
            expand_checked(vostrel, packed, scratch, digest)
            out = os.path.join(scratch, name)
            dd_out = os.path.join(scratch, name + '.dd')
            dd_cmd = ['dd', 'if=' + raw, 'of=' + dd_out, 'bs=1M']
            timed(dd_cmd, scratch)  # brings the expanded bytes into the cache
            ours, theirs, ratios = [], [], []
            for round_number in range(ROUNDS):
                for p in (packed, raw):
                    with open(p, 'rb') as f:
                        while f.read(MIB):
                            pass
                if round_number % 2 == 0:
                    fresh_target(out)
                    t = timed([vostrel, packed], scratch)
                    fresh_target(dd_out)
                    d = timed(dd_cmd, scratch)
                else:
                    fresh_target(dd_out)
                    d = timed(dd_cmd, scratch)
                    fresh_target(out)
                    t = timed([vostrel, packed], scratch)
                ours.append(t)
                theirs.append(d)
                ratios.append(t / d)
            remove(out)
            remove(dd_out)
            rows.append((name, statistics.median(ours), statistics.median(theirs),
                         statistics.median(ratios), min(ratios), max(ratios)))

        memory = [peak_kib(vostrel, corpora[name][0], scratch) + (name,)
                  for name in ('small', 'large')]

        engine_json = os.path.join(scratch, 'engine.json')
        engine_cmd = [engine] + [corpora[n][0] for n in TIMED] + [
            '--benchmark_out=' + engine_json, '--benchmark_out_format=json']
        subprocess.run(engine_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        with open(engine_json) as f:
            engine_rates = {b['name'].split('/')[0]: b['MB'] for b in json.load(f)['benchmarks']}
        remove(engine_json)
    finally:
        for name in os.listdir(scratch):
            os.remove(os.path.join(scratch, name))

    print()
    print('%-7s %9s %10s %8s %9s %13s %6s %13s %9s %12s' % (
        'corpus', 'output MB', 'vostrel s', 'dd s', 'ratio', '(min-max)', 'goal',
        'vostrel MB/s', 'dd MB/s', 'engine MB/s'))
    for name, t, d, ratio, low, high in rows:
        mb = CORPORA[name] / 1e6
        goal = RATIO_GOALS[name]
        print('%-7s %9.1f %10.3f %8.3f %8.2fx %13s %5.1fx %13.0f %9.0f %12.0f  %s' % (
            name, mb, t, d, ratio, '(%.2f-%.2f)' % (low, high), goal, mb / t, mb / d,
            engine_rates[corpora[name][0].rsplit('/', 1)[1]],
            'met' if ratio <= goal else 'MISSED'))
    print()
    for kib, size, name in memory:
        print('peak resident memory, %5.0f MB output (%s.Z): %6d KiB = %5.2f MiB'
              '  (goal <= %d MiB: %s)' % (
                  size / 1e6, name, kib, kib / 1024, MEMORY_GOAL_KIB // 1024,
                  'met' if kib <= MEMORY_GOAL_KIB else 'MISSED'))
    print()
    print('ratio: median (and range) over %d alternating runs of vostrel time / dd time;'
          ' s: median wall time; engine: in memory, Google Benchmark' % ROUNDS)
    print('commands (in %s, the target deleted and sync run before each run):' % scratch)
    for name in TIMED:
        packed, raw, _ = corpora[name]
        print('  ' + shlex.join([vostrel, packed]))
        print('  ' + shlex.join(['dd', 'if=' + raw, 'of=' + os.path.join(scratch, name + '.dd'),
                                 'bs=1M']))
    for name in ('small', 'large'):
        print('  ' + shlex.join(['/usr/bin/time', '-f', '%M', vostrel, corpora[name][0]]))
    print('  ' + shlex.join([engine] + [corpora[n][0] for n in TIMED]))


if __name__ == '__main__':
    main()
