"""The Windows program only: names in the ANSI code page and outside it,
double-byte ones included, opened, shown and derived as they are."""

import unittest

from harness import *  # noqa: F401,F403
from windows_support import *  # noqa: F401,F403


@windows_only
class double_byte_name(cli_test):
    @unittest.skipIf(NO_JAPANESE, NO_JAPANESE)
    def test_trail_byte_that_is_a_backslash_stays_in_the_name(self):
        # Under LC_ALL=ja_JP.UTF-8 Wine runs the program with code page 932,
        # where katakana SO is 0x83 0x5C: taken for a separator, its trail
        # byte would leave .txt as the name.
        self.write('ソ.txt.Z', ABABABA_Z)
        r = self.vostrel('ソ.txt.Z', env=JAPANESE_ENV)
        self.assert_run(r, 0, stdout=console(BANNER + 'finished decompressing ') +
                        b'\x83\x5c.txt' + console('\n'))
        self.assertEqual(self.files(), ['ソ.txt', 'ソ.txt.Z'])
        self.assertEqual(self.read('ソ.txt'), b'ABABABA')


@windows_only
class name_outside_the_code_page(cli_test):
    """A name that the ANSI code page cannot spell is opened as it is, and
    its output name derived from it: the file that its best-fit spelling
    names stays as it was. Messages to a pipe show ? for each character the
    code page lacks."""

    @unittest.skipIf(NO_WESTERN, NO_WESTERN)
    def test_expanded_listed_and_replaced_and_the_best_fit_twin_untouched(self):
        for name, twin in [('Ω.txt.Z', 'O.txt.Z'), ('ソ.txt.Z', '?.txt.Z')]:
            output = name[:-len('.Z')]
            with self.subTest(name=name):
                self.fresh()
                self.write(name, ABABABA_Z)
                self.write(twin, b'twin')
                r = self.vostrel('l', name, env=WESTERN_ENV)
                self.assertEqual((r.status, r.stderr), (0, b''))
                self.assertTrue(r.stdout.endswith(console(' ?.txt\n' + '-' * 63 + '\n')),
                                r.stdout)
                self.assertEqual(self.files(), sorted([name, twin]))

                self.assert_run(self.vostrel(name, env=WESTERN_ENV), 0,
                                stdout=finished('?.txt'))
                self.assertEqual(self.files(), sorted([name, twin, output]))
                self.assertEqual(self.read(output), b'ABABABA')

                self.write(output, b'old')
                r = self.vostrel(name, reply=b'y\n', env=WESTERN_ENV)
                self.assert_run(r, 0, stderr=question('?.txt'), stdout=finished('?.txt'))
                self.assertEqual(self.read(output), b'ABABABA')
                self.assertEqual(self.files(), sorted([name, twin, output]))
                self.assertEqual(self.read(twin), b'twin')

    @unittest.skipIf(NO_WESTERN, NO_WESTERN)
    def test_character_past_the_first_plane_is_two_question_marks_in_a_pipe(self):
        # U+1F600 is two UTF-16 units, neither of which the code page has.
        self.write('\U0001F600.txt.Z', ABABABA_Z)
        self.assert_run(self.vostrel('\U0001F600.txt.Z', env=WESTERN_ENV), 0,
                        stdout=finished('??.txt'))
        self.assertEqual(self.files(), ['\U0001F600.txt', '\U0001F600.txt.Z'])
        self.assertEqual(self.read('\U0001F600.txt'), b'ABABABA')

    @unittest.skipIf(NO_WESTERN, NO_WESTERN)
    def test_name_the_code_page_spells_is_expanded_as_before(self):
        # e acute is 0xE9 in code page 1252.
        self.write('é.txt.Z', ABABABA_Z)
        r = self.vostrel('é.txt.Z', env=WESTERN_ENV)
        self.assert_run(r, 0, stdout=console(BANNER + 'finished decompressing ') +
                        b'\xe9.txt' + console('\n'))
        self.assertEqual(self.files(), ['é.txt', 'é.txt.Z'])
        self.assertEqual(self.read('é.txt'), b'ABABABA')
