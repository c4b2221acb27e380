"""What the cases of the output's making share (cases_output_whole,
cases_output_in_place, cases_output_kept): the streams, the ways the output
is made on this target, and the base class that starts a run and checks
what it left.

On Linux the output is made as a file without a name. Where the file system
makes no such files (stood for here by a preload that refuses them) it is
made under a hidden name instead: most cases run both ways."""

import os
import resource
import socket
import subprocess
import time

from harness import *  # noqa: F401,F403

# 97, then every code from 257 to the last 16-bit one: the strings grow by
# one byte per code, so a few hundred kilobytes expand to 2.1 GB.
ONE_BYTE_RUN_CODES = [97] + list(range(257, 65536))
# The same for 20000 codes: 200 MB, staged and copied in a second or so.
COPIED_RUN_CODES = [97] + list(range(257, 257 + 20000))
COPIED_RUN_SIZE = 1 + sum(range(2, 20002))

OLD = b'old contents\n'


def both(*steps):
    """One preexec that takes each given step in turn (None: no step)."""
    def run():
        for step in steps:
            if step:
                step()
    return run


def unshare_works():
    try:
        return subprocess.run(['unshare', '-rm', 'true'], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


UNSHARE = not on_windows() and unshare_works()
NO_UNSHARE = 'the system refuses a private mount namespace (unshare -rm)'


def no_unnamed_files():
    """The preload that stands for a file system without unnamed files
    (tests/cli/no_unnamed_files.cpp), built beside the test encoder; None
    where it cannot serve: on Windows, without it, or in a sanitizer build,
    whose runtime must be loaded first."""
    if on_windows() or sanitizer_build():
        return None
    path = os.path.join(os.path.dirname(settings.encoder), 'vostrel_no_unnamed_files.so')
    return path if os.path.exists(path) else None


def without_proc():
    """A command prefix that runs the program with /proc hidden (a private
    mount namespace), or None where that cannot be had. A sanitizer build
    cannot run without /proc."""
    if not UNSHARE or sanitizer_build():
        return None
    return ['unshare', '-rm', 'sh', '-c', 'mount -t tmpfs none /proc && exec "$@"', 'sh']


def ways():
    """The ways the output is made on this target: (name, command prefix).
    On Linux a file without a name, and under a hidden name where the file
    system makes no unnamed files; on Windows a hidden name."""
    if on_windows():
        return [('hidden name', [])]
    found = [('unnamed file', [])]
    preload = no_unnamed_files()
    if preload is not None:
        found.append(('hidden name', ['env', 'LD_PRELOAD=' + preload]))
    return found


class output_case(cli_test):
    def assert_untouched(self, existing, left):
        """Nothing but the input and what was there: `existing` as it was."""
        names = ['ab.Z'] + (['ab'] if existing is not None else [])
        self.assertEqual(left, sorted(names))
        if existing is not None:
            self.assertEqual(self.read('ab'), existing)

    def start(self, wrapper=(), preexec=None, input='ab.Z'):
        """Starts the program on `input`, replying y, and returns at once."""
        ours, theirs = socket.socketpair()

        def child_setup():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))   # no core file from SIGQUIT
            if preexec:
                preexec()

        p = subprocess.Popen(list(wrapper) + settings.program + [input], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=theirs, preexec_fn=child_setup)
        theirs.close()
        ours.sendall(b'y\n')
        ours.shutdown(socket.SHUT_WR)
        self.addCleanup(ours.close)
        return p

    def without_write_access(self, old_file=False):
        """Makes the scratch directory one the program cannot write to, and
        returns what the child must do to be such a user. With `old_file`,
        the directory holds that user's own writable file 'ab' (OLD)."""
        os.chmod(self.path('ab.Z'), 0o644)
        if old_file:
            self.write('ab', OLD)
            os.chmod(self.path('ab'), 0o644)
        if os.geteuid() != 0:
            os.chmod(self.dir, 0o555)
            return None
        if old_file:
            os.chown(self.path('ab'), 65534, 65534)
        os.chmod(self.dir, 0o755)   # root's, and closed to others

        def become_nobody():
            os.setgid(65534)
            os.setuid(65534)
        return become_nobody

    def wait_until_written(self, p, size):
        deadline = time.monotonic() + 60
        while written(p.pid) < size:
            self.assertIsNone(p.poll(), 'the run ended before it was stopped')
            self.assertLess(time.monotonic(), deadline, 'nothing written')
            time.sleep(0.001)



def written(pid):
    """Bytes the process has written so far, by its own count."""
    with open('/proc/%d/io' % pid) as f:
        for line in f:
            if line.startswith('wchar:'):
                return int(line.split()[1])
    return 0


def full_copy_over_another_users_file(case, close_tmp):
    """Runs `case`'s program on a megabyte of x (in/ab.Z) over the old file
    ab of user 65534, who runs it, in a 256 KiB folder that user cannot
    write to, with the temporary folder closed too when `close_tmp`. What
    the folder held afterwards is in 'after'; returns the result."""
    case.write('in/ab.Z', case.compress(b'x' * 1000000))
    case.write('in/ab', OLD)
    os.mkdir(case.path('fs'))
    os.mkdir(case.path('after'))
    script = ('mount -t tmpfs -o size=256k none fs && cp -a in/. fs/ && '
              'chown 65534:65534 fs/ab && chmod 755 fs && cd fs && ' +
              ('mount -t tmpfs -o ro none /tmp && ' if close_tmp else '') +
              'setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; status=$?; '
              'cp -a . ../after/; exit $status')
    return case.vostrel('ab.Z', reply=b'y\n', wrapper=['unshare', '-m', 'sh', '-c', script, 'sh'])
