#!/usr/bin/env python3
"""deflate.py - writes a file in the container Debian keeps manual pages and
changelogs in (RFC 1952), with Python's own zlib: best compression, no
name and no time stamp in the header, so that the same sources give the
same bytes. Read back, it must give the input again.

  deflate.py IN OUT"""

import argparse
import sys
import zlib


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split('\n\n', 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('input', metavar='IN')
    parser.add_argument('output', metavar='OUT')
    args = parser.parse_args()
    with open(args.input, 'rb') as f:
        data = f.read()
    # wbits 16 + 15: the RFC 1952 header zlib writes, time stamp 0, no name.
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + 15, 9)
    packed = packer.compress(data) + packer.flush()
    if zlib.decompress(packed, 16 + 15) != data:
        sys.exit('deflate.py: %s does not read back as %s' % (args.output, args.input))
    with open(args.output, 'wb') as f:
        f.write(packed)


if __name__ == '__main__':
    main()
