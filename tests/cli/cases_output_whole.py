"""The output appears under its name whole or not at all: a run that
fails, is interrupted or is killed leaves the directory as it was (hidden
names included), for a new name and over a file the user agreed to
replace."""

import errno
import os
import signal

from harness import *  # noqa: F401,F403
from output_support import *  # noqa: F401,F403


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
        refuses it (at once for 1.5 MiB on 2 MiB; part-way on 24 MiB, once
        the first step is taken), and the writes go on without. An output
        that ends within its first MiB has none set aside."""
        if not UNSHARE:
            self.skipTest(NO_UNSHARE)
        # A period that is no whole number of pages, so a page out of place shows.
        period = bytes((i * 7 + i // 13) & 0xFF for i in range(4099))
        for size, room in [(200000, '256k'), (3 << 19, '2m'), (20 << 20, '24m')]:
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


def ending_signals():
    """Every signal whose default action ends the process and that may be
    caught: the whole set the program must clean up after, the real-time
    signals at both ends included. Faults a sanitizer reports are its own
    in those builds."""
    names = ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT', 'SIGABRT', 'SIGALRM', 'SIGUSR1',
             'SIGUSR2', 'SIGVTALRM', 'SIGPROF', 'SIGXCPU', 'SIGTRAP', 'SIGSYS', 'SIGIO',
             'SIGPWR', 'SIGSTKFLT', 'SIGRTMIN', 'SIGRTMAX']
    if not sanitizer_build():
        names += ['SIGSEGV', 'SIGBUS', 'SIGFPE', 'SIGILL']
    return [getattr(signal, name) for name in names if hasattr(signal, name)]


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
            kinds = ending_signals()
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

