"""A signal to end the run, sent to one thread of it: a worker, or the one
writing the output. In the last-resort kind the old file is being written
over, and a signal must leave it empty (its name cannot be removed here),
never a piece of the new output, whichever thread the handler runs on and
however many processors the run has."""

import ctypes
import os
import signal
import socket
import subprocess
import time

from harness import *  # noqa: F401,F403
from cases_output_private import AS_NOBODY, NOWHERE_TO_STAGE, as_another_user
from output_support import OLD
from cases_segments import large_sample

# Trials per thread and processor count: without the write gate a handler
# on a worker left a piece most of the time, not every time. A sanitizer's
# build expands several times slower, so fewer trials of a smaller output
# give it as long a write to be signalled in.
SLOW = sanitizer_build()
TRIALS = 3 if SLOW else 6
OUTPUT_SIZE = (100 if SLOW else 400) << 20

libc = ctypes.CDLL(None, use_errno=True)
SYS_TGKILL = {'x86_64': 234, 'aarch64': 131}.get(os.uname().machine)


def tgkill(pid, tid, number):
    if libc.syscall(SYS_TGKILL, pid, tid, number) != 0:
        raise OSError(ctypes.get_errno(), 'tgkill')


def written_by_thread(pid):
    """{thread id: bytes written so far} for each thread of `pid`."""
    found = {}
    for tid in os.listdir('/proc/%d/task' % pid):
        try:
            with open('/proc/%d/task/%s/io' % (pid, tid)) as f:
                for line in f:
                    if line.startswith('wchar:'):
                        found[int(tid)] = int(line.split()[1])
        except OSError:
            pass    # the thread ended meanwhile
    return found


class signal_to_one_thread(as_another_user):
    def setUp(self):
        super().setUp()
        if SYS_TGKILL is None:
            self.skipTest('tgkill is called by number, known here for x86_64 and aarch64')

    @classmethod
    def setUpClass(cls):
        cls.stream = None

    def big_stream(self):
        # Over 1 MiB of input with resets all through it, so that the run
        # takes several threads where it may, and hundreds of megabytes of
        # output.
        if type(self).stream is None:
            type(self).stream = self.compress(large_sample(OUTPUT_SIZE, 32))
        return type(self).stream

    def processors(self):
        every = sorted(os.sched_getaffinity(0))
        return [('1 CPU', every[:1]), ('2 CPUs', every[:2]), ('all CPUs', every)]

    def trial(self, cpus, target):
        """One run, signalled once it is writing over the old file: the
        thread signalled, or None when the run ended before one was."""
        self.fresh()
        self.closed_directory(self.big_stream())
        ours, theirs = socket.socketpair()
        p = subprocess.Popen(NOWHERE_TO_STAGE + AS_NOBODY + settings.program + ['ab.Z'],
                             cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=theirs, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        theirs.close()
        ours.sendall(b'y\n')
        ours.shutdown(socket.SHUT_WR)
        self.addCleanup(ours.close)
        sent = None
        try:
            deadline = time.monotonic() + 60
            # Nothing is written until the old file is written over: the
            # first pass goes nowhere.
            while sent is None and p.poll() is None and time.monotonic() < deadline:
                counts = written_by_thread(p.pid)
                if counts and max(counts.values()) > 16 << 20:
                    writer = max(counts, key=counts.get)
                    others = [t for t in counts if t != writer]
                    if target == 'writer':
                        sent = writer
                    elif others:
                        sent = others[-1]
                    else:
                        sent = 'no worker'
                        break
                    tgkill(p.pid, sent, signal.SIGTERM)
                time.sleep(0.0002)
            status = p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        if sent not in (None, 'no worker'):
            self.assertEqual(status, -signal.SIGTERM)
        return sent

    def signalled_runs(self, cpus, target):
        """Runs TRIALS trials; the count signalled while writing, each of
        which left the old file empty. None where the run takes no worker."""
        signalled = 0
        for _ in range(TRIALS):
            sent = self.trial(cpus, target)
            if sent == 'no worker':
                return None
            if sent is None:
                continue
            signalled += 1
            self.assertEqual(self.files(), ['ab', 'ab.Z'])
            self.assertEqual(os.stat(self.path('ab')).st_size, 0)
        return signalled

    def test_signal_to_the_writing_thread(self):
        for cpu_name, cpus in self.processors():
            with self.subTest(cpus=cpu_name):
                self.assertGreater(self.signalled_runs(cpus, 'writer'), 0,
                                   'no run was signalled while writing')

    def test_signal_to_a_worker_thread(self):
        # The plan may take one thread on two processors: those runs have
        # no worker to signal.
        tried = []
        for cpu_name, cpus in self.processors()[1:]:
            with self.subTest(cpus=cpu_name):
                signalled = self.signalled_runs(cpus, 'worker')
                if signalled is not None:
                    tried.append(cpu_name)
                    self.assertGreater(signalled, 0, 'no run was signalled while writing')
        if not tried:
            self.skipTest('the run takes one thread on every processor count here')
