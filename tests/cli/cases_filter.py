"""As a filter: -c writes every file's bytes to standard output and makes
nothing; the file - (or -c without a file) reads standard input. Standard
output then carries the bytes alone, on every way of running."""

import errno
import os
import pty
import select
import subprocess
import time

from harness import *  # noqa: F401,F403
from cases_segments import mixed_sample as mixed


class to_standard_output(cli_test):
    def test_every_file_in_order_and_nothing_made(self):
        small, big = b'first file\n', mixed(3 << 20, 1)
        self.write('a.Z', self.compress(small))
        self.write('big.Z', self.compress(big))
        self.write('a', b'kept')         # never asked about
        for option in ['-c', '--stdout']:
            with self.subTest(option):
                r = self.vostrel(option, 'a.Z', 'big.Z', 'a.Z')
                self.assertEqual((r.status, r.stderr), (0, b''))
                self.assertEqual(r.stdout, small + big + small)
                self.assertEqual(self.files(), ['a', 'a.Z', 'big.Z'])
                self.assertEqual(self.read('a'), b'kept')

    def test_a_file_failing_midway_ends_the_run_after_its_bytes(self):
        self.write('a.Z', self.compress(b'first\n'))
        self.write('bad.Z', self.codes(0x90, 65, 66, 300))
        self.write('c.Z', self.compress(b'never\n'))
        r = self.vostrel('-c', 'a.Z', 'bad.Z', 'c.Z')
        self.assert_run(r, 1, stdout=b'first\nAB', stderr='bad.Z: corrupt input\n')
        # One that cannot be opened is no bytes midway: the run goes on.
        r = self.vostrel('-c', 'missing.Z', 'a.Z')
        self.assert_run(r, 1, stdout=b'first\n',
                        stderr='missing.Z: %s\n' % reason(errno.ENOENT))

    @posix_only('a full device')
    def test_standard_output_full_or_closed_early(self):
        data = mixed(2 << 20, 2)
        self.write('big.Z', self.compress(data))
        with open('/dev/full', 'wb') as full:
            r = self.vostrel('-c', 'big.Z', stdout=full)
        self.assertEqual((r.status, r.stderr),
                         (1, b'stdout: %s\n' % reason(errno.ENOSPC).encode()))
        # Closed: the bytes would be lost, so none is expanded.
        r = self.vostrel('-c', 'big.Z', preexec=lambda: os.close(1))
        self.assertEqual((r.status, r.stderr),
                         (1, b'stdout: %s\n' % reason(errno.EBADF).encode()))
        # A reader that has had enough: quiet, status 1, nothing left.
        p = subprocess.Popen(settings.program + ['-c', 'big.Z'], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual(p.stdout.read(10), data[:10])
        p.stdout.close()
        err = p.stderr.read()
        self.assertEqual((p.wait(timeout=60), err), (1, b''))
        self.assertEqual(self.files(), ['big.Z'])

    @posix_only('processor affinity is set through Linux here')
    def test_threads_and_one_thread_give_the_same_bytes(self):
        data = mixed(4 << 20, 3)
        self.write('big.Z', self.compress(data))
        for args in [['-c', 'big.Z'], ['-cT1', 'big.Z'], ['-c'], ['-']]:
            with self.subTest(args):
                with open(self.path('big.Z'), 'rb') as source:
                    p = subprocess.run(settings.program + args, cwd=self.dir, stdin=source,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stderr), (0, b''))
                self.assertEqual(p.stdout, data)


class from_standard_input(cli_test):
    def run_fed(self, args, data, through_pipe):
        """Runs the program with `data` on standard input, from a pipe or
        from a regular file."""
        if through_pipe:
            p = subprocess.run(settings.program + args, cwd=self.dir, input=data,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        else:
            path = self.write('in.bin', data)
            with open(path, 'rb') as source:
                p = subprocess.run(settings.program + args, cwd=self.dir, stdin=source,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            os.remove(path)
        return result(p.stdout, p.stderr, p.returncode)

    def test_dash_and_c_without_a_file(self):
        data = b'from standard input\n' * 1000
        stream = self.compress(data)
        for through_pipe in [True, False]:
            for args in [['-'], ['-c'], ['-c', '-'], ['-q', '--', '-']]:
                with self.subTest(args=args, pipe=through_pipe):
                    r = self.run_fed(args, stream, through_pipe)
                    self.assertEqual((r.status, r.stdout, r.stderr), (0, data, b''))
                    self.assertEqual(self.files(), [])

    def test_test_and_listing_of_standard_input(self):
        stream = self.compress(b'x' * 5000)
        for through_pipe in [True, False]:
            with self.subTest(pipe=through_pipe):
                self.assert_run(self.run_fed(['-t', '-'], stream, through_pipe), 0)
                self.assert_run(self.run_fed(['-t', '-'], self.codes(0x90, 65, 300),
                                             through_pipe), 1,
                                stderr='stdin: corrupt input\n')
                self.assert_run(self.run_fed(['-'], b'plain', through_pipe), 1, stdout=b'',
                                stderr='stdin: not in compressed format\n')
        rule = 'Date       Time           Size Name\n' + '=' * 63 + '\n'
        self.assert_run(self.run_fed(['l', '-'], stream, True), 0,
                        stdout=BANNER + rule + ' ' * 31 + '-\n' + '-' * 63 + '\n')

    def test_standard_input_among_files_sends_every_file_to_standard_output(self):
        self.write('a.Z', self.compress(b'named '))
        r = self.run_fed(['a.Z', '-'], self.compress(b'piped'), True)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b'named piped', b''))
        self.assertEqual(self.files(), ['a.Z'])


@posix_only('pseudo-terminals')
class terminals(cli_test):
    def test_a_terminal_is_refused_as_input_and_as_output_unless_forced(self):
        self.write('a.Z', self.compress(b'to the screen\n'))
        main, sub = pty.openpty()
        try:
            # Compressed bytes are never read from a terminal.
            p = subprocess.run(settings.program + ['-c'], cwd=self.dir, stdin=sub,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            self.assert_run(result(p.stdout, p.stderr, p.returncode), 1, stdout=b'',
                            stderr='vostrel: compressed data is not read from a terminal '
                            '(name a file, or pipe the data in)\n')
            # Nor are expanded bytes written to one, unless forced.
            p = subprocess.run(settings.program + ['-c', 'a.Z'], cwd=self.dir,
                               stdin=subprocess.DEVNULL, stdout=sub, stderr=subprocess.PIPE,
                               timeout=60)
            self.assertEqual((p.returncode, p.stderr),
                             (1, b'vostrel: expanded data is not written to a terminal '
                              b'(redirect it, or give -f)\n'))
            p = subprocess.run(settings.program + ['-cf', 'a.Z'], cwd=self.dir,
                               stdin=subprocess.DEVNULL, stdout=sub, stderr=subprocess.PIPE,
                               timeout=60)
            self.assertEqual((p.returncode, p.stderr), (0, b''))
            self.assertEqual(os.read(main, 100).replace(b'\r\n', b'\n'), b'to the screen\n')
        finally:
            os.close(main)
            os.close(sub)


def screen_lines(screen):
    """What a terminal shows after `screen`: each carriage return goes back
    to the line's start and what follows overwrites it."""
    lines = []
    for raw in screen.replace(b'\r\n', b'\n').split(b'\n'):
        line = bytearray()
        at = 0
        for piece in raw.split(b'\r'):
            line[at:at + len(piece)] = piece
            at = 0
        lines.append(bytes(line).rstrip(b' '))
    return lines


@posix_only('pseudo-terminals')
class progress(cli_test):
    def slow_run(self, stderr_to_terminal, *options):
        """Expands a stream whose second half arrives after 1.5 seconds,
        through a named pipe, with standard output and error at a terminal
        or standard error to a pipe. Returns (status, terminal bytes, stderr
        bytes from the pipe)."""
        data = mixed(8 << 20, 4)
        stream = self.compress(data)
        os.mkfifo(self.path('slow.Z'))
        main, sub = pty.openpty()
        try:
            p = subprocess.Popen(settings.program + list(options) + ['slow.Z'], cwd=self.dir,
                                 stdin=subprocess.DEVNULL, stdout=sub,
                                 stderr=sub if stderr_to_terminal else subprocess.PIPE)
            with open(self.path('slow.Z'), 'wb', buffering=0) as feed:
                feed.write(stream[:len(stream) // 8])
                time.sleep(1.5)
                feed.write(stream[len(stream) // 8:])
            err = b'' if stderr_to_terminal else p.stderr.read()
            status = p.wait(timeout=60)
            screen = b''
            while select.select([main], [], [], 0.2)[0]:
                chunk = os.read(main, 65536)
                if not chunk:
                    break
                screen += chunk
        finally:
            os.close(main)
            os.close(sub)
        self.assertEqual(self.read('slow'), data)
        return status, screen, err

    def test_drawn_at_a_terminal_and_gone_at_the_end(self):
        status, screen, _ = self.slow_run(True)
        self.assertEqual(status, 0)
        self.assertRegex(screen, rb'\rslow\.Z: [\d.]+ [KMG]?i?B read, [\d.]+ [KMG]?i?B written, '
                         rb'[\d.]+ [KMG]?i?B/s')
        self.assertEqual(screen_lines(screen),
                         [BANNER.encode().rstrip(b'\n'), b'finished decompressing slow', b''])

    def test_quiet_draws_nothing(self):
        status, screen, _ = self.slow_run(True, '-q')
        self.assertEqual((status, screen), (0, b''))

    def test_never_drawn_into_a_pipe(self):
        status, screen, err = self.slow_run(False)
        self.assertEqual((status, err), (0, b''))
        self.assertNotIn(b'read,', screen)
