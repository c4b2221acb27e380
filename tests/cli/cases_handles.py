"""Console handles closed or full at start: the expansion is unchanged and
no console text ever lands in the output file."""

import os
import subprocess

from harness import *  # noqa: F401,F403

DATA = b'console handles must never become the output\n' * 2000


@posix_only('the handles are arranged by the wrapper there')
class closed_handles(cli_test):
    def run_with(self, closed, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
        def close():
            for fd in closed:
                os.close(fd)
        return self.vostrel('data.Z', preexec=close, stdout=stdout, stderr=stderr)

    def test_closed_or_full_console(self):
        cases = [
            ('stdout closed', [1], {}),
            ('stderr closed', [2], {}),
            ('both closed', [1, 2], {}),
            ('stdin closed too', [0, 1, 2], {}),
        ]
        for what, closed, _ in cases:
            with self.subTest(what):
                self.write('data.Z', self.compress(DATA))
                r = self.run_with(closed,
                                  stdout=None if 1 in closed else subprocess.PIPE,
                                  stderr=None if 2 in closed else subprocess.PIPE)
                self.assertEqual(r.status, 0)
                self.assertEqual(self.read('data'), DATA)
                self.assertEqual(self.files(), ['data', 'data.Z'])
                self.fresh()

    def test_stdout_full(self):
        self.write('data.Z', self.compress(DATA))
        with open('/dev/full', 'wb') as full:
            r = self.vostrel('data.Z', stdout=full)
        self.assertEqual((r.status, r.stderr), (0, b''))
        self.assertEqual(self.read('data'), DATA)

    def test_closed_stderr_with_a_question_refuses(self):
        # Handle 2 is reopened on the null device: the reply stream is empty.
        self.write('data.Z', self.compress(DATA))
        self.write('data', b'old')
        r = self.run_with([2], stderr=None)
        self.assertEqual(r.status, 1)
        self.assertEqual(self.read('data'), b'old')

    def test_corrupt_input_with_closed_stderr_still_fails(self):
        self.write('data.Z', self.codes(0x90, 65, 300))
        r = self.run_with([2], stderr=None)
        self.assertEqual(r.status, 1)
        self.assertEqual(self.files(), ['data.Z'])
