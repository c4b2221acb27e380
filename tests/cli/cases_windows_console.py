"""The Windows program only, at a console: the question answered at it,
Ctrl+C mid-run, and names shown whole in its code page."""

import glob
import os
import pty
import re
import select
import subprocess
import sys
import termios
import time
import unittest

from harness import *  # noqa: F401,F403
from output_support import ONE_BYTE_RUN_CODES
from windows_support import *  # noqa: F401,F403


def visible(screen):
    """What a terminal shows of the console's output, without its control
    sequences and blanks (Wine draws some blanks as cursor moves)."""
    screen = re.sub(rb'\x1b\][^\x07]*\x07|\x1b\[[0-9;?]*[ -/]*[@-~]', b'', screen)
    return re.sub(rb'\s', b'', screen)


@windows_only
class at_a_console(cli_test):
    """Handles 0-2 are a terminal, so Wine gives the program a console whose
    handle 2 is an output buffer: the reply comes from the console's input."""

    def answer(self, typed, args=('ab.Z',), env=None, waiting=1.0):
        """Runs the program at a console, types `typed` once the question is
        on the screen (None: no question is awaited), and returns the exit
        status, the screen's text and the seconds from the last keys to the
        exit. `typed` may be a list of pieces: after each but the last the
        run must still be waiting `waiting` seconds later."""
        pieces = [typed] if isinstance(typed, bytes) else list(typed or [])
        main, child = pty.openpty()
        p = subprocess.Popen(settings.program + list(args), cwd=self.dir, stdin=child,
                             stdout=child, stderr=child, start_new_session=True,
                             env=dict(os.environ, **dict({'LC_ALL': 'C'}, **(env or {}))))
        os.close(child)
        screen = b''
        deadline = time.monotonic() + 60
        typed_at = None
        try:
            asked = False

            def read_screen(seconds):
                nonlocal screen
                if select.select([main], [], [], seconds)[0]:
                    try:
                        screen += os.read(main, 65536)
                    except OSError:     # the terminal's other side is gone
                        return False
                return True

            while p.poll() is None and time.monotonic() < deadline:
                if not read_screen(0.2):
                    break
                # Wine's console takes the terminal out of line mode once the
                # program waits for input; keys typed before then would be
                # edited by the terminal itself.
                if (pieces and not asked and b'(yorn)?' in visible(screen)
                        and not termios.tcgetattr(main)[3] & termios.ICANON):
                    for i, piece in enumerate(pieces):
                        os.write(main, piece)
                        typed_at = time.monotonic()
                        if i + 1 < len(pieces):
                            while time.monotonic() < typed_at + waiting and read_screen(0.1):
                                pass
                            self.assertIsNone(p.poll(), 'the run did not wait after %r: %r'
                                              % (piece, visible(screen)))
                    asked = True
            self.assertTrue(asked or not pieces,
                            'no question on the screen: %r' % visible(screen))
            status = p.wait(timeout=max(1, deadline - time.monotonic()))
            took = time.monotonic() - typed_at if typed_at is not None else None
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
        return status, visible(screen), took

    def test_y_then_enter_overwrites_anything_else_refuses(self):
        question = b'abalreadyexists;doyouwishtooverwriteab(yorn)?'
        # A terminal sends CR for the Enter key. Enter alone is no reply yet:
        # the run waits for the next line, and refuses whatever it is.
        for typed, agreed in [(b'y\r', True), (b'yes\r', True), (b'n\r', False),
                              (b'Y\r', False), (b'\ry\r', False),
                              ([b'\r', b'y\r'], False), ([b'\r', b'\r'], False)]:
            with self.subTest(typed=typed):
                self.write('ab.Z', ABABABA_Z)
                self.write('ab', b'old')
                status, screen, took = self.answer(typed)
                self.assertIn(question, screen)
                if agreed:
                    self.assertEqual(status, 0)
                    self.assertIn(b'finisheddecompressingab', screen)
                    self.assertEqual(self.read('ab'), b'ABABABA')
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(b'notoverwritten', screen)
                    self.assertEqual(self.read('ab'), b'old')
                if os.environ.get('VOSTREL_CONSOLE_TIMES'):
                    print('console reply %r: exit %.2f s after the last keys' % (typed, took),
                          file=sys.stderr)

    def test_ctrl_c_mid_run_leaves_the_folder_as_it_was(self):
        # Ctrl-C typed at the console once tens of megabytes are written:
        # the hidden file goes with the process, and an old file stays.
        # (The status is Wine's own, so it is not looked at.)
        for replacing in (False, True):
            with self.subTest(replacing=replacing):
                self.fresh()
                self.write('ab.Z', self.codes(0x90, *ONE_BYTE_RUN_CODES))
                if replacing:
                    self.write('ab', b'old')
                main, child = pty.openpty()
                p = subprocess.Popen(settings.program + ['ab.Z'], cwd=self.dir, stdin=child,
                                     stdout=child, stderr=child, start_new_session=True,
                                     env=dict(os.environ, LC_ALL='C'))
                os.close(child)
                screen, answered, stopped = b'', not replacing, False
                deadline = time.monotonic() + 60
                try:
                    while p.poll() is None and time.monotonic() < deadline:
                        if select.select([main], [], [], 0.05)[0]:
                            try:
                                screen += os.read(main, 65536)
                            except OSError:
                                break
                        if (not answered and b'(yorn)?' in visible(screen)
                                and not termios.tcgetattr(main)[3] & termios.ICANON):
                            os.write(main, b'y\r')
                            answered = True
                        hidden = glob.glob(self.path('.vostrel-*'))
                        if not stopped and hidden and os.path.getsize(hidden[0]) >= 32 << 20:
                            os.write(main, b'\x03')
                            stopped = True
                    p.wait(timeout=max(1, deadline - time.monotonic()))
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    os.close(main)
                self.assertTrue(stopped, 'no hidden file grew: %r' % visible(screen))
                self.assertEqual(self.files(), ['ab', 'ab.Z'] if replacing else ['ab.Z'])
                if replacing:
                    self.assertEqual(self.read('ab'), b'old')

    @unittest.skipIf(NO_JAPANESE, NO_JAPANESE)
    def test_double_byte_name_shows_whole_at_a_console(self):
        # Code page 932: each line reaches the console in one write, so the
        # console sees whole characters, not a lead byte alone.
        self.write('ソ.txt.Z', ABABABA_Z)
        status, screen, _ = self.answer(None, args=['l', 'ソ.txt.Z'], env=JAPANESE_ENV)
        self.assertEqual(status, 0, screen)
        self.assertIn('ソ.txt'.encode(), screen)
        status, screen, _ = self.answer(None, args=['ソ.txt.Z'], env=JAPANESE_ENV)
        self.assertEqual(status, 0, screen)
        self.assertIn('finisheddecompressingソ.txt'.encode(), screen)

    @unittest.skipIf(NO_WESTERN, NO_WESTERN)
    def test_name_outside_the_code_page_shows_as_it_is(self):
        # Code page 1252 has no Omega: the console still shows the name.
        self.write('Ω.txt.Z', ABABABA_Z)
        status, screen, _ = self.answer(None, args=['Ω.txt.Z'], env=WESTERN_ENV)
        self.assertEqual(status, 0, screen)
        self.assertIn('finisheddecompressingΩ.txt'.encode(), screen)
        self.assertEqual(self.read('Ω.txt'), b'ABABABA')
