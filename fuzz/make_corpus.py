#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: hand-laid code streams for each edge
case of the code reader and the expansion, and the test encoder's output at
every width with block mode on and off.

  make_corpus.py --encoder build/release/tests/vostrel_test_encoder [--out fuzz/corpus]

Each file is an input of fuzz_expand.cpp: the flags byte, then the code stream
(a .Z file without its two signature bytes). The output is deterministic; the
files named seed-* are rewritten, others (reproducers of findings) are kept."""

import argparse
import os
import subprocess
import sys


def encoder_output(encoder, args, data=b''):
    out = subprocess.run([encoder, *args], input=data, stdout=subprocess.PIPE,
                         check=True).stdout
    if out[:2] != b'\x1f\x9d':
        sys.exit('the encoder wrote no signature for %r' % (args,))
    return out[2:]


def text_sample(size, seed):
    """Words picked by a fixed linear congruential generator, so the sample
    does not depend on the Python version."""
    words = [b'the ', b'code ', b'table ', b'group ', b'width ', b'reset ',
             b'entry ', b'\n', b'\r\n', b'\x00\xff', b'0123456789']
    state = seed
    out = bytearray()
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out += words[(state >> 33) % len(words)]
    return bytes(out[:size])


def noise(size, seed):
    state = seed
    out = bytearray()
    for _ in range(size):
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out.append(state >> 56)
    return bytes(out)


def run_of_one_byte(last):
    """97 and then every code equal to the next free code: each string one
    byte longer than the one before."""
    return [97] + list(range(257, last + 1))


def hand_laid():
    """(name, flags, tokens): codes as numbers, raw bytes as 'raw:HH'."""
    # 65280 literals fill the 16-bit dictionary and end exactly at a group
    # boundary. The group after them starts with 0x1234, so byte 1 of the
    # group buffer, which the lone byte after that group reuses, is 0x12.
    literals_to_16_bits_full = [(i * 37) % 256 for i in range(65280)]
    return [
        ('header-only', 0x90, []),
        ('single-code', 0x90, [65]),
        ('worked-example', 0x90, [65, 66, 257, 259]),
        ('group-ends-exactly', 0x90, list(range(65, 73))),
        ('one-byte-group-first', 0x90, ['raw:41']),
        ('one-byte-group-stale-bit', 0x90, list(range(65, 73)) + [257] + [66] * 7 + ['raw:01']),
        ('one-byte-group-at-10-bits', 0x90, run_of_one_byte(519) + ['raw:c3']),
        ('width-step-mid-group', 0x90, run_of_one_byte(530)),
        ('width-11-full', 0x8b, run_of_one_byte(2047) + [65, 2047, 2000]),
        ('width-16-full-then-one-byte-group', 0x90,
         literals_to_16_bits_full + [0x1234] + [1000] * 7 + ['raw:ab']),
        ('max-width-9-grows-to-10', 0x89, run_of_one_byte(511) + [512, 512, 98, 300, 99]),
        ('max-width-9-code-beyond-at-10', 0x89, run_of_one_byte(511) + [512, 513]),
        ('max-width-8-block', 0x88, [65, 66, 257, 256, 67, 257, 68]),
        ('max-width-8-code-beyond', 0x88, [65, 66, 258]),
        ('max-width-0-block', 0x80, [65, 256, 66, 257]),
        ('max-width-0-plain', 0x00, [65, 66, 256, 256, 67]),
        ('max-width-8-plain', 0x08, [65, 256, 256, 257]),
        ('reset', 0x90, [65, 66, 257, 256, 67, 68, 258, 256, 69]),
        ('reset-twice-in-a-row', 0x90, [65, 66, 256, 256, 257, 256, 256]),
        ('reset-last', 0x90, [65, 66, 256]),
        ('reset-after-first-code', 0x90, [65, 256, 66, 256, 67]),
        ('code-beyond-after-second-reset', 0x90, [65, 66, 256, 67, 256, 257]),
        ('resets-and-literals', 0x90, [c for i in range(40) for c in (65 + i, 256)]),
        ('code-equal-next-free', 0x90, run_of_one_byte(300)),
        ('code-beyond-next-free', 0x90, [65, 66, 259]),
        ('looping-chain', 0x90, [65, 257, 256, 256, 257, 257]),
        ('self-loop-after-resets', 0x90, [65, 256, 256, 256, 256, 256, 256]),
        ('first-code-256-block', 0x90, [256]),
        ('first-code-256-plain', 0x10, [256, 65]),
        ('first-code-511', 0x90, [511]),
        ('block-mode-off', 0x10, [65, 66, 256, 257, 258, 256]),
        ('flags-bits-5-and-6', 0xf0, [65, 66, 257, 259]),
        ('garbage-tail', 0x90, [65, 66, 257, 259, 'raw:ff', 'raw:00', 'raw:ff']),
        ('misaligned-after-raw', 0x90, [65, 'raw:ff', 66, 67, 300]),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--encoder', required=True)
    parser.add_argument('--out', default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      'corpus'))
    args = parser.parse_args()

    seeds = {}
    seeds['empty'] = b''
    seeds['too-many-bits'] = b'\x91\x41\x00'
    for name, flags, tokens in hand_laid():
        seeds[name] = encoder_output(args.encoder, ['--codes', hex(flags), *map(str, tokens)])
    seeds['truncated-mid-code'] = seeds['worked-example'][:-1]

    text = text_sample(3000, 11)
    for bits in range(9, 17):
        seeds['encoder-b%d' % bits] = encoder_output(args.encoder, ['-b', str(bits)], text)
        seeds['encoder-b%d-plain' % bits] = encoder_output(args.encoder, ['-b', str(bits), '-n'], text)
    # Enough data past a full 9-bit dictionary for the encoder to send resets.
    seeds['encoder-b9-resets'] = encoder_output(args.encoder, ['-b', '9'], text_sample(40000, 3))
    seeds['encoder-b10-no-resets'] = encoder_output(args.encoder, ['-b', '10', '-N'],
                                                    text_sample(20000, 5))
    seeds['encoder-b16-noise'] = encoder_output(args.encoder, ['-b', '16'], noise(3000, 7))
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
