"""What the output is and keeps: whatever stands under its name is
replaced, never written through; it is readable by no more people than
the input; it keeps the input's times and, as root, its owner and group."""

import ctypes
import os
import stat

from harness import *  # noqa: F401,F403
from output_support import *  # noqa: F401,F403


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
