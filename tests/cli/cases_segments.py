"""Large files in block mode are expanded on several threads at once, one
reset segment each. Whatever the input, a run on all processors must do
exactly what a run on one does (the same bytes, messages, status and files
left), and a failure in a late segment must be reported as the one-thread
run reports it, with nothing left behind."""

import errno
import os
import random
import resource
import signal
import threading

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
