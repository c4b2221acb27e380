#!/usr/bin/env python3
"""design-check.py - holds doc/design.md to the tree, where a script can:
every file of src/ is in its table of them and every file the table names
exists; the tests' folders and shared files, and the scripts, are in its
lists; each header beyond the C++ library's that the include check lets
through (the compiler's intrinsics, the sanitizer's interface, the system
header of base/'s Windows file) is named where it is used; and the
workers' limits it gives are those of thread_plan.cpp.

  design-check.py [ROOT]

ROOT is the source tree (default: the one this script lies in). Prints each
thing that differs and exits 1, or exits 0 in silence."""

import argparse
import os
import re
import sys

NUMBERS = ['no', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine',
           'ten', 'eleven', 'twelve']


def expand_braces(name):
    """decoder/header.{h,cpp} -> decoder/header.h, decoder/header.cpp"""
    m = re.match(r'^(.*)\{([^}]*)\}(.*)$', name)
    if not m:
        return [name]
    return [m.group(1) + part + m.group(3) for part in m.group(2).split(',')]


def section(text, title):
    """The text of the section headed `## title`, up to the next heading."""
    m = re.search(r'^## ' + re.escape(title) + r'\n(.*?)(?=^## |\Z)', text, re.M | re.S)
    return m.group(1) if m else ''


def row(text, first_cell):
    """The rest of the table row whose first cell is `first_cell`."""
    m = re.search(r'^\| `' + re.escape(first_cell) + r'` \|(.*)$', text, re.M)
    return m.group(1) if m else ''


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split('\n\n', 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('root', metavar='ROOT', nargs='?',
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
    root = parser.parse_args().root
    with open(os.path.join(root, 'doc', 'design.md'), encoding='utf-8') as f:
        design = f.read()
    problems = []

    # Every file of src/, and only those.
    table = section(design, 'Every file of src/')
    named = set()
    for cell in re.findall(r'^\| (.*?) \|', table, re.M):
        for name in re.findall(r'`([^`]+)`', cell):
            named.update(expand_braces(name))
    present = set()
    for layer in sorted(os.listdir(os.path.join(root, 'src'))):
        for name in os.listdir(os.path.join(root, 'src', layer)):
            present.add(layer + '/' + name)
    for name in sorted(present - named):
        problems.append('src/%s is not in the table "Every file of src/"' % name)
    for name in sorted(named - present):
        problems.append('the table "Every file of src/" names %s, which src/ lacks' % name)

    # The tests' folders and shared files, and the scripts.
    rest = section(design, 'The rest of the tree')
    unit = row(rest, 'tests/unit/')
    for folder in sorted(os.listdir(os.path.join(root, 'tests', 'unit'))):
        if '`%s/`' % folder not in unit:
            problems.append('tests/unit/%s/ is not in the row of tests/unit/' % folder)
    cli = row(rest, 'tests/cli/')
    for name in sorted(os.listdir(os.path.join(root, 'tests', 'cli'))):
        if name.startswith('cases_') or name.startswith('.') or name == '__pycache__':
            continue
        if '`%s`' % name not in cli:
            problems.append('tests/cli/%s is not in the row of tests/cli/' % name)
    scripts = row(rest, 'scripts/')
    for name in sorted(os.listdir(os.path.join(root, 'scripts'))):
        if name.endswith('.sh') and '`%s`' % name not in scripts:
            problems.append('scripts/%s is not in the row of scripts/' % name)
    for name in sorted(os.listdir(os.path.join(root, 'scripts', 'lib'))):
        if '`%s`' % name not in scripts:
            problems.append('scripts/lib/%s is not in the row of scripts/' % name)

    # Headers beyond the C++ library's, above the platform layer and in
    # base/: each is named in design.md, beside the file that takes it.
    layers = section(design, 'The layers')
    for layer in ['base', 'decoder', 'frontend']:
        for name in sorted(os.listdir(os.path.join(root, 'src', layer))):
            with open(os.path.join(root, 'src', layer, name), encoding='utf-8') as f:
                source = f.read()
            for header in re.findall(r'^\s*#\s*include\s*<([^>]+)>', source, re.M):
                if re.fullmatch(r'[a-z_]+', header):
                    continue  # the C++ library's
                shown = header if not header.startswith('sanitizer/') else 'sanitizer/*.h'
                if '`%s`' % shown not in layers or '`%s`' % name not in layers:
                    problems.append('src/%s/%s includes <%s>, which "The layers" does not say'
                                    % (layer, name, header))

    # The workers' limits.
    with open(os.path.join(root, 'src', 'frontend', 'thread_plan.cpp'), encoding='utf-8') as f:
        plan = f.read()
    threads = section(design, 'The threads')
    most = re.search(r'max_workers = (\d+);', plan)
    if most is None:
        problems.append('thread_plan.cpp has no max_workers')
    elif 'at most %s' % NUMBERS[int(most.group(1))] not in threads:
        problems.append('"The threads" does not say "at most %s" workers (max_workers)'
                        % NUMBERS[int(most.group(1))])
    least = re.search(r'least_segment_input = std::uint64_t\{(\d+)\} << 10;', plan)
    if least is None:
        problems.append('thread_plan.cpp has no least_segment_input in KiB')
    elif 'one per\n%s KiB' % least.group(1) not in threads and \
            'one per %s KiB' % least.group(1) not in threads:
        problems.append('"The threads" does not say "one per %s KiB" of input '
                        '(least_segment_input)' % least.group(1))

    for p in problems:
        print('design-check: doc/design.md: ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
