"""The Windows program as a filter: standard output and input carry the
bytes as they are (no CR LF added, no end at a Ctrl-Z), and the progress
line shows at a console."""

import os
import pty
import re
import select
import subprocess
import time
import unittest

from harness import *  # noqa: F401,F403
from cases_filter import mixed, screen_lines

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')


@windows_only
class binary_streams(cli_test):
    def test_bytes_pass_unchanged_through_pipes_and_files(self):
        data = b'line\nend\r\nctrl-z \x1a then more\n' * 2000
        stream = self.compress(data)
        self.write('a.Z', stream)
        r = self.vostrel('-c', 'a.Z')
        self.assertEqual((r.status, r.stdout, r.stderr), (0, data, b''))
        with open(self.path('out'), 'wb') as out:
            r = self.vostrel('-c', 'a.Z', stdout=out)
        self.assertEqual((r.status, self.read('out')), (0, data))
        for through_pipe in [True, False]:
            with self.subTest(pipe=through_pipe):
                if through_pipe:
                    p = subprocess.run(settings.program + ['-'], cwd=self.dir, input=stream,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=60)
                else:
                    with open(self.path('a.Z'), 'rb') as source:
                        p = subprocess.run(settings.program + ['-c'], cwd=self.dir,
                                           stdin=source, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, data, b''))


@windows_only
class progress_at_a_console(cli_test):
    def test_drawn_and_gone(self):
        # Standard error is a terminal, so Wine makes it a console; the
        # second part of the stream comes through standard input after a
        # second and a half (Wine reads a named pipe as an empty file).
        data = mixed(8 << 20, 4)
        stream = self.compress(data)
        main, sub = pty.openpty()
        screen = b''
        try:
            with open(self.path('out'), 'wb') as out:
                p = subprocess.Popen(settings.program + ['-'], cwd=self.dir,
                                     stdin=subprocess.PIPE, stdout=out, stderr=sub,
                                     start_new_session=True)
                p.stdin.write(stream[:len(stream) // 8])
                p.stdin.flush()
                deadline = time.monotonic() + 1.5
                while time.monotonic() < deadline:
                    if select.select([main], [], [], 0.1)[0]:
                        screen += os.read(main, 65536)
                p.stdin.write(stream[len(stream) // 8:])
                p.stdin.close()
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    if select.select([main], [], [], 0.2)[0]:
                        try:
                            screen += os.read(main, 65536)
                        except OSError:
                            break
                    elif p.poll() is not None:
                        break
                status = p.wait(timeout=60)
        finally:
            os.close(main)
            os.close(sub)
        self.assertEqual(status, 0)
        self.assertEqual(self.read('out'), data)
        text = re.sub(rb'\x1b\[[0-9;?]*[a-zA-Z]', b'', screen)
        self.assertRegex(text, rb'stdin: [\d.]+ [KMG]?i?B read, [\d.]+ [KMG]?i?B written')
        # Erased at the end: Wine's console clears to the line's end.
        self.assertTrue(screen.endswith(b'\x1b[K\x1b[?25h') or
                        screen_lines(text) == [b''], screen[-200:])
