"""Faults around the expansion, made for real: the output failing part-way,
the input failing part-way, memory running out, the reply stream failing or
ending, and console handles closed or full. Cases that cases_expand,
cases_overwrite and cases_handles already hold are not repeated here."""

import errno
import fcntl
import os
import pty
import resource
import select
import signal
import socket
import struct
import subprocess
import termios
import threading
import time
import tty

from harness import *  # noqa: F401,F403


def sample(size):
    """Text that compresses well, so a small file expands to many blocks."""
    words = [b'faults ', b'never ', b'cost ', b'data\n', b'0123456789 ', b'\x00\xff']
    state, out = 1, bytearray()
    while len(out) < size:
        state = (state * 1103515245 + 12345) % (1 << 31)
        out += words[state % len(words)]
    return bytes(out[:size])


@posix_only('no file-size limit there')
class output_fails(cli_test):
    def test_file_size_limit_at_and_around_the_output_size(self):
        data = sample(3000000)
        stream = self.compress(data)
        efbig = 'big: %s\n' % reason(errno.EFBIG)
        cases = [
            # The output is written in blocks; this fails well past the first.
            ('well past the first block', 1000003, None, 1, efbig),
            ('one byte short', len(data) - 1, None, 1, efbig),
            # Exactly the output fits: nothing else is ever written to it.
            ('exactly the output', len(data), None, 0, ''),
            ('over an existing file, after y', 1000003, b'y\n', 1, question('big') + efbig),
        ]
        for what, limit, reply, status, stderr in cases:
            with self.subTest(what):
                self.write('big.Z', stream)
                if reply is not None:
                    self.write('big', b'old')
                r = self.vostrel('big.Z', reply=reply, preexec=file_size_limit(limit))
                self.assert_run(r, status, stderr=stderr,
                                stdout=finished('big') if status == 0 else None)
                self.assertEqual(self.read('big.Z'), stream)
                if status == 0:
                    self.assertEqual(self.read('big'), data)
                elif reply is not None:
                    # The old file stays whole until the new one is.
                    self.assertEqual(self.files(), ['big', 'big.Z'])
                    self.assertEqual(self.read('big'), b'old')
                else:
                    self.assertEqual(self.files(), ['big.Z'])
                self.fresh()


@posix_only('pseudo-terminals and named pipes')
class input_fails(cli_test):
    def test_terminal_hanging_up_part_way_is_a_read_error(self):
        # The compressed bytes come through a terminal whose other side goes
        # away once they have been read: the next read fails with EIO.
        stream = self.compress(sample(20000))[:3000]   # fits the terminal's buffer
        main, sub = pty.openpty()
        try:
            tty.setraw(sub)
            name = os.ttyname(sub)
            os.write(main, stream)
            self.wait_for(lambda: pending(sub) == len(stream), 'the bytes to arrive')
            p = subprocess.Popen(settings.program + [name], cwd=self.dir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL='C'))
            self.wait_for(lambda: pending(sub) == 0, 'the program to read them')
            os.close(main)
            main = None
            out, err = p.communicate(timeout=60)
        finally:
            if main is not None:
                os.close(main)
            os.close(sub)
        self.assert_run(result(out, err, p.returncode), 1,
                        stderr='%s: %s\n' % (name, reason(errno.EIO)))
        self.assertEqual(self.files(), [])   # the output, named after the terminal, is gone

    def test_input_arriving_in_pieces_through_a_pipe_is_no_error(self):
        # Reads from a pipe come back short while the writer is slow: that
        # is neither the end nor an error.
        data = sample(200000)
        stream = self.compress(data)
        os.mkfifo(self.path('pipe.Z'))

        def feed():
            with open(self.path('pipe.Z'), 'wb', buffering=0) as f:
                for i in range(0, len(stream), 997):
                    f.write(stream[i:i + 997])
                    time.sleep(0.0005)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        r = self.vostrel('pipe.Z')
        feeder.join(timeout=30)
        self.assertFalse(feeder.is_alive(), 'the program never opened the pipe')
        self.assert_run(r, 0, stdout=finished('pipe'))
        self.assertEqual(self.read('pipe'), data)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 30
        while not condition():
            self.assertLess(time.monotonic(), deadline, 'timed out waiting for ' + what)
            time.sleep(0.005)


def pending(fd):
    """Bytes waiting to be read on a terminal."""
    return struct.unpack('i', fcntl.ioctl(fd, termios.FIONREAD, b'\0\0\0\0'))[0]


@posix_only('no address-space limit there')
class memory_runs_out(cli_test):
    def run_limited(self, limit, reply):
        def preexec():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            return self.vostrel('ab.Z', reply=reply, preexec=preexec)
        except OSError:
            return None   # too little to even start the program

    def test_not_enough_memory_for_the_tables(self):
        # AddressSanitizer reserves terabytes of address space at start, so
        # an address-space limit cannot single out the program's own
        # allocations.
        if sanitizer_build():
            self.skipTest('a sanitizer build reserves address space of its own')
        page = resource.getpagesize()
        cases = [
            ('no output yet', None, '', None),
            # The tables are taken before the output is opened, so an
            # existing file agreed to be replaced is still untouched.
            ('existing output, after y', b'y\n', question('ab'), b'old'),
        ]
        for what, reply, asked, existing in cases:
            with self.subTest(what):
                def setup():
                    self.fresh()
                    self.write('ab.Z', ABABABA_Z)
                    if existing is not None:
                        self.write('ab', existing)

                def succeeds(limit):
                    setup()
                    r = self.run_limited(limit, reply)
                    return r is not None and r.status == 0

                # The least limit (in pages) under which the run succeeds.
                low, high = 1 << 20, 1 << 30
                setup()
                self.assertTrue(succeeds(high), 'fails even with 1 GiB')
                while high - low > page:
                    middle = (low + high) // 2 // page * page
                    if succeeds(middle):
                        high = middle
                    else:
                        low = middle
                # Just below it, and further down by as much as the tables
                # take, the only thing that fails is the tables' allocation.
                for below in [page, 16 * page, 64 * page]:
                    setup()
                    r = self.run_limited(high - below, reply)
                    self.assertIsNotNone(r, 'the program did not start %d bytes below' % below)
                    self.assert_run(r, 1, stderr=asked + 'Not enough memory\n')
                    self.assertEqual(self.files(), ['ab', 'ab.Z'] if existing else ['ab.Z'])
                    if existing is not None:
                        self.assertEqual(self.read('ab'), existing)


class reply_stream(cli_test):
    def setUp(self):
        super().setUp()
        self.write('ab.Z', ABABABA_Z)
        self.write('ab', b'old')

    def test_enter_alone_then_the_end_counts_as_no(self):
        # Enter alone waits for another line; the end of the stream ends it.
        r = self.vostrel('ab.Z', reply=b'\n')
        self.assert_run(r, 1, stderr=question('ab') + '\tnot overwritten\n')
        self.assertEqual(self.read('ab'), b'old')

    @posix_only('handle 2 is arranged by the console there')
    def test_reply_stream_reset_after_the_answer(self):
        # The other side closes with the question unread, so the program's
        # next read of the reply fails (ECONNRESET) and its report cannot be
        # written (EPIPE): the answer given so far stands, and no signal ends
        # the program.
        for reply, status, contents in [(b'y', 0, b'ABABABA'), (b'n', 1, b'old'),
                                        (b'', 1, b'old')]:
            with self.subTest(reply=reply):
                self.write('ab', b'old')
                ours, theirs = socket.socketpair()
                with ours:
                    p = subprocess.Popen(settings.program + ['ab.Z'], cwd=self.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=theirs, env=dict(os.environ, LC_ALL='C'))
                    theirs.close()
                    ours.sendall(reply)
                    # Wait, reading nothing, until the whole question is there.
                    asked = question('ab').encode()
                    deadline = time.monotonic() + 30
                    while ours.recv(len(asked), socket.MSG_PEEK) != asked:
                        self.assertLess(time.monotonic(), deadline, 'no question')
                        select.select([ours], [], [], 0.01)
                out = p.stdout.read()
                p.stdout.close()
                self.assertEqual((p.wait(timeout=60), out),
                                 (status, console(finished('ab') if status == 0 else BANNER)))
                self.assertEqual(self.read('ab'), contents)

    @posix_only('handle 2 is arranged by the console there')
    def test_handle_2_readable_but_not_writable(self):
        # No question can be shown, yet the reply is read as usual.
        self.write('reply.txt', b'y\n')
        with open(self.path('reply.txt'), 'rb') as reply:
            r = self.vostrel('ab.Z', stderr=reply)
        self.assertEqual((r.status, r.stdout), (0, console(finished('ab'))))
        self.assertEqual(self.read('ab'), b'ABABABA')


@posix_only('the handles are arranged by the wrapper there')
class console_handles(cli_test):
    """Standard output or error closed or full from the start, on the paths
    that cases_handles does not take: an error path, stderr full."""

    DATA = b'console text never lands in the output\n' * 3000

    def test_table(self):
        corrupt = 'data.Z: corrupt input\n'
        too_large = 'data: %s\n' % reason(errno.EFBIG)
        cases = [
            # stdout, stderr, what the input does, status, stderr if seen
            ('pipe', 'full', 'expands', 0, None),
            ('pipe', 'full', 'is corrupt', 1, None),
            ('pipe', 'full', 'needs a question', 1, None),
            ('closed', 'full', 'expands', 0, None),
            ('closed', 'pipe', 'is corrupt', 1, corrupt),
            ('full', 'pipe', 'is corrupt', 1, corrupt),
            ('full', 'pipe', 'cannot be written', 1, too_large),
            ('pipe', 'closed', 'cannot be written', 1, None),
            ('closed', 'closed', 'is corrupt', 1, None),
        ]
        for out_mode, err_mode, what, status, err_text in cases:
            with self.subTest(stdout=out_mode, stderr=err_mode, input=what):
                if what == 'is corrupt':
                    self.write('data.Z', self.codes(0x90, 65, 300))
                else:
                    self.write('data.Z', self.compress(self.DATA))
                if what == 'needs a question':
                    self.write('data', b'old')
                r = self.run_with(out_mode, err_mode,
                                  file_size_limit(4096) if what == 'cannot be written' else None)
                self.assertEqual(r.status, status)
                if out_mode == 'pipe':
                    self.assertEqual(r.stdout, console(finished('data') if status == 0 else BANNER))
                if err_mode == 'pipe':
                    self.assertEqual(r.stderr, console(err_text))
                if what == 'needs a question':
                    self.assertEqual(self.read('data'), b'old')
                elif status == 0:
                    self.assertEqual(self.read('data'), self.DATA)
                else:
                    self.assertEqual(self.files(), ['data.Z'])
                self.fresh()

    def run_with(self, out_mode, err_mode, limit):
        closed = [fd for fd, mode in [(1, out_mode), (2, err_mode)] if mode == 'closed']

        def preexec():
            if limit:
                limit()
            for fd in closed:
                os.close(fd)

        with open('/dev/full', 'wb') as full:
            def handle(mode):
                return {'pipe': subprocess.PIPE, 'closed': None, 'full': full}[mode]
            return self.vostrel('data.Z', preexec=preexec, stdout=handle(out_mode),
                                stderr=handle(err_mode))
