"""Several files in one run, and the options before them: every file named
is processed in order, a failure on one is reported and the run goes on,
and the status is 0 only when every file succeeded."""

import errno
import os
import random
import signal
import subprocess
import time

from harness import *  # noqa: F401,F403
from cases_segments import mixed_sample as mixed


def text(size, seed):
    rng = random.Random(seed)
    words = [b'several ', b'files ', b'in ', b'one ', b'run\n', b'option ']
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


class several_files(cli_test):
    def test_failures_in_the_middle_leave_the_others_whole(self):
        a, d = text(30000, 1), text(40000, 2)
        self.write('a.Z', self.compress(a))
        self.write('bad.Z', self.codes(0x90, 65, 66, 300))
        self.write('plain.Z', b'not compressed')
        self.write('c.Z', self.compress(b'new c'))
        self.write('c', b'old c')
        self.write('d.Z', self.compress(d))
        r = self.vostrel('a.Z', 'bad.Z', 'missing.Z', 'plain.Z', 'c.Z', 'd.Z', reply=b'n\n')
        self.assert_run(r, 1,
                        stdout=BANNER + 'finished decompressing a\n'
                        'finished decompressing d\n',
                        stderr='bad.Z: corrupt input\n'
                        'missing.Z: %s\n' % reason(errno.ENOENT) +
                        'plain.Z: not in compressed format\n' + question('c') +
                        '\tnot overwritten\n')
        self.assertEqual(self.files(), ['a', 'a.Z', 'bad.Z', 'c', 'c.Z', 'd', 'd.Z', 'plain.Z'])
        self.assertEqual((self.read('a'), self.read('c'), self.read('d')), (a, b'old c', d))

    def test_all_succeeding_is_status_0_with_the_banner_once(self):
        self.write('x.Z', ABABABA_Z)
        self.write('y.Z', self.compress(b'why'))
        self.assert_run(self.vostrel('x.Z', 'y.Z'), 0,
                        stdout=finished('x') + 'finished decompressing y\n')
        self.assertEqual((self.read('x'), self.read('y')), (b'ABABABA', b'why'))

    def test_a_run_never_replaces_what_it_made(self):
        rows = [
            # what, files to write, arguments
            ('two folders, one name', {'a/x.Z': b'first', 'b/x.Z': b'second'},
             ['a/x.Z', 'b/x.Z']),
            ('one file named twice', {'x.Z': b'first'}, ['x.Z', 'x.Z']),
            ('with -f too', {'a/x.Z': b'first', 'b/x.Z': b'second'}, ['-f', 'a/x.Z', 'b/x.Z']),
        ]
        for what, inputs, args in rows:
            with self.subTest(what):
                self.fresh()
                for name, data in inputs.items():
                    self.write(name, self.compress(data))
                r = self.vostrel(*args, reply=b'y\n')
                self.assert_run(r, 1, stdout=finished('x'),
                                stderr='x: made from an earlier file of this run, '
                                'not overwritten\n')
                self.assertEqual(self.read('x'), b'first')

    def test_force_replaces_without_a_question_in_a_script(self):
        # No reply can be read here: handle 2 is a pipe for writing.
        self.write('x.Z', self.compress(b'new'))
        self.write('x', b'old')
        for option in ['-f', '--force']:
            with self.subTest(option):
                self.assert_run(self.vostrel(option, 'x.Z'), 0, stdout=finished('x'))
                self.assertEqual(self.read('x'), b'new')
                self.write('x', b'old')
        # -f still never replaces the input with itself.
        self.write('same', self.compress(b'data'))
        self.assert_run(self.vostrel('-f', 'same'), 1,
                        stderr='same: cannot overwrite the input file\n')
        self.assertEqual(self.read('same'), self.compress(b'data'))

    def test_listing_of_several_files_is_one_table(self):
        self.write('one.txt.Z', ABABABA_Z, mtime=966344709)
        self.write('two.Z', b'plain text', mtime=0)
        self.write('three.Z', self.compress(b'3' * 100), mtime=86400)
        r = self.vostrel('l', 'one.txt.Z', 'two.Z', 'three.Z')
        size3 = os.path.getsize(self.path('three.Z'))
        self.assert_run(r, 1,
                        stdout=BANNER + 'Date       Time           Size Name\n' + '=' * 63 +
                        '\n15/08/2000 13:05:09          8 one.txt\n'
                        '02/01/1970 00:00:00 %10d three\n' % size3 + '-' * 63 + '\n',
                        stderr='two.Z: not in compressed format\n')
        for option in ['-l', '--list']:
            with self.subTest(option):
                self.assert_run(self.vostrel(option, 'one.txt.Z'), 0,
                                stdout=BANNER + 'Date       Time           Size Name\n' +
                                '=' * 63 + '\n15/08/2000 13:05:09          8 one.txt\n' +
                                '-' * 63 + '\n')
        self.assertEqual(self.files(), ['one.txt.Z', 'three.Z', 'two.Z'])


class test_option(cli_test):
    def test_verdicts_are_those_of_an_expansion_and_nothing_is_made(self):
        stream = self.compress(text(50000, 3))
        rows = [
            ('sound', stream),
            ('corrupt', self.codes(0x90, 65, 66, 300)),
            ('cut short', stream[:len(stream) // 2]),
            ('not compressed', b'plain'),
            ('too many bits', b'\x1f\x9d\x91'),
        ]
        for what, data in rows:
            with self.subTest(what):
                self.fresh()
                self.write('f.Z', data)
                expanded = self.vostrel('f.Z')
                self.fresh()
                self.write('f.Z', data)
                self.write('f', b'kept')      # not even asked about
                for option in ['-t', '--test']:
                    tested = self.vostrel(option, 'f.Z')
                    self.assertEqual((tested.status, tested.stderr),
                                     (expanded.status, expanded.stderr))
                    self.assertEqual(tested.stdout, console(BANNER))
                    self.assertEqual(self.files(), ['f', 'f.Z'])
                    self.assertEqual(self.read('f'), b'kept')

    @posix_only('processor affinity is set through Linux here')
    def test_on_threads_gives_the_one_thread_verdict(self):
        data = mixed(4 << 20, 4)
        stream = self.compress(data)
        self.assertGreater(len(stream), 1 << 20)
        late = bytearray(stream)
        for at in range(len(stream) * 9 // 10, len(stream) * 9 // 10 + 64, 8):
            late[at] ^= 0xFF
        for what, packed, status in [('sound', stream, 0), ('corrupt late', bytes(late), 1)]:
            with self.subTest(what):
                self.fresh()
                self.write('big.Z', packed)
                r = self.vostrel('-t', 'big.Z')
                self.assertEqual(r.status, status)
                self.assertEqual(self.files(), ['big.Z'])


class options(cli_test):
    def test_quiet_says_only_failures(self):
        self.write('x.Z', ABABABA_Z)
        for option in ['-q', '--quiet']:
            with self.subTest(option):
                self.assert_run(self.vostrel(option, 'x.Z', 'nope.Z'), 1, stdout='',
                                stderr='nope.Z: %s\n' % reason(errno.ENOENT))
                self.assertEqual(self.read('x'), b'ABABABA')
                os.remove(self.path('x'))
        self.assert_run(self.vostrel('-q'), 1, stdout='', stderr=USAGE)

    @posix_only('processor affinity is set through Linux here')
    def test_thread_counts_give_the_one_thread_bytes(self):
        data = mixed(4 << 20, 5)
        self.write('big.Z', self.compress(data))
        for args in [['-T', '1'], ['-T2'], ['--threads=3'], ['--threads', '0'], ['-qT', '2']]:
            with self.subTest(args):
                r = self.vostrel('-f', *args, 'big.Z')
                self.assertEqual((r.status, r.stderr), (0, b''))
                self.assertEqual(self.read('big'), data)

    def test_habits_that_change_nothing(self):
        self.write('x.Z', ABABABA_Z)
        for args in [['-k'], ['--keep'], ['-d'], ['--decompress'], ['-dk'], ['-kdf']]:
            with self.subTest(args):
                self.assert_run(self.vostrel(*args, 'x.Z'), 0, stdout=finished('x'))
                self.assertEqual(self.files(), ['x', 'x.Z'])
                os.remove(self.path('x'))

    def test_double_dash_makes_every_argument_a_file(self):
        self.write('l.Z', self.compress(b'ell'))
        self.write('-x.Z', self.compress(b'dash'))
        self.assert_run(self.vostrel('--', 'l.Z', '-x.Z'), 0,
                        stdout=finished('l') + 'finished decompressing -x\n')
        self.assertEqual((self.read('l'), self.read('-x')), (b'ell', b'dash'))
        # Without it, l.Z is the listing letter, as it always was.
        self.assert_run(self.vostrel('-f', 'l.Z', '--', 'x'), 1,
                        stderr='--: %s\n' % reason(errno.ENOENT) +
                        'x: %s\n' % reason(errno.ENOENT))

    def test_options_end_at_the_first_file(self):
        self.write('x.Z', ABABABA_Z)
        self.assert_run(self.vostrel('x.Z', '-q'), 1, stdout=finished('x'),
                        stderr='-q: %s\n' % reason(errno.ENOENT))

    def test_command_line_mistakes_name_the_option_and_open_nothing(self):
        self.write('x.Z', ABABABA_Z)
        rows = [
            (['-x', 'x.Z'], "unknown option: '-x'"),
            (['-qz', 'x.Z'], "unknown option: '-z'"),
            (['--bogus', 'x.Z'], "unknown option: '--bogus'"),
            (['--force=yes', 'x.Z'], "option '--force' takes no value"),
            (['--threads=many', 'x.Z'], "invalid number of threads: 'many'"),
            (['-T', '-1', 'x.Z'], "invalid number of threads: '-1'"),
            (['-T'], "option '-T' needs a number"),
            (['--threads'], "option '--threads' needs a number"),
            (['-lt', 'x.Z'], 'a listing (l, -l) and a test (-t) cannot be asked together'),
        ]
        for args, problem in rows:
            with self.subTest(args):
                self.assert_run(self.vostrel(*args), 1,
                                stderr='vostrel: %s\n' % problem + USAGE +
                                "Try 'vostrel --help' for more information.\n")
                self.assertEqual(self.files(), ['x.Z'])

    def test_help_and_version_on_standard_output(self):
        help_runs = [self.vostrel(option, 'x.Z') for option in ['-h', '--help', '-qh']]
        for r in help_runs:
            self.assertEqual((r.status, r.stderr), (0, b''))
            self.assertEqual(r.stdout, help_runs[0].stdout)
        text = help_runs[0].stdout.decode()
        for option in ['--force', '--test', '--list', '--quiet', '--threads=N', '--keep',
                       '--decompress', '--help', '--version', '-f,', '-t,', '-q,', '-T,']:
            self.assertIn(option, text)
        self.assertTrue(text.startswith('Usage: vostrel'))
        for option in ['-V', '--version']:
            r = self.vostrel(option)
            self.assertEqual((r.status, r.stderr), (0, b''))
            self.assertRegex(r.stdout.decode(), r'^vostrel \d+\.\d+(\.\d+)*\r?\n$')
        self.assertEqual(self.files(), [])


@posix_only('named pipes and signals as Linux sends them')
class interrupted(cli_test):
    def test_signal_in_the_second_file_keeps_the_first(self):
        first = text(20000, 6)
        self.write('a.Z', self.compress(first))
        os.mkfifo(self.path('b.Z'))
        self.write('c.Z', self.compress(b'third'))
        for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
            with self.subTest(signal.Signals(sig).name):
                p = subprocess.Popen(settings.program + ['a.Z', 'b.Z', 'c.Z'], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL='C'))
                # The second file's bytes come slowly: the run is inside it.
                with open(self.path('b.Z'), 'wb', buffering=0) as feed:
                    feed.write(self.compress(text(5000, 7))[:1000])
                    deadline = time.monotonic() + 30
                    while 'a' not in self.files():
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.005)
                    time.sleep(0.05)
                    p.send_signal(sig)
                    p.communicate(timeout=30)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(self.files(), ['a', 'a.Z', 'b.Z', 'c.Z'])
                self.assertEqual(self.read('a'), first)
                os.remove(self.path('a'))
