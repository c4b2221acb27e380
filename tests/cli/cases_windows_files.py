"""The Windows program only: files whose bytes a text-mode stream would
change, a forced end, and a device or a file held open at the output
name."""

import glob
import os
import signal
import socket
import subprocess
import time

from harness import *  # noqa: F401,F403
from output_support import ONE_BYTE_RUN_CODES
from windows_support import *  # noqa: F401,F403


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
