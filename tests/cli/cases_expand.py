"""Expansion: round trips, hand-laid streams, corrupt streams, write failures."""

import errno
import os
import random
import resource
import signal
import subprocess

from harness import *  # noqa: F401,F403


def text_sample():
    words = [b'alpha', b'beta', b'gamma', b'delta', b'\r\n', b'\x1a', b'\n', b' ']
    rng = random.Random(7)
    return b''.join(rng.choice(words) for _ in range(60000))


class round_trip(cli_test):
    def test_encoder_settings_round_trip(self):
        rng = random.Random(1)
        data = text_sample() + bytes(rng.randrange(256) for _ in range(30000)) + b'z' * 70000
        settings_table = [[], ['-b', '9'], ['-b', '12'], ['-n'], ['-N'], ['-b', '10', '-n']]
        for options in settings_table:
            with self.subTest(options=options):
                self.write('data.bin.Z', self.compress(data, *options))
                self.assert_run(self.vostrel('data.bin.Z'), 0, stdout=finished('data.bin'))
                self.assertEqual(self.read('data.bin'), data)
                self.assertEqual(self.files(), ['data.bin', 'data.bin.Z'])
                self.fresh()

    def test_worked_example(self):
        self.write('ab.Z', ABABABA_Z)
        self.assert_run(self.vostrel('ab.Z'), 0, stdout=finished('ab'))
        self.assertEqual(self.read('ab'), b'ABABABA')

    def test_completion_message_never_lands_in_the_output(self):
        data = b'payload\n' * 1000
        self.write('p.Z', self.compress(data))
        r = self.vostrel('p.Z', stdout=subprocess.DEVNULL)
        self.assertEqual(r.status, 0)
        self.assertEqual(self.read('p'), data)


class hand_laid(cli_test):
    """The engine's tests cover every legal oddity and corrupt stream; these
    check that the program writes the result, or reports and cleans up."""

    def test_one_byte_final_group_takes_a_stale_bit(self):
        # The group before the lone byte 01 begins with 257, whose bit 8 stays
        # behind in the group buffer: the lone byte reads as 257 ("AB").
        self.write('s.Z', self.codes(0x90, 65, 66, 67, 68, 69, 70, 71, 72, 257,
                                     *([66] * 7), 'raw:01'))
        self.assert_run(self.vostrel('s.Z'), 0, stdout=finished('s'))
        self.assertEqual(self.read('s'), b'ABCDEFGH' + b'AB' + b'B' * 7 + b'AB')


class corrupt(cli_test):
    def test_corrupt_streams_are_reported_and_the_output_deleted(self):
        cases = [
            ('first code 256 in block mode', 0x90, [256]),
            ('code beyond next free code', 0x90, [65, 66, 259]),
            # 257 is made before the reset; after it, 256 takes 257 as its
            # prefix and the next 257 takes 256: a loop the walk must leave.
            ('looping prefix chain', 0x90, [65, 257, 256, 256, 257, 257]),
        ]
        for what, flags, codes in cases:
            with self.subTest(what):
                self.write('bad.Z', self.codes(flags, *codes))
                self.assert_run(self.vostrel('bad.Z'), 1, stderr='bad.Z: corrupt input\n')
                self.assertEqual(self.files(), ['bad.Z'])
                self.fresh()

    def test_truncated_stream_is_a_success(self):
        data = text_sample()
        stream = self.compress(data)
        self.write('t.Z', stream[:len(stream) // 2])
        self.assert_run(self.vostrel('t.Z'), 0, stdout=finished('t'))
        self.assertTrue(data.startswith(self.read('t')))


class write_failure(cli_test):
    @posix_only('no file-size limit there')
    def test_file_size_limit(self):
        data = text_sample()
        self.write('big.Z', self.compress(data))

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        self.assert_run(self.vostrel('big.Z', preexec=limit), 1,
                        stderr='big: %s\n' % reason(errno.EFBIG))
        self.assertEqual(self.files(), ['big.Z'])
