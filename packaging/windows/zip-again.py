#!/usr/bin/env python3
"""zip-again.py - makes the Windows zip again from CPack's staged files
(packaging/windows/zip-again.cmake), with Python's own zipfile and zlib:
the entries in sorted order, each dated EPOCH read as UTC, with the staged
modes and no extra fields (no owner, no times but the one date).

  zip-again.py ZIP EPOCH ENTRY...

Each ENTRY is a path relative to the current folder; a folder is stored
as such, a file at the best compression."""

import argparse
import os
import stat
import sys
import time
import zipfile


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split('\n\n', 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('zip', metavar='ZIP')
    parser.add_argument('epoch', metavar='EPOCH', type=int)
    parser.add_argument('entries', metavar='ENTRY', nargs='+')
    args = parser.parse_args()
    date = time.gmtime(args.epoch)[:6]
    with zipfile.ZipFile(args.zip, 'w') as out:
        for entry in sorted(args.entries):
            st = os.lstat(entry)
            folder = stat.S_ISDIR(st.st_mode)
            info = zipfile.ZipInfo(entry + '/' if folder else entry, date_time=date)
            info.create_system = 3  # the modes are POSIX ones
            info.external_attr = (st.st_mode & 0xFFFF) << 16 | (0x10 if folder else 0)
            if folder:
                out.writestr(info, b'', compress_type=zipfile.ZIP_STORED)
            else:
                with open(entry, 'rb') as f:
                    out.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED,
                                 compresslevel=9)
    return 0


if __name__ == '__main__':
    sys.exit(main())
