#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: the hand-laid code streams for each
edge case of the code reader and the expansion (the table the unit tests
read, tests/support/edge_streams.cpp), and the test encoder's output at
every width with block mode on and off.

  make_corpus.py --encoder build/release/tests/vostrel_test_encoder [--out fuzz/corpus]

Each file is an input of fuzz_expand.cpp: the flags byte, then the code stream
(a .Z file without its two signature bytes). The output is deterministic; the
files named seed-* are rewritten, others (reproducers of findings) are kept."""

import argparse
import os
import subprocess
import sys
import tempfile


def encoder_output(encoder, args, data=b''):
    out = subprocess.run([encoder, *args], input=data, stdout=subprocess.PIPE,
                         check=True).stdout
    if out[:2] != b'\x1f\x9d':
        sys.exit('the encoder wrote no signature for %r' % (args,))
    return out[2:]


def sample(encoder, kind, size, seed):
    """Sample bytes from the test encoder's generators (sample_data.h)."""
    return subprocess.run([encoder, '--sample', kind, str(size), str(seed)],
                          stdout=subprocess.PIPE, check=True).stdout


def edge_streams(encoder):
    """The hand-laid streams of tests/support/edge_streams.cpp, by name,
    each without its signature bytes."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([encoder, '--edge-streams', folder], check=True)
        streams = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), 'rb') as f:
                data = f.read()
            if data[:2] != b'\x1f\x9d':
                sys.exit('the encoder wrote no signature for %s' % name)
            streams[name] = data[2:]
        return streams


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--encoder', required=True)
    parser.add_argument('--out', default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      'corpus'))
    args = parser.parse_args()

    seeds = {}
    seeds['empty'] = b''
    seeds['too-many-bits'] = b'\x91\x41\x00'
    seeds.update(edge_streams(args.encoder))
    seeds['truncated-mid-code'] = seeds['worked-example'][:-1]

    text = sample(args.encoder, 'lcg-text', 3000, 11)
    for bits in range(9, 17):
        seeds['encoder-b%d' % bits] = encoder_output(args.encoder, ['-b', str(bits)], text)
        seeds['encoder-b%d-plain' % bits] = encoder_output(args.encoder, ['-b', str(bits), '-n'], text)
    # Enough data past a full 9-bit dictionary for the encoder to send resets.
    seeds['encoder-b9-resets'] = encoder_output(args.encoder, ['-b', '9'], sample(args.encoder, 'lcg-text', 40000, 3))
    seeds['encoder-b10-no-resets'] = encoder_output(args.encoder, ['-b', '10', '-N'],
                                                    sample(args.encoder, 'lcg-text', 20000, 5))
    # Small dictionaries over long samples: resets every few thousand bytes,
    # so the segment expansion splits often.
    seeds['encoder-b9-many-resets'] = encoder_output(args.encoder, ['-b', '9'],
                                                     sample(args.encoder, 'lcg-text', 150000, 13))
    seeds['encoder-b10-noise-resets'] = encoder_output(args.encoder, ['-b', '10'],
                                                       sample(args.encoder, 'lcg-noise', 60000, 17))
    seeds['encoder-b16-noise'] = encoder_output(args.encoder, ['-b', '16'], sample(args.encoder, 'lcg-noise', 3000, 7))
    seeds['encoder-b12-one-byte-run'] = encoder_output(args.encoder, ['-b', '12'], b'z' * 200000)

    os.makedirs(args.out, exist_ok=True)
    for old in os.listdir(args.out):
        if old.startswith('seed-'):
            os.remove(os.path.join(args.out, old))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(args.out, 'seed-' + name), 'wb') as f:
            f.write(data)
    total = sum(len(d) for d in seeds.values())
    print('%d seeds, %d bytes, in %s' % (len(seeds), total, args.out))


if __name__ == '__main__':
    main()
