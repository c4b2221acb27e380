"""The Windows program only: an old file replaced in place, in a folder
closed to new files (immutable, which holds for root too). Ctrl-C: the
console runs its handler on a thread of its own while the writer goes on;
the handler stops the writer before it empties the old file, so the name
is left empty (it cannot be deleted here), never holding a piece of the
new output. A second run on the same old file is refused at once."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time
import unittest

from harness import *  # noqa: F401,F403
from output_support import COPIED_RUN_CODES, OLD
from cases_windows_console import visible

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')

FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_IMMUTABLE_FL = 0x80086601, 0x40086602, 0x10


def set_immutable(path, on):
    """Makes the folder `path` one that nobody, root included, can make a
    file in or delete one from, while the files in it may still be
    written. False where the file system or the user cannot."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        flags = struct.unpack('l', fcntl.ioctl(fd, FS_IOC_GETFLAGS, struct.pack('l', 0)))[0]
        flags = flags | FS_IMMUTABLE_FL if on else flags & ~FS_IMMUTABLE_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack('l', flags))
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


class in_a_closed_folder(cli_test):
    def start_in_a_closed_folder(self):
        """ab.Z (200 MB of output) and the old file 'ab' in the scratch
        folder, made immutable; starts the program on ab.Z at a console and
        returns it and the terminal's side."""
        self.write('ab.Z', self.codes(0x90, *COPIED_RUN_CODES))
        self.write('ab', OLD)
        if not set_immutable(self.dir, True):
            self.skipTest('no immutable folders here (a file system without them, or not root)')
        self.addCleanup(lambda d=self.dir: os.path.isdir(d) and set_immutable(d, False))
        main, child = pty.openpty()
        p = subprocess.Popen(settings.program + ['ab.Z'], cwd=self.dir, stdin=child,
                             stdout=child, stderr=child, start_new_session=True,
                             env=dict(os.environ, LC_ALL='C'))
        os.close(child)
        return p, main

    def end(self, p, main):
        """Ends the run if it still goes on, and opens the folder again."""
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(main)
        set_immutable(self.dir, False)


@windows_only
class ctrl_c_in_place(in_a_closed_folder):
    def test_ctrl_c_during_the_copy_leaves_the_old_file_empty(self):
        trials = 4
        stopped_runs = 0
        for trial in range(trials):
            with self.subTest(trial=trial):
                self.fresh()
                p, main = self.start_in_a_closed_folder()
                screen, answered, stopped = b'', False, False
                deadline = time.monotonic() + 120
                try:
                    while p.poll() is None and time.monotonic() < deadline:
                        if select.select([main], [], [], 0.01)[0]:
                            try:
                                screen += os.read(main, 65536)
                            except OSError:
                                break
                        if (not answered and b'(yorn)?' in visible(screen)
                                and not termios.tcgetattr(main)[3] & termios.ICANON):
                            os.write(main, b'y\r')
                            answered = True
                        size = os.path.getsize(self.path('ab'))
                        if not stopped and size != len(OLD) and size >= 8 << 20:
                            os.write(main, b'\x03')
                            stopped = True
                    p.wait(timeout=max(1, deadline - time.monotonic()))
                finally:
                    self.end(p, main)
                self.assertEqual(self.files(), ['ab', 'ab.Z'])
                if stopped:
                    stopped_runs += 1
                    self.assertEqual(os.path.getsize(self.path('ab')), 0)
        self.assertGreater(stopped_runs, 0, 'no run was stopped during its copy')


def written_by_group(group):
    """Bytes written so far by the processes of process group `group` (the
    program under Wine and Wine's own around it)."""
    total = 0
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            if os.getpgid(int(pid)) != group:
                continue
            with open('/proc/%s/io' % pid) as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith('wchar:'))
        except OSError:
            pass    # gone meanwhile, or not ours to read
    return total


@windows_only
class second_run_in_place(in_a_closed_folder):
    def test_second_run_on_an_old_file_written_in_place_is_refused_at_once(self):
        # The first run holds the old file open, without letting it be
        # deleted, from its question to its last byte; the second is told so.
        self.write('other/ab.Z', ABABABA_Z)
        first, main = self.start_in_a_closed_folder()
        screen, second = b'', None
        deadline = time.monotonic() + 60
        try:
            while first.poll() is None and time.monotonic() < deadline and second is None:
                if select.select([main], [], [], 0.01)[0]:
                    screen += os.read(main, 65536)
                if (b'(yorn)?' in visible(screen)
                        and not termios.tcgetattr(main)[3] & termios.ICANON):
                    os.write(main, b'y\r')
                    # Stopped while it holds the old file: once it writes its
                    # staging copy, however fast it is.
                    while written_by_group(first.pid) < 8 << 20 and first.poll() is None:
                        time.sleep(0.001)
                    os.killpg(first.pid, signal.SIGSTOP)
                    try:
                        self.assertIsNone(first.poll(), 'the first run ended too soon')
                        second = self.vostrel('other/ab.Z', reply=b'y\n')
                    finally:
                        os.killpg(first.pid, signal.SIGCONT)
            first.wait(timeout=60)
        finally:
            self.end(first, main)
        self.assertIsNotNone(second, 'no question from the first run: %r' % visible(screen))
        self.assert_run(second, 1, stderr=question('ab') + 'ab: Sharing violation\n')
        self.assertEqual(first.returncode, 0)
        self.assertEqual(os.path.getsize(self.path('ab')), 1 + sum(range(2, 20002)))
