"""The question before an existing file is replaced, and its replies."""

import errno
import os
import pty
import select
import subprocess

from harness import *  # noqa: F401,F403


FINISHED = BANNER + 'finished decompressing ab\n'


class overwrite(cli_test):
    def setUp(self):
        super().setUp()
        self.write('ab.Z', ABABABA_Z)
        self.write('ab', b'old contents')

    def test_replies(self):
        cases = [
            (b'y\n', True),
            (b'yes\n', True),
            (b'y', True),          # the reply stream ends after the y
            (b'Y\n', False),
            (b'n\n', False),
            (b'x\n', False),
            (b'', False),          # no reply at all: no wait, counts as no
            (b'\ny\n', False),     # Enter alone goes on to the next line, then no
        ]
        for reply, agreed in cases:
            with self.subTest(reply=reply):
                self.write('ab', b'old contents')
                r = self.vostrel('ab.Z', reply=reply)
                if agreed:
                    self.assert_run(r, 0, stdout=FINISHED, stderr=question('ab'))
                    self.assertEqual(self.read('ab'), b'ABABABA')
                else:
                    self.assert_run(r, 1, stderr=question('ab') + '\tnot overwritten\n')
                    self.assertEqual(self.read('ab'), b'old contents')

    @posix_only('handle 2 is arranged by the console there')
    def test_write_only_handle_2_is_reported_and_refused(self):
        with open(self.path('err.txt'), 'wb') as err:
            r = self.vostrel('ab.Z', stderr=err)
        self.assertEqual((r.status, r.stdout), (1, console(BANNER)))
        self.assertEqual(self.read('err.txt'), console(
            question('ab') + 'stderr: %s\n\tnot overwritten\n' % reason(errno.EBADF)))
        self.assertEqual(self.read('ab'), b'old contents')

    def test_directory_named_like_the_output(self):
        os.remove(self.path('ab'))
        os.mkdir(self.path('ab'))
        r = self.vostrel('ab.Z', reply=b'y\n')
        self.assert_run(r, 1, stderr=question('ab') + 'ab: %s\n' % reason(errno.EISDIR))


class input_names_itself(cli_test):
    """An input without an extension expands to its own name."""

    def test_refused_after_the_question_and_left_untouched(self):
        self.write('plain', ABABABA_Z)
        for reply, tail in [(b'y\n', 'plain: cannot overwrite the input file\n'),
                            (b'n\n', '\tnot overwritten\n')]:
            with self.subTest(reply=reply):
                r = self.vostrel('plain', reply=reply)
                self.assert_run(r, 1, stderr=question('plain') + tail)
                self.assertEqual(self.read('plain'), ABABABA_Z)

    @posix_only('symbolic links need privileges there')
    def test_same_file_through_a_link(self):
        self.write('sub/plain', ABABABA_Z)
        os.symlink('sub/plain', self.path('plain'))
        r = self.vostrel('sub/plain', reply=b'y\n')
        self.assert_run(r, 1, stderr=question('plain') +
                        'plain: cannot overwrite the input file\n')
        self.assertEqual(self.read('sub/plain'), ABABABA_Z)


@posix_only('symbolic links need privileges there')
class dangling_link(cli_test):
    def test_is_an_existing_name(self):
        self.write('ab.Z', ABABABA_Z)
        os.symlink('target', self.path('ab'))
        r = self.vostrel('ab.Z', reply=b'n\n')
        self.assert_run(r, 1, stderr=question('ab') + '\tnot overwritten\n')
        self.assertEqual(self.files(), ['ab', 'ab.Z'])
        self.assertEqual(os.readlink(self.path('ab')), 'target')


@posix_only('the console is tested through Wine in cases_windows_console')
class at_a_terminal(cli_test):
    """Handle 2 is a terminal, as when a user runs the program by hand."""

    def answer(self, typed):
        main, child = pty.openpty()
        p = subprocess.Popen(settings.program + ['ab.Z'], cwd=self.dir, stdin=child,
                             stdout=child, stderr=child, env=dict(os.environ, LC_ALL='C'))
        os.close(child)
        seen = b''
        while b'(y or n)? ' not in seen:
            ready, _, _ = select.select([main], [], [], 20)
            self.assertTrue(ready, 'no question: %r' % seen)
            seen += os.read(main, 1024)
        os.write(main, typed)
        status = p.wait(timeout=20)
        os.close(main)
        return status

    def test_y_then_enter_overwrites_anything_else_refuses(self):
        for typed, status, contents in [(b'y\n', 0, b'ABABABA'), (b'yes\n', 0, b'ABABABA'),
                                        (b'n\n', 1, b'old'), (b'Y\n', 1, b'old')]:
            with self.subTest(typed=typed):
                self.write('ab.Z', ABABABA_Z)
                self.write('ab', b'old')
                self.assertEqual(self.answer(typed), status)
                self.assertEqual(self.read('ab'), contents)
