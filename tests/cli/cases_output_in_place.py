"""Where no file can be made beside the output, an old file the user may
write is replaced in place: staged elsewhere and copied over it once whole,
or, with nowhere else to write, written itself."""

import errno
import os
import random
import signal
import stat
import subprocess
import time

from harness import *  # noqa: F401,F403
from output_support import *  # noqa: F401,F403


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
        # itself, once an expansion into nothing has found the input good: a
        # good input replaces it, and a corrupt one leaves it as it was. An old file of
        # another user that lets others read what the output would not is
        # refused before a byte goes into it, as its mode cannot be
        # narrowed; one that shows no more is written.
        if os.geteuid() != 0:
            self.skipTest('closing the temporary directory needs root')
        if os.path.realpath(settings.program[-1]).startswith('/tmp/'):
            self.skipTest('the program lies under /tmp, which this case closes')
        wrapper = ['unshare', '-m', 'sh', '-c',
                   'mount -t tmpfs -o ro none /tmp && exec setpriv --reuid=65534 '
                   '--regid=65534 --clear-groups "$@"', 'sh']
        corrupt = self.codes(0x90, 65, 300)
        cases = [
            # stream, input mode, the old file's owner, status, message, contents
            (ABABABA_Z, 0o644, 65534, 0, '', b'ABABABA'),
            (corrupt, 0o644, 65534, 1, 'ab.Z: corrupt input\n', OLD),
            (ABABABA_Z, 0o600, 0, 1, 'ab: %s\n' % reason(errno.EPERM), OLD),
            (ABABABA_Z, 0o644, 0, 0, '', b'ABABABA'),
        ]
        for stream, mode, owner, status, message, contents in cases:
            with self.subTest(status=status, input_mode=oct(mode), old_owner=owner):
                self.fresh()
                self.write('ab.Z', stream)
                self.without_write_access(old_file=True)
                os.chown(self.path('ab.Z'), 65534, 65534)
                os.chmod(self.path('ab.Z'), mode)
                if owner != 65534:
                    os.chown(self.path('ab'), owner, owner)
                    os.chmod(self.path('ab'), 0o666)
                r = self.vostrel('ab.Z', reply=b'y\n', wrapper=wrapper)
                self.assert_replaced(r, status, message, contents)

    @posix_only('no private mount namespaces there')
    def test_written_in_place_where_no_file_is_left_to_make(self):
        # A file system with no file left to make (every inode taken) and
        # the temporary directory closed: the old file is written itself.
        # A good input replaces it; a corrupt one, or a file-size limit
        # that setting its size aside already meets, is found before the
        # old file is touched.
        if not UNSHARE:
            self.skipTest(NO_UNSHARE)
        if os.path.realpath(settings.program[-1]).startswith('/tmp/'):
            self.skipTest('the program lies under /tmp, which this case closes')
        script = ('mount -t tmpfs -o size=1m,nr_inodes=3 none fs && cp -a in/. fs/ && cd fs && '
                  'mount -t tmpfs -o ro none /tmp && (ulimit -f $LIMIT; TMPDIR=$PWD "$@"); '
                  'status=$?; umount /tmp; cp -a . ../after/; exit $status')
        cases = [
            # stream, file-size limit in 512-byte blocks, status, message, what is left
            (ABABABA_Z, 'unlimited', 0, '', ['ab', 'ab.Z']),
            (self.codes(0x90, 65, 66, 300), 'unlimited', 1, 'ab.Z: corrupt input\n',
             ['ab', 'ab.Z']),
            (self.compress(bytes(range(256)) * 2000), '100', 1,
             'ab: %s\n' % reason(errno.EFBIG), ['ab', 'ab.Z']),
        ]
        for stream, limit, status, message, left in cases:
            with self.subTest(status=status, limit=limit):
                self.fresh()
                self.write('in/ab.Z', stream)
                self.write('in/ab', OLD)
                os.mkdir(self.path('fs'))
                os.mkdir(self.path('after'))
                r = self.vostrel('ab.Z', reply=b'y\n', env={'LIMIT': limit},
                                 wrapper=['unshare', '-rm', 'sh', '-c', script, 'sh'])
                self.assert_run(r, status, stderr=question('ab') + message,
                                stdout=finished('ab') if status == 0 else None)
                self.assertEqual(sorted(os.listdir(self.path('after'))), left)
                if 'ab' in left:
                    self.assertEqual(self.read('after/ab'), b'ABABABA' if status == 0 else OLD)

    def test_copy_that_fails_leaves_the_old_file_empty(self):
        # The copy over the old file runs out of room on a 256 KiB file
        # system: the failure is reported, and the old file, no longer
        # whole, is left empty, as its name cannot be removed here.
        if os.geteuid() != 0 or not UNSHARE:
            self.skipTest('a small file system closed to the user needs root')
        r = full_copy_over_another_users_file(self, close_tmp=False)
        self.assert_run(r, 1, stderr=question('ab') + 'ab: %s\n' % reason(errno.ENOSPC))
        self.assertEqual(sorted(os.listdir(self.path('after'))), ['ab', 'ab.Z'])
        self.assertEqual(self.read('after/ab'), b'')

    def test_copy_that_fails_where_the_name_can_go_leaves_nothing(self):
        # No file left to make beside the old one (every inode taken), a
        # roomy temporary folder to stage in, and too little room for the
        # copy over the old file: the old file, no longer whole, is emptied
        # and, as its folder lets its name go, removed.
        if not UNSHARE:
            self.skipTest(NO_UNSHARE)
        self.write('in/ab.Z', self.compress(b'x' * 1000000))
        self.write('in/ab', OLD)
        for name in ['fs', 'tmp', 'after']:
            os.mkdir(self.path(name))
        script = ('mount -t tmpfs -o size=256k,nr_inodes=3 none fs && cp -a in/. fs/ && '
                  'mount -t tmpfs -o size=8m none tmp && cd fs && TMPDIR=$PWD/../tmp "$@"; '
                  'status=$?; cp -a . ../after/; exit $status')
        r = self.vostrel('ab.Z', reply=b'y\n', wrapper=['unshare', '-rm', 'sh', '-c', script, 'sh'])
        self.assert_run(r, 1, stderr=question('ab') + 'ab: %s\n' % reason(errno.ENOSPC))
        self.assertEqual(sorted(os.listdir(self.path('after'))), ['ab.Z'])

    def test_new_name_cannot_be_made(self):
        self.write('ab.Z', ABABABA_Z)
        r = self.vostrel('ab.Z', preexec=self.without_write_access())
        os.chmod(self.dir, 0o700)
        self.assert_run(r, 1, stderr='ab: %s\n' % reason(errno.EACCES))
        self.assertEqual(self.files(), ['ab.Z'])
