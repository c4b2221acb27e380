"""The rarer ways an old file is replaced, as other users on the machine
meet them: the old file is written into only where it can be made exactly
as private as the output (its owner, group, access list and the programs
that hold it open), a lock another program holds is said and waited for a
bounded time, nowhere to stage costs the old file nothing on a failure, and
a staging folder keeps none of the run's bytes.

Each case runs the program as user 65534 in a directory it cannot write
to, holding its own old file 'ab', as a user who may replace that file but
make no file beside it; user 65533 stands for another user. They need
root, to be those users."""

import errno
import fcntl
import os
import stat
import struct
import subprocess
import threading
import time

from harness import *  # noqa: F401,F403
from output_support import (COPIED_RUN_CODES, OLD, UNSHARE, full_copy_over_another_users_file,
                            no_unnamed_files)

NOBODY = 65534
OTHER = 65533

# Runs the program as NOBODY; with the system's temporary folder closed
# too (a read-only file system over it), where nothing can be staged.
AS_NOBODY = ['setpriv', '--reuid=%d' % NOBODY, '--regid=%d' % NOBODY, '--clear-groups']
NOWHERE_TO_STAGE = ['unshare', '-m', 'sh', '-c',
                    'mount -t tmpfs -o ro none /tmp && exec "$@"', 'sh']
KINDS = [('staged', AS_NOBODY), ('nowhere to stage', NOWHERE_TO_STAGE + AS_NOBODY)]

ACCESS_LIST = 'system.posix_acl_access'
UNDEFINED = 0xFFFFFFFF


def access_list(*entries):
    """An access list as the file system keeps it: (tag, permissions, id)
    for the owner (1), a named user (2), the owning group (4), the mask
    (0x10) and others (0x20)."""
    return struct.pack('<I', 2) + b''.join(struct.pack('<HHI', *e) for e in entries)


def has_access_list(path):
    try:
        os.getxattr(path, ACCESS_LIST)
        return True
    except OSError as e:
        if e.errno == errno.ENODATA:
            return False
        raise


def reads_as(uid, path, groups=()):
    """Whether user `uid` (with `groups`) can open `path` for reading."""
    ids = ['--reuid=%d' % uid, '--regid=%d' % uid]
    ids += ['--groups=' + ','.join(map(str, groups))] if groups else ['--clear-groups']
    return subprocess.run(['setpriv', *ids, 'head', '-c', '0', path],
                          stderr=subprocess.DEVNULL).returncode == 0


class as_another_user(cli_test):
    def setUp(self):
        super().setUp()
        if on_windows() or os.geteuid() != 0 or not UNSHARE:
            self.skipTest('other users and a private mount namespace need root on Linux')
        if os.path.realpath(settings.program[-1]).startswith('/tmp/'):
            self.skipTest('the program lies under /tmp, which these cases close')

    def closed_directory(self, stream, old_owner=NOBODY, old_mode=0o644, input_mode=0o644):
        """The scratch directory, root's and closed to the users, holding
        ab.Z (NOBODY's) and the old file 'ab'."""
        self.write('ab.Z', stream)
        os.chown(self.path('ab.Z'), NOBODY, NOBODY)
        os.chmod(self.path('ab.Z'), input_mode)
        self.write('ab', OLD)
        os.chown(self.path('ab'), old_owner, old_owner)
        os.chmod(self.path('ab'), old_mode)
        os.chmod(self.dir, 0o755)

    def assert_after(self, r, status, message, contents):
        self.assert_run(r, status, stderr=question('ab') + message,
                        stdout=finished('ab') if status == 0 else None)
        self.assertEqual(self.files(), ['ab', 'ab.Z'])
        self.assertEqual(self.read('ab'), contents)


class private_old_file(as_another_user):
    """A private input's bytes go into an old file only where it can be
    made as private as the output; otherwise nothing is written."""

    def test_old_file_made_private_or_refused(self):
        def owner_user_list(path):
            # Another user may read it through its access list.
            os.setxattr(path, ACCESS_LIST, access_list(
                (1, 6, UNDEFINED), (2, 4, OTHER), (4, 0, UNDEFINED), (0x10, 4, UNDEFINED),
                (0x20, 0, UNDEFINED)))

        def mask_reads_0660(path):
            # Only the two users may open it, though its mode reads 0660.
            os.setxattr(path, ACCESS_LIST, access_list(
                (1, 6, UNDEFINED), (2, 6, OTHER), (4, 0, UNDEFINED), (0x10, 6, UNDEFINED),
                (0x20, 0, UNDEFINED)))

        def group_2000(path):
            os.chown(path, OTHER, 2000)

        eperm = 'ab: %s\n' % reason(errno.EPERM)
        cases = [
            # what, old file's owner, mode, extra step, runner's groups, status, message
            ("another user's 0622 file", OTHER, 0o622, None, [], 1, eperm),
            ("another user's 0660 file of the runner's group", OTHER, 0o660, group_2000,
             [2000], 1, eperm),
            ('own 0640 file read by another through its access list', NOBODY, 0o640,
             owner_user_list, [], 0, ''),
            ('own file whose access list mask reads 0660', NOBODY, 0o600, mask_reads_0660, [],
             0, ''),
            ('own 0666 file', NOBODY, 0o666, None, [], 0, ''),
        ]
        for kind, wrapper in KINDS:
            for what, owner, mode, step, groups, status, message in cases:
                with self.subTest(kind=kind, old=what):
                    self.fresh()
                    self.closed_directory(ABABABA_Z, owner, mode, input_mode=0o600)
                    if step:
                        step(self.path('ab'))
                    ids = wrapper if not groups else [
                        a if a != '--clear-groups' else '--groups=' + ','.join(map(str, groups))
                        for a in wrapper]
                    r = self.vostrel('ab.Z', reply=b'y\n', wrapper=ids)
                    self.assert_after(r, status, message, b'ABABABA' if status == 0 else OLD)
                    if status == 0:
                        path = self.path('ab')
                        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                        self.assertFalse(has_access_list(path))
                        self.assertFalse(reads_as(OTHER, path, [2000]))

    def test_old_file_another_program_holds_open_is_refused(self):
        # It could go on reading through the handle it holds, whatever the
        # mode becomes: nothing is written. An input everyone may read
        # needs no such care.
        text_busy = 'ab: %s\n' % reason(errno.ETXTBSY)
        for kind, wrapper in KINDS:
            for input_mode, status, message in [(0o600, 1, text_busy), (0o644, 0, '')]:
                with self.subTest(kind=kind, input=oct(input_mode)):
                    self.fresh()
                    self.closed_directory(ABABABA_Z, input_mode=input_mode)
                    with open(self.path('ab'), 'rb'):
                        r = self.vostrel('ab.Z', reply=b'y\n', wrapper=wrapper)
                    self.assert_after(r, status, message, b'ABABABA' if status == 0 else OLD)


class group_of_a_new_output(cli_test):
    @posix_only('groups and folder modes are POSIX')
    def test_group_bits_only_for_the_input_group(self):
        # In a set-group-ID folder a new file takes the folder's group: the
        # output keeps the group's bits only where it could take the
        # input's group instead.
        if os.geteuid() != 0:
            self.skipTest('other users need root')
        cases = [
            # who runs, the output's group and mode
            ('root', None, 3000, 0o640),
            ('no member of the input group', AS_NOBODY, 2000, 0o600),
        ]
        for who, wrapper, group, mode in cases:
            with self.subTest(who):
                self.fresh()
                os.chown(self.dir, 0, 2000)
                os.chmod(self.dir, 0o2777)
                self.write('ab.Z', ABABABA_Z)
                os.chown(self.path('ab.Z'), NOBODY, 3000)
                os.chmod(self.path('ab.Z'), 0o640)
                r = self.vostrel('ab.Z', wrapper=wrapper or (), preexec=lambda: os.umask(0o022))
                self.assert_run(r, 0, stdout=finished('ab'))
                st = os.stat(self.path('ab'))
                self.assertEqual((st.st_gid, stat.S_IMODE(st.st_mode)), (group, mode))

    @posix_only('access lists are POSIX here')
    def test_no_access_list_from_the_folder(self):
        # A folder's default list would let another user read a new file
        # its mode keeps from them.
        if os.geteuid() != 0:
            self.skipTest('setting a default access list as this test does needs root')
        os.chmod(self.dir, 0o777)
        os.setxattr(self.dir, 'system.posix_acl_default', access_list(
            (1, 7, UNDEFINED), (2, 5, OTHER), (4, 5, UNDEFINED), (0x10, 7, UNDEFINED),
            (0x20, 0, UNDEFINED)))
        self.write('ab.Z', ABABABA_Z)
        os.chmod(self.path('ab.Z'), 0o640)
        r = self.vostrel('ab.Z', preexec=lambda: os.umask(0o022))
        self.assert_run(r, 0, stdout=finished('ab'))
        self.assertFalse(has_access_list(self.path('ab')))
        self.assertEqual(stat.S_IMODE(os.stat(self.path('ab')).st_mode), 0o640)
        self.assertFalse(reads_as(OTHER, self.path('ab')))


class lock_held_elsewhere(as_another_user):
    """Any user who may read the old file may hold a lock on it: the run
    says that it waits, and waits a bounded time."""

    def start(self, wrapper):
        ours, theirs = socket_pair()
        p = subprocess.Popen(wrapper + settings.program + ['ab.Z'], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=theirs)
        theirs.close()
        ours.sendall(b'y\n')
        ours.shutdown(1)
        self.addCleanup(ours.close)
        return p, ours

    def read_until(self, ours, text, seconds):
        seen = b''
        deadline = time.monotonic() + seconds
        ours.settimeout(0.2)
        while text not in seen and time.monotonic() < deadline:
            try:
                chunk = ours.recv(4096)
            except OSError:
                continue
            if not chunk:
                break
            seen += chunk
        return seen

    def test_lock_held_by_a_reader_is_said_and_waited_for(self):
        waiting = (question('ab') + 'ab: waiting for another program to finish with it\n').encode()
        for kind, wrapper in KINDS:
            with self.subTest(kind=kind):
                self.fresh()
                self.closed_directory(ABABABA_Z)
                holder = open(self.path('ab'), 'rb')
                fcntl.flock(holder, fcntl.LOCK_SH)
                p, ours = self.start(wrapper)
                try:
                    seen = self.read_until(ours, waiting, 10)
                    self.assertEqual(seen, waiting)
                    time.sleep(0.5)
                    self.assertIsNone(p.poll(), 'the run did not wait')
                finally:
                    holder.close()
                self.assertEqual(p.wait(timeout=60), 0)
                self.assertEqual(self.read('ab'), b'ABABABA')

    def test_lock_never_let_go_fails_the_run_with_the_reason(self):
        self.closed_directory(ABABABA_Z)
        with open(self.path('ab'), 'rb') as holder:
            fcntl.flock(holder, fcntl.LOCK_SH)
            r = self.vostrel('ab.Z', reply=b'y\n', wrapper=AS_NOBODY, timeout=120)
        self.assert_after(r, 1, 'ab: waiting for another program to finish with it\n' +
                          'ab: %s\n' % reason(errno.EWOULDBLOCK), OLD)


class nowhere_to_stage(as_another_user):
    """Where nothing can be staged, the old file is written over only once
    an expansion into nothing has found the input good and its size set
    aside: a corrupt input or a full disk leave it as it was."""

    def test_failure_found_first_leaves_the_old_file(self):
        # Corrupt only after 40 MB of good output.
        corrupt = self.codes(0x90, *COPIED_RUN_CODES[:9000], 16000)
        cases = [
            ('corrupt input', corrupt, 'ab.Z: corrupt input\n'),
        ]
        for what, stream, message in cases:
            with self.subTest(what):
                self.fresh()
                self.closed_directory(stream)
                r = self.vostrel('ab.Z', reply=b'y\n', wrapper=NOWHERE_TO_STAGE + AS_NOBODY)
                self.assert_after(r, 1, message, OLD)

    def test_full_disk_found_before_the_old_file_is_touched(self):
        r = full_copy_over_another_users_file(self, close_tmp=True)
        self.assert_run(r, 1, stderr=question('ab') + 'ab: %s\n' % reason(errno.ENOSPC))
        self.assertEqual(sorted(os.listdir(self.path('after'))), ['ab', 'ab.Z'])
        self.assertEqual(self.read('after/ab'), OLD)

    def test_good_input_replaces_the_old_file_at_its_size(self):
        # Longer and shorter than the old file, and empty (a header alone).
        for data in [b'longer than the old contents\n' * 1000, b'short', b'']:
            with self.subTest(size=len(data)):
                self.fresh()
                self.closed_directory(self.compress(data) if data else bytes(ABABABA_Z[:3]))
                r = self.vostrel('ab.Z', reply=b'y\n', wrapper=NOWHERE_TO_STAGE + AS_NOBODY)
                self.assert_after(r, 0, '', data)

    def test_input_that_cannot_be_read_twice_is_refused(self):
        self.closed_directory(ABABABA_Z)
        os.unlink(self.path('ab.Z'))
        os.mkfifo(self.path('ab.Z'))
        os.chmod(self.path('ab.Z'), 0o644)

        def feed():
            with open(self.path('ab.Z'), 'wb') as f:
                f.write(ABABABA_Z)
        feeder = threading.Thread(target=feed)
        feeder.start()
        r = self.vostrel('ab.Z', reply=b'y\n', wrapper=NOWHERE_TO_STAGE + AS_NOBODY)
        feeder.join(timeout=60)
        self.assert_after(r, 1, 'ab: %s\n' % reason(errno.ESPIPE), OLD)


class staging_folder(as_another_user):
    """A staging folder keeps none of the run's bytes, and one that is full
    is named."""

    def test_append_only_folder_keeps_nothing(self):
        # Without unnamed files the staging copy takes a hidden name, which
        # cannot be removed from an append-only folder: it is not made
        # there, and the system's folder serves.
        preload = no_unnamed_files()
        if preload is None:
            self.skipTest('no preload to take the unnamed files away here')
        self.closed_directory(self.codes(0x90, *COPIED_RUN_CODES[:2000]))
        folder = self.path('staging')
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        FS_IOC_SETFLAGS, FS_APPEND_FL = 0x40086602, 0x20
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            try:
                fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack('l', FS_APPEND_FL))
            except OSError:
                self.skipTest('this file system has no append-only folders')
        finally:
            os.close(fd)

        def unset_append_only():
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack('l', 0))
            os.close(fd)
        self.addCleanup(unset_append_only)
        r = self.vostrel('ab.Z', reply=b'y\n', wrapper=['env', 'TMPDIR=' + folder,
                                                        'LD_PRELOAD=' + preload] + AS_NOBODY)
        self.assert_run(r, 0, stderr=question('ab'), stdout=finished('ab'))
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(os.stat(self.path('ab')).st_size, 1 + sum(range(2, 2001)))

    def test_full_staging_folder_is_named(self):
        self.closed_directory(self.compress(b'x' * 1000000))
        os.mkdir(self.path('staging'))
        script = ('mount -t tmpfs -o size=64k,mode=1777 none staging && '
                  'TMPDIR=$PWD/staging exec "$@"')
        r = self.vostrel('ab.Z', reply=b'y\n',
                         wrapper=['unshare', '-m', 'sh', '-c', script, 'sh'] + AS_NOBODY)
        self.assert_run(r, 1, stderr=question('ab') + '%s: %s\n' % (self.path('staging'),
                                                                      reason(errno.ENOSPC)))
        self.assertEqual(self.files(), ['ab', 'ab.Z', 'staging'])
        self.assertEqual(self.read('ab'), OLD)


def socket_pair():
    import socket
    return socket.socketpair()
