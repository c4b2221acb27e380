#!/usr/bin/env python3
"""Whole-program tests of vostrel: runs every cases_*.py module beside this
file against the built program.

  run_cli_tests.py --program PATH --encoder PATH [--wrapper CMD] [--target posix|windows]
                   [PATTERN...]

--wrapper starts the program through another command (e.g. wine); --target
windows skips, with a stated reason, the cases that cannot apply there. With
patterns, only the cases whose id contains one of them run: "cases_listing."
runs one area, as each CTest entry cli.AREA does (tests/CMakeLists.txt).
When every case that ran was skipped, a last line says so (CTest marks the
entry skipped by it)."""

import argparse
import importlib
import os
import shlex
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

import harness  # noqa: E402

# The last lines when no case that ran was more than skipped, laid out as a
# skipped unit test tells its reason (scripts/lib/test-summary.py reads it).
ALL_SKIPPED = 'every case selected was skipped'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--encoder', required=True)
    parser.add_argument('--wrapper', default='')
    parser.add_argument('--target', choices=['posix', 'windows'], default='posix')
    parser.add_argument('pattern', nargs='*', help='run only tests whose id contains one of these')
    args = parser.parse_args()

    harness.settings.program = shlex.split(args.wrapper) + [os.path.abspath(args.program)]
    harness.settings.encoder = os.path.abspath(args.encoder)
    harness.settings.target = args.target

    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for name in sorted(os.listdir(here)):
        if name.startswith('cases_') and name.endswith('.py'):
            suite.addTests(loader.loadTestsFromModule(importlib.import_module(name[:-3])))
    if args.pattern:
        def wanted(test):
            return any(p in test.id() for p in args.pattern)
        suite = unittest.TestSuite(t for t in _flatten(suite) if wanted(t))

    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    # A failing subtest is listed on its own; count each test once.
    failed = len({getattr(t, 'test_case', t).id()
                  for t, _ in outcome.failures + outcome.errors})
    print('%d passed, %d failed, %d skipped' % (
        outcome.testsRun - failed - len(outcome.skipped), failed, len(outcome.skipped)))
    if outcome.testsRun > 0 and len(outcome.skipped) == outcome.testsRun:
        print('cases: Skipped\n%s (each says why above)' % ALL_SKIPPED)
    return 0 if outcome.wasSuccessful() and outcome.testsRun > 0 else 1


def _flatten(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from _flatten(t)
        else:
            yield t


if __name__ == '__main__':
    sys.exit(main())
