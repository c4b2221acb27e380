"""The Windows program only: double-byte names, the question at a console,
and files whose bytes a text-mode stream would change."""

import os
import pty
import re
import select
import subprocess
import termios
import time
import unittest

from harness import *  # noqa: F401,F403
from locales import private_locale

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')


# Wine takes its code page from the C library's locale; one that cannot be
# loaded would leave it at the C locale's.
JAPANESE_ENV, NO_JAPANESE = (private_locale('ja_JP.UTF-8', 'ja_JP', 'UTF-8')
                             if on_windows() else (None, 'for the Windows program only'))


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


def visible(screen):
    """What a terminal shows of the console's output, without its control
    sequences and blanks (Wine draws some blanks as cursor moves)."""
    screen = re.sub(rb'\x1b\][^\x07]*\x07|\x1b\[[0-9;?]*[ -/]*[@-~]', b'', screen)
    return re.sub(rb'\s', b'', screen)


@windows_only
class at_a_console(cli_test):
    """Handles 0-2 are a terminal, so Wine gives the program a console whose
    handle 2 is an output buffer: the reply comes from the console's input."""

    def answer(self, typed):
        """Runs the program at a console, types `typed` once the question is
        on the screen, and returns the exit status and the screen's text."""
        main, child = pty.openpty()
        p = subprocess.Popen(settings.program + ['ab.Z'], cwd=self.dir, stdin=child,
                             stdout=child, stderr=child, start_new_session=True,
                             env=dict(os.environ, LC_ALL='C'))
        os.close(child)
        screen = b''
        deadline = time.monotonic() + 60
        try:
            asked = False
            while p.poll() is None and time.monotonic() < deadline:
                if select.select([main], [], [], 0.2)[0]:
                    try:
                        screen += os.read(main, 65536)
                    except OSError:     # the terminal's other side is gone
                        break
                # Wine's console takes the terminal out of line mode once the
                # program waits for input; keys typed before then would be
                # edited by the terminal itself.
                if (not asked and b'(yorn)?' in visible(screen)
                        and not termios.tcgetattr(main)[3] & termios.ICANON):
                    os.write(main, typed)
                    asked = True
            self.assertTrue(asked, 'no question on the screen: %r' % visible(screen))
            status = p.wait(timeout=max(1, deadline - time.monotonic()))
            while select.select([main], [], [], 0.5)[0]:
                try:
                    chunk = os.read(main, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                screen += chunk
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(main)
        return status, visible(screen)

    def test_y_then_enter_overwrites_anything_else_refuses(self):
        question = b'abalreadyexists;doyouwishtooverwriteab(yorn)?'
        # A terminal sends CR for the Enter key.
        for typed, agreed in [(b'y\r', True), (b'yes\r', True), (b'n\r', False),
                              (b'Y\r', False), (b'\ry\r', False)]:
            with self.subTest(typed=typed):
                self.write('ab.Z', ABABABA_Z)
                self.write('ab', b'old')
                status, screen = self.answer(typed)
                self.assertIn(question, screen)
                if agreed:
                    self.assertEqual(status, 0)
                    self.assertIn(b'finisheddecompressingab', screen)
                    self.assertEqual(self.read('ab'), b'ABABABA')
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(b'notoverwritten', screen)
                    self.assertEqual(self.read('ab'), b'old')


@windows_only
class binary_files(cli_test):
    def test_line_end_and_end_of_file_bytes_pass_unchanged(self):
        # Literal codes only, so the output is the codes' own bytes; packed
        # nine bits each, they put 0x0D 0x0A and 0x1A into the input as well.
        codes = [10, 13, 26, 122, 223, 80, 116, 246]
        stream = self.codes(0x90, *codes)
        self.assertIn(b'\r\n', stream)
        self.assertIn(b'\x1a', stream)
        self.write('bytes.bin.Z', stream)
        self.assert_run(self.vostrel('bytes.bin.Z'), 0,
                        stdout=finished('bytes.bin'))
        self.assertEqual(self.read('bytes.bin'), bytes(codes))
