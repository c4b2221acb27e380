#!/usr/bin/env python3
"""archive.py - what packages.sh reads of a package, with Python's own
tarfile, zipfile and their decompressors (no program of the system's).

  archive.py list ARCHIVE      every entry as MODE NAME (ls -l's modes)
  archive.py names ARCHIVE     every entry's name, a folder's ending in /
  archive.py extract ARCHIVE DIR

ARCHIVE is a .tar.xz or a .zip."""

import argparse
import stat
import sys
import tarfile
import zipfile


def entries(path):
    """(name, st_mode) for every entry, in the archive's order."""
    if path.endswith('.zip'):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                mode = info.external_attr >> 16
                if not mode:  # no POSIX mode recorded
                    mode = (stat.S_IFDIR | 0o755) if info.is_dir() else (stat.S_IFREG | 0o644)
                yield info.filename, mode
    else:
        with tarfile.open(path) as t:
            for m in t.getmembers():
                kind = stat.S_IFDIR if m.isdir() else stat.S_IFLNK if m.issym() else stat.S_IFREG
                yield m.name + ('/' if m.isdir() else ''), kind | m.mode


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split('\n\n', 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('what', choices=['list', 'names', 'extract'])
    parser.add_argument('archive', metavar='ARCHIVE')
    parser.add_argument('dir', metavar='DIR', nargs='?')
    args = parser.parse_args()
    if args.what == 'extract':
        if args.dir is None:
            parser.error('extract needs DIR')
        if args.archive.endswith('.zip'):
            with zipfile.ZipFile(args.archive) as z:
                z.extractall(args.dir)
        else:
            with tarfile.open(args.archive) as t:
                t.extractall(args.dir)
        return 0
    if args.dir is not None:
        parser.error('%s takes no DIR' % args.what)
    for name, mode in entries(args.archive):
        print('%s %s' % (stat.filemode(mode), name) if args.what == 'list' else name)
    return 0


if __name__ == '__main__':
    sys.exit(main())
