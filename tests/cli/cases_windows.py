"""The Windows program only: double-byte names, the question at a console,
files whose bytes a text-mode stream would change, a forced end, and a
device or a file held open at the output name."""

import glob
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import termios
import time
import unittest

from harness import *  # noqa: F401,F403
from locales import private_locale
from output_support import ONE_BYTE_RUN_CODES

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')


# Wine takes its code page from the C library's locale; one that cannot be
# loaded would leave it at the C locale's.
JAPANESE_ENV, NO_JAPANESE = (private_locale('ja_JP.UTF-8', 'ja_JP', 'UTF-8')
                             if on_windows() else (None, 'for the Windows program only'))

# Under a UTF-8 locale Wine runs the program with code page 1252, which has
# no Omega (only the best-fit O) and no katakana at all.
WESTERN_ENV, NO_WESTERN = (private_locale('en_US.UTF-8', 'en_US', 'UTF-8')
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


def windows_path(path):
    """A Linux path as the Windows program reaches it, through drive Z: and
    without the DOS device rules, which would make con.Z the console."""
    return '\\\\?\\Z:' + path.replace('/', '\\')


@windows_only
class forced_end(cli_test):
    """Ended from outside mid-run, once tens of megabytes are written: the
    system removes the hidden file with the process's handles, and what was
    there stays."""

    def start(self, replacing):
        """Starts the program on ab.Z (a stream that expands to hundreds of
        megabytes), replying y through the bridge when `replacing`."""
        self.write('ab.Z', self.codes(0x90, *ONE_BYTE_RUN_CODES))
        command = settings.program + ['ab.Z']
        if not replacing:
            return None, subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.write('ab', b'old contents')
        ours, p = self.start_with_reply_socket(command, subprocess.DEVNULL,
                                               dict(os.environ, LC_ALL='C'), None, 60)
        ours.sendall(b'y\n')
        ours.shutdown(socket.SHUT_WR)
        return ours, p

    def hidden_file_grown(self, p, size):
        """The hidden file once it holds `size` bytes, watched in the directory."""
        deadline = time.monotonic() + 60
        while True:
            found = glob.glob(self.path('.vostrel-*'))
            if found and os.path.getsize(found[0]) >= size:
                return os.path.basename(found[0])
            self.assertIsNone(p.poll(), 'the run ended before it was stopped')
            self.assertLess(time.monotonic(), deadline, 'nothing written')
            time.sleep(0.01)

    def test_hard_kill_leaves_nothing(self):
        # taskkill /f ends the process by TerminateProcess, as End task does;
        # the Windows process is named by the process id in its hidden name
        # (.vostrel-PID-...), so that no other run is touched. Without the
        # bridge the Linux process is the Windows one, and kill -9 ends it.
        ways = [('taskkill /f', False), ('taskkill /f', True), ('kill -9', False)]
        for way, replacing in ways:
            with self.subTest(way=way, replacing=replacing):
                self.fresh()
                ours, p = self.start(replacing)
                try:
                    hidden = self.hidden_file_grown(p, 32 << 20)
                    if way == 'kill -9':
                        p.send_signal(signal.SIGKILL)
                        self.assertEqual(p.wait(timeout=60), -signal.SIGKILL)
                    else:
                        pid = str(int(hidden.split('-')[1], 16))
                        subprocess.run(settings.program[:-1] + ['taskkill', '/f', '/pid', pid],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, check=True, timeout=60)
                        # Wine's taskkill ends it with status 0; the
                        # expansion alone would take far longer than this.
                        p.wait(timeout=60)
                finally:
                    if ours:
                        ours.close()
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                expected = ['ab', 'ab.Z'] if replacing else ['ab.Z']
                # The system closes a killed process's handles on its own
                # time (Wine's server, once it sees the process gone), and
                # the file goes with the last of them.
                deadline = time.monotonic() + 10
                while self.files() != expected and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.files(), expected)
                if replacing:
                    self.assertEqual(self.read('ab'), b'old contents')


# Wine's texts for ERROR_BAD_DEVICE and ERROR_SHARING_VIOLATION.
BAD_DEVICE = 'Invalid device name'
SHARING_VIOLATION = 'Sharing violation'


@windows_only
class not_a_file_at_the_output_name(cli_test):
    """A device, or a file that another program holds, at the output name:
    the question, since the name exists, and then the refusal, before
    anything is expanded. An input that another program holds for itself
    alone is refused with the same reason."""

    def test_device_refused_after_the_question(self):
        stream = self.codes(0x90, *ONE_BYTE_RUN_CODES)
        # (A directory there is a row of cases_overwrite.py, as on Linux.)
        for name in ['con', 'nul', 'prn', 'com1', 'aux.txt', 'con.txt', 'CONOUT$']:
            with self.subTest(name=name):
                self.fresh()
                self.write(name + '.Z', stream)
                r = self.vostrel(windows_path(self.path(name + '.Z')), reply=b'y\n')
                self.assert_run(r, 1, stderr=question(name) + '%s: %s\n' % (name, BAD_DEVICE))
                self.assertEqual(self.files(), [name + '.Z'])

    def held(self, name, *how):
        """Starts hold_open.exe on `name` and returns it once the file is held."""
        holder = os.path.join(os.path.dirname(settings.program[-1]), 'hold_open.exe')
        h = subprocess.Popen(settings.program[:-1] + [holder, name] + list(how), cwd=self.dir,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(h.stdout.readline(), console('held\n'))
        return h

    def test_input_held_open_alone_elsewhere_names_the_sharing_violation(self):
        self.write('ab.Z', ABABABA_Z)
        h = self.held('ab.Z', 'alone')
        try:
            r = self.vostrel('ab.Z')
        finally:
            h.stdin.close()
            h.wait(timeout=60)
        self.assert_run(r, 1, stderr='ab.Z: %s\n' % SHARING_VIOLATION)
        self.assertEqual(self.files(), ['ab.Z'])

    def test_output_held_open_elsewhere_names_the_sharing_violation(self):
        # Another program holds the old file open and does not let it be
        # deleted or renamed: refused before anything is expanded, with the
        # system's text for that, and the old file as it was.
        self.write('ab.Z', self.codes(0x90, *ONE_BYTE_RUN_CODES))
        self.write('ab', b'old contents')
        h = self.held('ab')
        try:
            r = self.vostrel('ab.Z', reply=b'y\n')
        finally:
            h.stdin.close()
            h.wait(timeout=60)
        self.assert_run(r, 1, stderr=question('ab') + 'ab: %s\n' % SHARING_VIOLATION)
        self.assertEqual(self.files(), ['ab', 'ab.Z'])
        self.assertEqual(self.read('ab'), b'old contents')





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
