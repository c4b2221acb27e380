#!/usr/bin/env python3
"""test-summary.py - what a test run ran and what it skipped, and why.

  test-summary.py LABEL LOG...

Reads CTest's LastTest.log and the whole-program suite's output (it may be
inside the former) and prints one line of counts for LABEL, then each
reason for a skip with every case it skipped. Exits 1 when a log shows a
failure or no test at all, so that a summary never hides one."""

import argparse
import collections
import re
import sys

CTEST_START = re.compile(r'^\d+/\d+ Testing: ([^\n]+)$', re.M)
CLI_SKIP = re.compile(r'\(([\w.]+)\)(?:\n[^\n]*)? \.\.\. skipped \'(.*)\'$', re.M)
CLI_COUNTS = re.compile(r'^(\d+) passed, (\d+) failed, (\d+) skipped$', re.M)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split('\n\n', 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('label', metavar='LABEL', help='the name of the run, printed first')
    parser.add_argument('logs', metavar='LOG', nargs='+', help='a log of CTest or of the whole-program suite')
    args = parser.parse_args()
    label, logs = args.label, args.logs
    ctest = collections.Counter()
    cli = collections.Counter()
    skips = collections.defaultdict(list)
    for log in logs:
        with open(log, encoding='utf-8', errors='replace') as f:
            text = f.read()
        starts = list(CTEST_START.finditer(text))
        for start, end in zip(starts, starts[1:] + [None]):
            name = start.group(1)
            body = text[start.end():end.start() if end else len(text)]
            if 'Skip regular expression found' in body:
                ctest['skipped'] += 1
                why = re.search(r': Skipped\n(.*)\n', body)
                skips[why.group(1) if why else 'no reason given'].append(name)
            elif re.search(r'^Test Passed\.', body, re.M):
                ctest['passed'] += 1
            else:
                ctest['failed'] += 1
        for counts in CLI_COUNTS.findall(text):
            for key, value in zip(('passed', 'failed', 'skipped'), counts):
                cli[key] += int(value)
        for name, why in CLI_SKIP.findall(text):
            skips[why].append(name.split('.', 1)[-1])

    parts = []
    if ctest:
        parts.append('CTest %d passed, %d failed, %d skipped' % (
            ctest['passed'], ctest['failed'], ctest['skipped']))
    if cli:
        parts.append('whole-program cases %d passed, %d failed, %d skipped' % (
            cli['passed'], cli['failed'], cli['skipped']))
    print('%s: %s' % (label, '; '.join(parts) or 'no test ran'))
    for why, names in sorted(skips.items()):
        print('  skipped %d: %s: %s' % (len(names), why, ', '.join(names)))
    ran = ctest['passed'] + cli['passed']
    return 0 if ran and not ctest['failed'] and not cli['failed'] else 1


if __name__ == '__main__':
    sys.exit(main())
