"""Large files in block mode are expanded on several threads at once, one
reset segment each. Whatever the input, a run on all processors must do
exactly what a run on one does (the same bytes, messages, status and files
left), and a failure in a late segment must be reported as the one-thread
run reports it, with nothing left behind."""

import concurrent.futures
import errno
import os
import random
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from harness import *  # noqa: F401,F403


def mixed_sample(size, seed):
    """Text and random bytes in turns: the encoder resets its dictionary
    where the ratio drops, so the stream has resets all through it."""
    rng = random.Random(seed)
    words = [b'segment ', b'reset ', b'dictionary ', b'worker\n', b'offset ', b'0123456789 ']
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(rng.randrange(50000, 250000))
        text = bytearray()
        while len(text) < 200000:
            text += rng.choice(words)
        out += text
    return bytes(out[:size])


def large_sample(size, seed):
    """Like mixed_sample, but made in large pieces, for hundreds of
    megabytes: mostly text, with random stretches that make the encoder
    reset."""
    rng = random.Random(seed)
    words = [b'segment ', b'reset ', b'dictionary ', b'worker\n', b'offset ', b'0123456789 ']
    text = bytearray()
    while len(text) < 1 << 20:
        text += rng.choice(words)
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(rng.randrange(20000, 80000))
        at = rng.randrange(len(text) - 600000)
        out += text[at:at + 600000]
    return bytes(out[:size])


def on_one_processor():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


@posix_only('processor affinity is set through Linux here')
class all_processors_as_one(cli_test):
    def run_both(self, name, stream, preexec=None, reply=None, existing=None):
        """The run on one processor and on all: (result, files, output)."""
        seen = []
        for one in [True, False]:
            self.fresh()
            self.write(name + '.Z', stream)
            if existing is not None:
                self.write(name, existing)

            def setup(one=one):
                if one:
                    on_one_processor()
                if preexec:
                    preexec()
            r = self.vostrel(name + '.Z', preexec=setup, reply=reply)
            files = self.files()
            output = self.read(name) if name in files else None
            seen.append((r.status, r.stdout, r.stderr, files, output))
        self.assertEqual(seen[0], seen[1])
        return seen[1]

    def test_the_same_whatever_the_input(self):
        data = mixed_sample(6 << 20, 1)
        stream = self.compress(data)
        self.assertGreater(len(stream), 1 << 20)   # large enough to be split
        late = bytearray(stream)
        for at in range(len(stream) * 9 // 10, len(stream) * 9 // 10 + 64, 8):
            late[at] ^= 0xFF
        cases = [
            # what, stream, the status and message of the one-thread run
            ('resets all through', stream, 0, ''),
            ('no resets', self.compress(data, '-N'), 0, ''),
            ('block mode off', self.compress(data, '-n'), 0, ''),
            ('12-bit codes', self.compress(data, '-b', '12'), 0, ''),
            ('corrupt late segment', bytes(late), 1, 'big.Z: corrupt input\n'),
            ('cut short in a late segment', stream[:len(stream) * 8 // 10], 0, ''),
        ]
        for what, packed, status, message in cases:
            with self.subTest(what):
                r_status, _, r_stderr, files, output = self.run_both('big', packed)
                self.assertEqual((r_status, r_stderr), (status, console(message)))
                if what in ('resets all through', 'no resets', 'block mode off', '12-bit codes'):
                    self.assertEqual(output, data)
                if status != 0:
                    self.assertEqual(files, ['big.Z'])

    def test_file_size_limit_in_a_late_segment(self):
        data = mixed_sample(6 << 20, 2)
        stream = self.compress(data)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            size = len(data) * 8 // 10
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

        for existing in [None, b'old contents']:
            with self.subTest(replacing=existing is not None):
                status, _, stderr, files, output = self.run_both(
                    'big', stream, preexec=limit, existing=existing,
                    reply=b'y\n' if existing is not None else None)
                asked = question('big') if existing is not None else ''
                self.assertEqual((status, stderr),
                                 (1, console(asked + 'big: %s\n' % reason(errno.EFBIG))))
                self.assertEqual(files, ['big', 'big.Z'] if existing else ['big.Z'])
                self.assertEqual(output, existing)


@posix_only('address-space limits and processor affinity are set through Linux here')
class memory_short_on_all_processors(cli_test):
    """Under any address-space limit a run on all processors does what a
    run on one does: it expands the file right wherever one processor can,
    and never ends by a signal. Where memory is too short for a worker's
    thread, its stack or its tables, the others take its share."""

    def run_limited(self, stream, limit, one):
        scratch = tempfile.mkdtemp(prefix='vostrel-limit-')
        try:
            with open(os.path.join(scratch, 'big.Z'), 'wb') as f:
                f.write(stream)

            def preexec():
                if one:
                    on_one_processor()
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            try:
                p = subprocess.run(settings.program + ['big.Z'], cwd=scratch,
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   preexec_fn=preexec, timeout=60,
                                   env=dict(os.environ, LC_ALL='C'))
            except OSError:
                return None   # too little to even start the program
            names = sorted(os.listdir(scratch))
            output = None
            if 'big' in names:
                with open(os.path.join(scratch, 'big'), 'rb') as f:
                    output = f.read()
            return p.returncode, p.stderr, names, output
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def test_address_space_limits_across_the_threads_needs(self):
        if sanitizer_build():
            self.skipTest('a sanitizer build reserves address space of its own')
        data = mixed_sample(3 << 20, 5)
        stream = self.compress(data)
        self.assertGreater(len(stream), 1 << 20)   # large enough to be split
        kib = 1024
        # The least limit (in 16 KiB steps) under which one processor succeeds.
        low, high = 1 << 20, 1 << 30
        self.assertEqual(self.run_limited(stream, high, True)[0], 0)
        while high - low > 16 * kib:
            middle = (low + high) // 2 // (16 * kib) * (16 * kib)
            r = self.run_limited(stream, middle, True)
            if r is not None and r[0] == 0:
                high = middle
            else:
                low = middle
        # From just below it, in steps finer than a thread's own allocations
        # while the first workers take their stacks and tables, then coarser
        # up to where every worker has them.
        limits = list(range(high - 256 * kib, high + (32 << 20), 16 * kib))
        limits += list(range(high + (32 << 20), high + (160 << 20), 256 * kib))
        # (status, standard error, files, output)
        ok_one = (0, b'', ['big', 'big.Z'], data)
        short = (1, b'Not enough memory\n', ['big.Z'], None)

        def check(limit):
            seen = self.run_limited(stream, limit, False)
            if seen is None:
                return None
            if seen[0] < 0:
                return 'ended by signal %d at %d KiB' % (-seen[0], limit // kib)
            if limit >= high:
                # One processor succeeds here; all must as well.
                return None if seen == ok_one else 'at %d KiB: %r' % (limit // kib, seen[:3])
            return None if seen in (ok_one, short) else 'at %d KiB: %r' % (limit // kib, seen[:3])

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            faults = [f for f in pool.map(check, limits) if f is not None]
        self.assertEqual(faults, [])
        # Below the least limit one processor says the memory is short, and so
        # do all of them, leaving nothing.
        below = self.run_limited(stream, high - 64 * kib, True)
        self.assertEqual(below, short)


@posix_only('SIGSTOP and SIGCONT')
class input_cut_during_the_run(cli_test):
    def test_input_cut_short_while_the_run_is_stopped(self):
        # Stopped once it has written tens of megabytes, its input cut a
        # little ahead of where the writing is (where workers have read
        # segments ahead), and let go on: the run does what one thread does
        # with the stream as far as the run read it, never writing one with
        # holes. One thread reads the cut file; several may have read a
        # little past the cut before it was made, and then give what one
        # thread makes of those bytes too. (Not always a prefix of the true
        # output: where the input ends in a group of one byte, the code read
        # from it is not the one the whole stream holds there.)
        data = large_sample(128 << 20, 6)
        stream = self.compress(data)
        for one in [True, False]:
            with self.subTest(one_processor=one):
                self.fresh()
                self.write('big.Z', stream)
                p = subprocess.Popen(settings.program + ['big.Z'], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE,
                                     preexec_fn=on_one_processor if one else None)
                written = 0
                deadline = time.monotonic() + 60
                while written < 30 << 20 and time.monotonic() < deadline and p.poll() is None:
                    written = self.written_so_far(p.pid)
                p.send_signal(signal.SIGSTOP)
                written = self.written_so_far(p.pid)
                self.assertLess(written, len(data) // 2, 'the run ended before it was stopped')
                cut = len(stream) * written // len(data) + (1 << 20)
                os.truncate(self.path('big.Z'), cut)
                p.send_signal(signal.SIGCONT)
                out, err = p.communicate(timeout=120)
                seen = (p.returncode, err, self.read('big') if 'big' in self.files() else None)
                if seen[2] is not None:
                    self.assertGreaterEqual(len(seen[2]), written)
                    self.assertLess(len(seen[2]), len(data))
                expected = self.one_thread_of(stream, cut)
                if seen != expected and not one:
                    # Read past the cut: the least longer input whose
                    # expansion is as long, then its neighbours, as a last
                    # group can give more bytes than a longer one.
                    self.assertEqual(seen[:2], (0, b''))
                    at = self.least_input_for(stream, cut, len(seen[2]))
                    for n in sorted(range(max(cut, at - 64), min(len(stream), at + 64) + 1),
                                    key=lambda n: abs(n - at)):
                        expected = self.one_thread_of(stream, n)
                        if expected == seen:
                            break
                self.assertTrue(seen == expected,
                                'not what one thread makes of the stream as far as it was read '
                                '(cut at %d of %d bytes)' % (cut, len(stream)))

    def one_thread_of(self, stream, size):
        """(status, standard error, output or None) of one thread expanding
        the first `size` bytes of `stream`, beside the run's own files."""
        self.write('one.Z', stream[:size])
        r = self.vostrel('one.Z', preexec=on_one_processor)
        output = self.read('one') if os.path.exists(self.path('one')) else None
        for name in ['one', 'one.Z']:
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        self.assertIn(r.stderr, [b'', b'one.Z: corrupt input\n'])
        return r.status, r.stderr.replace(b'one.Z', b'big.Z'), output

    def least_input_for(self, stream, cut, length):
        """The least size past `cut` such that one thread expands that many
        bytes from the start of `stream` into `length` bytes or more."""
        def reaches(size):
            status, _, output = self.one_thread_of(stream, size)
            if status != 0:   # a last code from a group of one byte was out of range
                status, _, output = self.one_thread_of(stream, size + 1)
            return status == 0 and len(output) >= length
        low, high = cut, len(stream)   # reaches(high); not reaches(low), as assumed
        while high - low > 1:
            middle = (low + high) // 2
            if reaches(middle):
                high = middle
            else:
                low = middle
        return high

    def written_so_far(self, pid):
        """Bytes in the run's output while it has no name: the largest file
        other than the input that it holds open in the scratch directory."""
        most = 0
        try:
            fds = os.listdir('/proc/%d/fd' % pid)
        except OSError:
            return most
        for fd in fds:
            try:
                target = os.readlink('/proc/%d/fd/%s' % (pid, fd))
                if target.startswith(self.dir) and not target.endswith('big.Z'):
                    most = max(most, os.stat('/proc/%d/fd/%s' % (pid, fd)).st_size)
            except OSError:
                pass
        return most


@posix_only('named pipes')
class input_through_a_pipe(cli_test):
    def test_a_pipe_is_read_once_in_order(self):
        data = mixed_sample(3 << 20, 3)
        stream = self.compress(data)
        os.mkfifo(self.path('pipe.Z'))

        def feed():
            with open(self.path('pipe.Z'), 'wb') as f:
                f.write(stream)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        r = self.vostrel('pipe.Z')
        feeder.join(timeout=30)
        self.assert_run(r, 0, stdout=finished('pipe'))
        self.assertEqual(self.read('pipe'), data)


class large_file(cli_test):
    """The same on every target: a large file comes out whole, however
    many threads made it."""

    def test_large_file_with_resets(self):
        data = mixed_sample(4 << 20, 4)
        self.write('big.Z', self.compress(data))
        self.assert_run(self.vostrel('big.Z'), 0, stdout=finished('big'))
        self.assertEqual(self.read('big'), data)
        self.assertEqual(self.files(), ['big', 'big.Z'])
