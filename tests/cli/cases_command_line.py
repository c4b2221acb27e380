"""Arguments, the header check and the output name."""

import errno
import os
import unittest

from harness import *  # noqa: F401,F403
from locales import private_locale


class arguments(cli_test):
    def test_no_argument_prints_banner_then_usage(self):
        self.assert_run(self.vostrel(), 1, stderr=USAGE)

    def test_listing_letter_without_file_is_usage(self):
        for first in ['l', 'list', 'letters.Z']:
            with self.subTest(first=first):
                self.write('letters.Z', ABABABA_Z)
                self.assert_run(self.vostrel(first), 1, stderr=USAGE)
                self.assertEqual(self.files(), ['letters.Z'])

    def test_file_beginning_with_l_is_expanded_through_a_path_prefix(self):
        self.write('letters.Z', ABABABA_Z)
        self.assert_run(self.vostrel('./letters.Z'), 0,
                        stdout=finished('letters'))
        self.assertEqual(self.read('letters'), b'ABABABA')

    def test_arguments_after_the_file_are_files_too(self):
        # Once ignored, which reported a partial result as a success.
        self.write('ab.Z', ABABABA_Z)
        self.assert_run(self.vostrel('ab.Z', 'more'), 1, stdout=finished('ab'),
                        stderr='more: %s\n' % reason(errno.ENOENT))

    def test_missing_input_is_reported_in_perror_form(self):
        self.assert_run(self.vostrel('nope.Z'), 1,
                        stderr='nope.Z: %s\n' % reason(errno.ENOENT))
        self.assertEqual(self.files(), [])


class header(cli_test):
    def test_rejected_headers(self):
        not_compressed = 'x.Z: not in compressed format\n'
        cases = [
            ('empty file', b'', not_compressed),
            ('one signature byte', b'\x1f', not_compressed),
            ('first byte wrong', b'\x1e\x9d\x90\x41\x00', not_compressed),
            ('second byte wrong', b'\x1f\x9e\x90\x41\x00', not_compressed),
            ('no flags byte reads as all bits set', b'\x1f\x9d',
             'x.Z: compressed with 31 bits, can only handle 16 bits\n'),
            ('width 17', b'\x1f\x9d\x91\x41\x00',
             'x.Z: compressed with 17 bits, can only handle 16 bits\n'),
            ('width 31', b'\x1f\x9d\x1f\x41\x00',
             'x.Z: compressed with 31 bits, can only handle 16 bits\n'),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                self.write('x.Z', data)
                self.assert_run(self.vostrel('x.Z'), 1, stderr=message)
                self.assertEqual(self.files(), ['x.Z'])

    def test_accepted_widths_include_those_below_nine(self):
        # One literal code 'A' (9 bits) behind each flags byte; bits 5 and 6
        # of the flags mean nothing.
        for flags in [0x80, 0x88, 0x89, 0x8c, 0x90, 0x10, 0xf0]:
            with self.subTest(flags=hex(flags)):
                self.write('w.Z', bytes([0x1f, 0x9d, flags, 0x41, 0x00]))
                self.assert_run(self.vostrel('w.Z'), 0,
                                stdout=finished('w'))
                self.assertEqual(self.read('w'), b'A')
                self.fresh()

    def test_header_only_gives_an_empty_file(self):
        self.write('h.Z', b'\x1f\x9d\x90')
        self.assert_run(self.vostrel('h.Z'), 0, stdout=finished('h'))
        self.assertEqual(self.read('h'), b'')

    @posix_only('a directory cannot be opened for reading there')
    def test_unreadable_input_is_reported_for_the_input(self):
        os.mkdir(self.path('d.Z'))
        self.assert_run(self.vostrel('d.Z'), 1, stderr='d.Z: %s\n' % reason(errno.EISDIR))
        self.assertEqual(self.files(), ['d.Z'])


class output_name(cli_test):
    def test_names_by_windows_path_rules(self):
        cases = [
            ('sub/notes.txt.Z', 'notes.txt'),
            ('sub\\archive.Z', 'archive'),   # a backslash is a separator too
            ('old.dir/readme', 'readme'),
        ]
        if not on_windows():
            # Windows itself drops a trailing dot from a file name, so there
            # the program cannot open "name." at all.
            cases.append(('name.', 'name'))
        for given, expected in cases:
            with self.subTest(given):
                # Windows reads the backslash as a separator; elsewhere it is
                # part of one file name, and the name still ends after it.
                self.write(given.replace('\\', '/') if on_windows() else given, ABABABA_Z)
                r = self.vostrel(given)
                self.assert_run(r, 0, stdout=finished(expected))
                self.assertEqual(self.read(expected), b'ABABABA')
                self.fresh()

    def test_empty_name_fails_to_open_with_the_reason_alone(self):
        for given in ['.Z', 'sub/.Z']:
            with self.subTest(given):
                self.write(given, ABABABA_Z)
                self.assert_run(self.vostrel(given), 1, stderr='%s\n' % reason(errno.ENOENT))
                self.fresh()

    def test_long_paths_are_not_cut(self):
        directory = '/'.join(['d' * 40] * 4)      # 163 characters of directories
        name = 'n' * 120 + '.txt'
        self.write(directory + '/' + name + '.Z', ABABABA_Z)
        self.assert_run(self.vostrel(directory + '/' + name + '.Z'), 0,
                        stdout=finished(name))
        self.assertEqual(self.read(name), b'ABABABA')


SHIFT_JIS_ENV, NO_SHIFT_JIS = (private_locale('ja_JP.SJIS', 'ja_JP', 'SHIFT_JIS')
                               if not on_windows() else (None, 'not on Windows'))


class double_byte_locale(cli_test):
    # Katakana SO is 83 5C in Shift-JIS: its trail byte is a backslash.
    SO = b'\x83\x5c'

    @posix_only('the code page comes from the console there')
    @unittest.skipIf(NO_SHIFT_JIS, NO_SHIFT_JIS)
    def test_trail_byte_is_no_separator_under_shift_jis(self):
        name = os.fsdecode(self.SO + b'.txt.Z')
        self.write(name, ABABABA_Z)
        r = self.vostrel(name, env=SHIFT_JIS_ENV)
        self.assert_run(r, 0, stdout=BANNER.encode() + b'finished decompressing ' +
                        self.SO + b'.txt\n')
        self.assertEqual(self.read(os.fsdecode(self.SO + b'.txt')), b'ABABABA')

    @posix_only('the code page comes from the console there')
    def test_utf8_and_single_byte_locales_have_no_lead_bytes(self):
        name = os.fsdecode(self.SO + b'.txt.Z')
        for locale in ['C', 'C.UTF-8']:
            with self.subTest(locale=locale):
                self.write(name, ABABABA_Z)
                r = self.vostrel(name, env={'LC_ALL': locale})
                self.assert_run(r, 0, stdout=BANNER + 'finished decompressing .txt\n')
                self.fresh()


GERMAN_ENV, NO_GERMAN = (private_locale('de_DE.UTF-8', 'de_DE', 'UTF-8')
                         if not on_windows() else (None, 'not on Windows'))
GERMAN_TEXTS = '/usr/share/locale/de/LC_MESSAGES/libc.mo'


class messages_locale(cli_test):
    @posix_only("the runtime's error texts do not follow the locale there")
    @unittest.skipIf(NO_GERMAN, NO_GERMAN)
    @unittest.skipUnless(os.path.exists(GERMAN_TEXTS),
                         "the C library's German texts (apt-get install libc-l10n)")
    def test_the_systems_texts_in_the_users_language(self):
        r = self.vostrel('nope.Z', env=GERMAN_ENV)
        self.assert_run(r, 1, stderr='nope.Z: Datei oder Verzeichnis nicht gefunden\n')
