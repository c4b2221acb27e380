"""The output appears under its name whole or not at all. A run that fails,
is interrupted or is killed leaves the directory as it was (hidden names
included); what stands under the output name is replaced, never written
through; the output is readable by no more people than the input.

On Linux the output is made as a file without a name. Where the file system
makes no such files (stood for here by a preload that refuses them) it is
made under a hidden name instead: most cases run both ways."""

import ctypes
import errno
import os
import random
import resource
import signal
import socket
import stat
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


class failures(output_case):
    """Each failure, for a new name and over a file the user agreed to
    replace: the message of a failed run, and nothing changed."""

    def test_failures_leave_the_directory_as_it_was(self):
        data = b'whole or not at all\n' * 100000
        efbig = 'ab: %s\n' % reason(errno.EFBIG)

        limit = file_size_limit(65536)
        cases = [
            # what, input, preexec, message
            ('corrupt input', self.codes(0x90, 65, 66, 300), None, 'ab.Z: corrupt input\n'),
            ('file-size limit', self.compress(data), limit, efbig),
        ]
        for way, wrapper in ways():
            for what, stream, preexec, message in cases:
                if preexec is not None and on_windows():
                    continue
                for existing in [None, b'old contents']:
                    with self.subTest(way=way, failure=what, replacing=existing is not None):
                        self.fresh()
                        self.write('ab.Z', stream)
                        if existing is not None:
                            self.write('ab', existing)
                        reply = b'y\n' if existing is not None else None
                        r = self.vostrel('ab.Z', reply=reply, preexec=preexec, wrapper=wrapper)
                        asked = question('ab') if existing is not None else ''
                        self.assert_run(r, 1, stderr=asked + message)
                        self.assert_untouched(existing, self.files())

    @posix_only('no private mount namespaces there')
    def test_full_file_system(self):
        if not UNSHARE:
            self.skipTest(NO_UNSHARE)
        stream = self.compress(b'x' * 5000000)     # a few kilobytes
        enospc = 'ab: %s\n' % reason(errno.ENOSPC)
        for hidden in [False] + ([True] if no_unnamed_files() else []):
            for existing in [None, b'old contents']:
                with self.subTest(hidden_name=hidden, replacing=existing is not None):
                    self.fresh()
                    self.write('in/ab.Z', stream)
                    if existing is not None:
                        self.write('in/ab', existing)
                    r = self.run_on_small_file_system(hidden, existing is not None)
                    asked = question('ab') if existing is not None else ''
                    self.assert_run(r, 1, stderr=asked + enospc)
                    self.assertEqual(sorted(os.listdir(self.path('after'))),
                                     sorted(os.listdir(self.path('in'))))
                    if existing is not None:
                        self.assertEqual(self.read('after/ab'), existing)
                    # Nothing written or set aside is held once the run ends.
                    free_before, free_after, _ = self.small_file_system_report()
                    self.assertEqual(free_after, free_before)

    @posix_only('no private mount namespaces there')
    def test_room_for_the_output_not_for_the_storage_set_aside(self):
        """Storage is set aside 8-16 MiB ahead of the writes: on a file
        system that holds the output but not that much more, the system
        refuses it (at once on 256 KiB; part-way on 24 MiB, once the first
        step is taken), and the writes go on without."""
        if not UNSHARE:
            self.skipTest(NO_UNSHARE)
        # A period that is no whole number of pages, so a page out of place shows.
        period = bytes((i * 7 + i // 13) & 0xFF for i in range(4099))
        for size, room in [(200000, '256k'), (20 << 20, '24m')]:
            data = (period * (size // len(period) + 1))[:size]
            stream = self.compress(data)
            for hidden in [False] + ([True] if no_unnamed_files() else []):
                with self.subTest(size=size, hidden_name=hidden):
                    self.fresh()
                    self.write('in/ab.Z', stream)
                    r = self.run_on_small_file_system(hidden, False, room)
                    self.assert_run(r, 0, stdout=finished('ab'))
                    self.assertEqual(self.read('after/ab'), data)
                    _, _, blocks = self.small_file_system_report()
                    # What was set aside past the end was given back.
                    self.assertLessEqual(blocks * 512, size + 4096)

    @posix_only('no file-size limit there')
    def test_file_size_limit_above_the_output_below_the_storage_set_aside(self):
        """Storage set aside past a file-size limit fails no run that stays
        under it, and none of it is left."""
        period = bytes((i * 5 + i // 11) & 0xFF for i in range(4099))
        size = 5 << 20
        data = (period * (size // len(period) + 1))[:size]
        self.write('ab.Z', self.compress(data))
        r = self.vostrel('ab.Z', preexec=file_size_limit(size + (1 << 20)))
        self.assert_run(r, 0, stdout=finished('ab'))
        self.assertEqual(self.read('ab'), data)
        self.assertLessEqual(os.stat(self.path('ab')).st_blocks * 512, size + 4096)

    def run_on_small_file_system(self, hidden, reply, room='256k'):
        """Runs the program on a file system of `room` bytes that holds a
        copy of in/, and copies what it left there to after/; with `hidden`,
        under a hidden name. small_file_system_report tells what the file
        system said."""
        os.mkdir(self.path('fs'))
        os.mkdir(self.path('after'))
        preload = ('env LD_PRELOAD=%s ' % no_unnamed_files()) if hidden else ''
        script = ('mount -t tmpfs -o size=%s none fs && cp -a in/. fs/ && cd fs && '
                  'free=$(stat -f -c %%f .) && '
                  '%s"$@"; status=$?; '
                  'echo $free $(stat -f -c %%f .) $(stat -c %%b ab 2>/dev/null || echo -1) '
                  '> ../report; cp -a . ../after/; exit $status' % (room, preload))
        r = self.vostrel('ab.Z', reply=b'y\n' if reply else None,
                         wrapper=['unshare', '-rm', 'sh', '-c', script, 'sh'])
        return r

    def small_file_system_report(self):
        """The small file system's free blocks before and after the run, and
        the blocks of the output there (-1 where there is none)."""
        return [int(n) for n in self.read('report').split()]


@posix_only('signals are POSIX; the console events are not sent from Linux')
class signals(output_case):
    """Stopped mid-run, once tens of megabytes are written: the process ends
    as the signal ends it, and leaves what was there."""

    def begin(self, wrapper, replacing, preexec=None):
        self.write('ab.Z', self.codes(0x90, *ONE_BYTE_RUN_CODES))
        if replacing:
            self.write('ab', b'old contents')
        return self.start(wrapper, preexec)

    def test_signal_mid_run(self):
        for way, wrapper in ways():
            kinds = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                     signal.SIGABRT, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2,
                     signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU]
            if not wrapper:
                # A hidden name cannot outlive what cannot be caught; a file
                # without a name can.
                kinds.append(signal.SIGKILL)
            for number in kinds:
                for replacing in [False, True]:
                    with self.subTest(way=way, signal=number.name, replacing=replacing):
                        self.fresh()
                        p = self.begin(wrapper, replacing)
                        self.wait_until_written(p, 32 << 20)
                        p.send_signal(number)
                        self.assertEqual(p.wait(timeout=60), -number)
                        self.assert_untouched(b'old contents' if replacing else None,
                                              self.files())

    def test_ignored_signal_stays_ignored(self):
        def ignore_term():
            signal.signal(signal.SIGTERM, signal.SIG_IGN)

        p = self.begin([], False, preexec=ignore_term)
        self.wait_until_written(p, 8 << 20)
        p.send_signal(signal.SIGTERM)
        # It goes on writing, and only a signal it does not ignore stops it.
        after = written(p.pid)
        self.wait_until_written(p, after + (8 << 20))
        p.kill()
        self.assertEqual(p.wait(timeout=60), -signal.SIGKILL)
        self.assert_untouched(None, self.files())


def written(pid):
    """Bytes the process has written so far, by its own count."""
    with open('/proc/%d/io' % pid) as f:
        for line in f:
            if line.startswith('wchar:'):
                return int(line.split()[1])
    return 0


@posix_only('symbolic links, pipes and devices')
class what_stands_at_the_name(output_case):
    """Whatever stands under the output name is replaced by the new file
    after a y, and nothing it leads to is touched."""

    def test_replaced_not_written_through(self):
        def link_elsewhere():
            self.write('elsewhere/file', b'elsewhere')
            os.symlink(self.path('elsewhere/file'), self.path('ab'))

        def hard_link():
            self.write('other', b'old contents')
            os.link(self.path('other'), self.path('ab'))

        cases = [
            # what, arrange, the other names and what they hold afterwards
            ('link to a file elsewhere', link_elsewhere,
             {'elsewhere/file': b'elsewhere'}),
            ('dangling link', lambda: os.symlink('target', self.path('ab')), {}),
            ('link to /dev/full', lambda: os.symlink('/dev/full', self.path('ab')), {}),
            ('named pipe', lambda: os.mkfifo(self.path('ab')), {}),
            ('hard link', hard_link, {'other': b'old contents'}),
        ]
        for way, wrapper in ways():
            for what, arrange, others in cases:
                with self.subTest(way=way, what=what):
                    self.fresh()
                    self.write('ab.Z', ABABABA_Z)
                    arrange()
                    r = self.vostrel('ab.Z', reply=b'y\n', wrapper=wrapper, timeout=20)
                    self.assert_run(r, 0, stdout=finished('ab'), stderr=question('ab'))
                    self.assertTrue(stat.S_ISREG(os.lstat(self.path('ab')).st_mode))
                    self.assertEqual(self.read('ab'), b'ABABABA')
                    for name, contents in others.items():
                        self.assertEqual(self.read(name), contents)
                    expected = {'ab', 'ab.Z'} | {n.split('/')[0] for n in others}
                    self.assertEqual(set(self.files()), expected)


@posix_only('permission bits are POSIX')
class permissions(output_case):
    def test_output_mode_follows_the_input_less_the_umask(self):
        cases = [
            # input mode, umask, output mode
            (0o600, 0o022, 0o600),
            (0o640, 0o022, 0o640),
            (0o664, 0o022, 0o644),
            (0o664, 0o077, 0o600),
            (0o4755, 0o022, 0o755),      # no set-ID bit is passed on
        ]
        for way, wrapper in ways():
            for mode, mask, expected in cases:
                for existing in [None, b'old']:
                    with self.subTest(way=way, mode=oct(mode), umask=oct(mask),
                                      replacing=existing is not None):
                        self.fresh()
                        self.write('ab.Z', ABABABA_Z)
                        os.chmod(self.path('ab.Z'), mode)
                        if existing is not None:
                            self.write('ab', existing)
                            os.chmod(self.path('ab'), 0o666)
                        r = self.vostrel('ab.Z', preexec=lambda: os.umask(mask),
                                         reply=b'y\n' if existing is not None else None,
                                         wrapper=wrapper)
                        self.assertEqual(r.status, 0, r)
                        self.assertEqual(stat.S_IMODE(os.stat(self.path('ab')).st_mode),
                                         expected)


@posix_only('directory permissions are POSIX')
class directory_not_writable(output_case):
    """Where no file can be made beside the output but the output itself may
    be written, it is replaced in place, as the only way left: the output is
    made in a private file in the system's temporary directory and copied
    over the old file once whole, so a failure before that copy leaves the
    old file as it was."""

    def assert_replaced(self, r, status, message, contents):
        """The run after the question, and the old file 'ab' holding
        `contents` beside the input, nothing else."""
        self.assert_run(r, status, stderr=question('ab') + message,
                        stdout=finished('ab') if status == 0 else None)
        self.assertEqual(self.files(), ['ab', 'ab.Z'])
        self.assertEqual(self.read('ab'), contents)

    def test_existing_file_replaced_in_place(self):
        big = bytes(random.Random(7).getrandbits(8) for _ in range(1200000))
        cases = [
            # what, input, preexec, status, message after the question, contents
            ('expands', ABABABA_Z, None, 0, '', b'ABABABA'),
            # Over 1 MiB of input, so expanded on several threads where there are.
            ('expands, large', self.compress(big), None, 0, '', big),
            ('corrupt input', self.codes(0x90, 65, 300), None, 1, 'ab.Z: corrupt input\n',
             OLD),
            ('file-size limit', self.compress(b'limit ' * 100000), file_size_limit(65536), 1,
             'ab: %s\n' % reason(errno.EFBIG), OLD),
        ]
        for what, stream, limit, status, message, contents in cases:
            with self.subTest(what):
                self.fresh()
                self.write('ab.Z', stream)
                become = self.without_write_access(old_file=True)
                r = self.vostrel('ab.Z', reply=b'y\n', preexec=both(become, limit))
                os.chmod(self.dir, 0o700)
                self.assert_replaced(r, status, message, contents)

    def test_interrupted_mid_run_leaves_the_old_file(self):
        self.write('ab.Z', self.codes(0x90, *ONE_BYTE_RUN_CODES))
        p = self.start(preexec=self.without_write_access(old_file=True))
        self.wait_until_written(p, 32 << 20)
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(timeout=60), -signal.SIGINT)
        self.assertEqual(self.files(), ['ab', 'ab.Z'])
        self.assertEqual(self.read('ab'), OLD)

    def wait_for_the_copy(self, p, size=0):
        """Waits until the staged output is being copied over the old file
        'ab' and holds `size` bytes, and returns its status then."""
        deadline = time.monotonic() + 60
        while True:
            st = os.stat(self.path('ab'))
            if st.st_size != len(OLD) and st.st_size >= size:
                return st
            self.assertIsNone(p.poll(), 'the run ended before its copy was seen')
            self.assertLess(time.monotonic(), deadline, 'no copy began')
            time.sleep(0.0005)

    def test_signal_mid_copy_leaves_the_old_file_empty(self):
        # Once the copy has begun, the old contents are gone: a signal then
        # leaves the name empty (it cannot be removed here), never part of
        # the new output.
        for number in [signal.SIGINT, signal.SIGUSR1, signal.SIGALRM]:
            with self.subTest(signal=number.name):
                self.fresh()
                self.write('ab.Z', self.codes(0x90, *COPIED_RUN_CODES))
                p = self.start(preexec=self.without_write_access(old_file=True))
                self.wait_for_the_copy(p, 8 << 20)
                p.send_signal(number)
                self.assertEqual(p.wait(timeout=60), -number)
                self.assertEqual(self.files(), ['ab', 'ab.Z'])
                self.assertEqual(self.read('ab'), b'')

    def test_private_input_narrows_the_old_file_before_the_copy(self):
        # A private input's bytes never stand in the old file while others
        # may still open it to read: its mode is narrowed first.
        self.write('ab.Z', self.codes(0x90, *COPIED_RUN_CODES))
        become = self.without_write_access(old_file=True)
        os.chmod(self.path('ab'), 0o666)
        os.chmod(self.path('ab.Z'), 0o600)
        if become is not None:
            os.chown(self.path('ab.Z'), 65534, 65534)
        p = self.start(preexec=both(become, lambda: os.umask(0o022)))
        seen = self.wait_for_the_copy(p)
        if become is not None:
            # A third user, trying to read the old file during the copy.
            other = subprocess.run(['setpriv', '--reuid=65533', '--regid=65533',
                                    '--clear-groups', 'head', '-c', '1', self.path('ab')],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.assertIsNone(p.poll(), 'the copy ended before the third user tried')
            self.assertEqual((other.returncode, other.stdout), (1, b''))
        self.assertEqual(p.wait(timeout=60), 0)
        os.chmod(self.dir, 0o700)
        self.assertEqual(stat.S_IMODE(seen.st_mode), 0o600)
        self.assertEqual(os.stat(self.path('ab')).st_size, COPIED_RUN_SIZE)

    def test_old_file_of_another_user_that_shows_more_is_refused(self):
        # Where the old file is another user's and lets others read what
        # the output would not, its mode cannot be narrowed: the run is
        # refused before anything is written. One that shows no more is
        # replaced.
        if os.geteuid() != 0:
            self.skipTest("another user's file needs root")
        cases = [
            # input mode, status, message after the question, contents
            (0o600, 1, 'ab: %s\n' % reason(errno.EPERM), OLD),
            (0o644, 0, '', b'ABABABA'),
        ]
        for mode, status, message, contents in cases:
            with self.subTest(mode=oct(mode)):
                self.fresh()
                self.write('ab.Z', ABABABA_Z)
                become = self.without_write_access(old_file=True)
                os.chown(self.path('ab'), 0, 0)
                os.chmod(self.path('ab'), 0o666)
                os.chown(self.path('ab.Z'), 65534, 65534)
                os.chmod(self.path('ab.Z'), mode)
                r = self.vostrel('ab.Z', reply=b'y\n', preexec=become)
                self.assert_replaced(r, status, message, contents)

    def test_second_run_on_the_same_old_file_waits(self):
        # Two runs replacing one old file in place: the second waits for
        # the first, even while the first is stopped, and then replaces its
        # output whole.
        self.write('ab.Z', self.codes(0x90, *COPIED_RUN_CODES))
        self.write('other/ab.Z', ABABABA_Z)
        become = self.without_write_access(old_file=True)
        os.chmod(self.path('other/ab.Z'), 0o644)
        first = self.start(preexec=become)
        self.wait_until_written(first, 8 << 20)
        first.send_signal(signal.SIGSTOP)
        second = self.start(preexec=become, input='other/ab.Z')
        try:
            time.sleep(1.5)
            self.assertIsNone(second.poll(), 'the second run did not wait')
        finally:
            first.send_signal(signal.SIGCONT)
        self.assertEqual(first.wait(timeout=60), 0)
        self.assertEqual(second.wait(timeout=60), 0)
        os.chmod(self.dir, 0o700)
        self.assertEqual(self.files(), ['ab', 'ab.Z', 'other'])
        self.assertEqual(self.read('ab'), b'ABABABA')

    def test_nowhere_else_to_write_writes_into_the_old_file(self):
        # With the temporary directory closed too, the old file is written
        # itself, once the input is known good: a good input replaces it,
        # and a corrupt one is found before the old file is touched.
        if os.geteuid() != 0:
            self.skipTest('closing the temporary directory needs root')
        if os.path.realpath(settings.program[-1]).startswith('/tmp/'):
            self.skipTest('the program lies under /tmp, which this case closes')
        wrapper = ['unshare', '-m', 'sh', '-c',
                   'mount -t tmpfs -o ro none /tmp && exec setpriv --reuid=65534 '
                   '--regid=65534 --clear-groups "$@"', 'sh']
        cases = [
            (ABABABA_Z, 0, '', b'ABABABA'),
            (self.codes(0x90, 65, 300), 1, 'ab.Z: corrupt input\n', OLD),
        ]
        for stream, status, message, contents in cases:
            with self.subTest(status=status):
                self.fresh()
                self.write('ab.Z', stream)
                self.without_write_access(old_file=True)
                r = self.vostrel('ab.Z', reply=b'y\n', wrapper=wrapper)
                self.assert_replaced(r, status, message, contents)

    def test_copy_that_fails_leaves_the_old_file_empty(self):
        # The copy over the old file runs out of room on a 256 KiB file
        # system: the failure is reported, and the old file, no longer
        # whole, is left empty, as its name cannot be removed here.
        if os.geteuid() != 0 or not UNSHARE:
            self.skipTest('a small file system closed to the user needs root')
        self.write('in/ab.Z', self.compress(b'x' * 1000000))
        self.write('in/ab', OLD)
        os.mkdir(self.path('fs'))
        os.mkdir(self.path('after'))
        script = ('mount -t tmpfs -o size=256k none fs && cp -a in/. fs/ && '
                  'chown 65534:65534 fs/ab && chmod 755 fs && cd fs && '
                  'setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; status=$?; '
                  'cp -a . ../after/; exit $status')
        r = self.vostrel('ab.Z', reply=b'y\n', wrapper=['unshare', '-m', 'sh', '-c', script, 'sh'])
        self.assert_run(r, 1, stderr=question('ab') + 'ab: %s\n' % reason(errno.ENOSPC))
        self.assertEqual(sorted(os.listdir(self.path('after'))), ['ab', 'ab.Z'])
        self.assertEqual(self.read('after/ab'), b'')

    def test_new_name_cannot_be_made(self):
        self.write('ab.Z', ABABABA_Z)
        r = self.vostrel('ab.Z', preexec=self.without_write_access())
        os.chmod(self.dir, 0o700)
        self.assert_run(r, 1, stderr='ab: %s\n' % reason(errno.EACCES))
        self.assertEqual(self.files(), ['ab.Z'])



# 2000-08-15 13:05:09.123456789 and a morning before it, in nanoseconds.
INPUT_MTIME_NS = 966344709123456789
INPUT_ATIME_NS = 966300000987654321


class what_the_output_keeps(output_case):
    """The output keeps the input's times, and as root its owner and group."""

    def expand(self, existing=None, preexec=None, wrapper=()):
        return self.vostrel('ab.Z', reply=b'y\n' if existing is not None else None,
                            preexec=preexec, wrapper=wrapper)

    def test_times_to_the_nanosecond(self):
        # Times are compared before anything reads the output, which could
        # move its access time.
        cases = [('new name', None, False), ('replacing', b'old', False)]
        for way, wrapper in ways():
            # In place runs as another user, whom a private namespace lacks.
            in_place = [('in place', OLD, True)] if way == 'unnamed file' else []
            for what, existing, in_place in cases + in_place:
                with self.subTest(way=way, output=what):
                    self.fresh()
                    self.write('ab.Z', ABABABA_Z)
                    if existing is not None and not in_place:
                        self.write('ab', existing)
                    os.utime(self.path('ab.Z'), ns=(INPUT_ATIME_NS, INPUT_MTIME_NS))
                    become = self.without_write_access(old_file=True) if in_place else None
                    r = self.expand(existing, become, wrapper)
                    os.chmod(self.dir, 0o700)
                    self.assertEqual(r.status, 0, r)
                    st = os.stat(self.path('ab'))
                    if on_windows():
                        # File times count 100-nanosecond ticks.
                        self.assertEqual(st.st_mtime_ns, INPUT_MTIME_NS // 100 * 100)
                    else:
                        self.assertEqual((st.st_mtime_ns, st.st_atime_ns),
                                         (INPUT_MTIME_NS, INPUT_ATIME_NS))
                    self.assertEqual(self.read('ab'), b'ABABABA')

    @posix_only('owners and groups are POSIX')
    def test_owner_and_group(self):
        if os.geteuid() != 0:
            self.skipTest('giving a file away needs root')
        group = 4242   # no user's own group; nobody is made a member below

        def nobody(member):
            def become():
                os.setgroups([group] if member else [])
                os.setgid(65534)
                os.setuid(65534)
            return become
        cases = [
            # what, input's owner and group, who runs, the output's owner and group
            ('root, from nobody', (65534, 65534), None, (65534, 65534)),
            ('root, from a group', (0, group), None, (0, group)),
            ('a member of the group', (0, group), nobody(True), (65534, group)),
            ('no member', (0, group), nobody(False), (65534, 65534)),
        ]
        for what, owner, preexec, expected in cases:
            for existing in [None, b'old']:
                with self.subTest(what, replacing=existing is not None):
                    self.fresh()
                    os.chmod(self.dir, 0o777)
                    self.write('ab.Z', ABABABA_Z)
                    os.chmod(self.path('ab.Z'), 0o6755)   # set-ID bits never pass on
                    os.chown(self.path('ab.Z'), *owner)
                    if existing is not None:
                        self.write('ab', existing)
                        os.chmod(self.path('ab'), 0o666)
                    r = self.expand(existing, preexec)
                    self.assertEqual(r.status, 0, r)
                    st = os.stat(self.path('ab'))
                    self.assertEqual((st.st_uid, st.st_gid), expected)
                    self.assertEqual(stat.S_IMODE(st.st_mode) & 0o7000, 0)
                    self.assertEqual(self.read('ab'), b'ABABABA')

    @posix_only('no /proc to hide there')
    def test_without_proc_no_hidden_name_where_the_handle_names_the_file(self):
        # Where the system lets the process name its unnamed file by its
        # handle, hiding /proc changes nothing: no hidden name at any time,
        # and even kill -9 leaves the directory as it was.
        wrapper = without_proc()
        if wrapper is None:
            self.skipTest(NO_UNSHARE + ', or a sanitizer build, which needs /proc')
        if not self.links_by_handle():
            self.skipTest('this system names an unnamed file only through /proc')
        for existing in [None, OLD]:
            with self.subTest(replacing=existing is not None):
                self.fresh()
                self.write('ab.Z', self.codes(0x90, *ONE_BYTE_RUN_CODES))
                if existing is not None:
                    self.write('ab', existing)
                p = self.start(wrapper=wrapper)
                self.wait_until_written(p, 64 << 20)
                seen = self.files()
                p.kill()
                p.wait(timeout=60)
                self.assertEqual(seen, self.files())
                self.assert_untouched(existing, self.files())

    def links_by_handle(self):
        """Whether this process may name an unnamed file by its handle."""
        libc = ctypes.CDLL(None, use_errno=True)
        at_fdcwd, at_empty_path = -100, 0x1000
        fd = os.open(self.dir, os.O_TMPFILE | os.O_WRONLY, 0o600)
        try:
            probe = self.path('probe')
            if libc.linkat(fd, b'', at_fdcwd, probe.encode(), at_empty_path) != 0:
                return False
            os.unlink(probe)
            return True
        finally:
            os.close(fd)
