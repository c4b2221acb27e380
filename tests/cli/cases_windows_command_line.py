"""The Windows program's command line as a Windows user meets it: the
wildcards the command prompt leaves to its programs, /? for the help, and
files dropped on the program from Explorer, whose window closes as the run
ends."""

import os
import pty
import re
import select
import subprocess
import time
import unittest

from harness import *  # noqa: F401,F403
from locales import private_locale

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')

WESTERN_ENV, NO_WESTERN = (private_locale('en_US.UTF-8', 'en_US', 'UTF-8')
                           if on_windows() else (None, 'for the Windows program only'))


@windows_only
class wildcards(cli_test):
    @unittest.skipIf(NO_WESTERN, NO_WESTERN)
    def test_the_program_expands_them_in_order_of_name(self):
        # Names outside the ANSI code page too (1252 has no Omega), and a
        # folder and a name that does not match, which are left alone.
        names = ['b.Z', 'A.Z', 'Ω.Z', 'é.Z', 'c.txt', 'C.Z', 'a1.Z']
        for name in names:
            self.write(name, self.compress(name.encode('utf-8')))
        os.mkdir(self.path('dir.Z'))
        r = self.vostrel('*.Z', env=WESTERN_ENV)
        self.assert_run(r, 0, stdout=console(BANNER + 'finished decompressing A\n'
                                             'finished decompressing a1\n'
                                             'finished decompressing b\n'
                                             'finished decompressing C\n'
                                             'finished decompressing ') +
                        b'\xe9' + console('\nfinished decompressing ?\n'))
        for name in ['b.Z', 'A.Z', 'Ω.Z', 'é.Z', 'C.Z', 'a1.Z']:
            self.assertEqual(self.read(name[:-2]), name.encode('utf-8'))
        # In a folder, with the folder kept in the names.
        self.write('sub/x.Z', ABABABA_Z)
        self.assert_run(self.vostrel('sub\\?.Z'), 0, stdout=finished('x'))
        self.assertEqual(self.read('x'), b'ABABABA')

    def test_a_pattern_that_matches_nothing_is_an_open_failure(self):
        self.write('a.Z', ABABABA_Z)
        r = self.vostrel('none*.Z', 'a.Z')
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stderr.startswith(b'none*.Z: '), r.stderr)
        self.assertEqual(r.stdout, console(finished('a')))
        self.assertEqual(self.files(), ['a', 'a.Z'])

    def test_slash_question_mark_is_the_help(self):
        help_text = self.vostrel('--help')
        self.assertEqual(help_text.status, 0)
        self.assertEqual(self.vostrel('/?').stdout, help_text.stdout)


def visible(screen):
    """The text of a console's screen, without the terminal's controls."""
    return re.sub(rb'\x1b\[[0-9;?]*[a-zA-Z]', b'', screen).replace(b'\r', b'')


@windows_only
class dropped_on_the_program(cli_test):
    """Explorer starts the program with the files' full paths, alone at a
    console of its own that closes as it ends, in a current folder that the
    user did not choose (explorer_launch.exe does the same at a terminal)."""

    def launch(self, args, cwd):
        """Runs the program as Explorer would; returns whether it was still
        waiting a second after the outputs were whole, its status after
        Enter, and the screen."""
        launcher = os.path.join(os.path.dirname(settings.program[-1]), 'explorer_launch.exe')
        main, child = pty.openpty()
        p = subprocess.Popen(settings.program[:-1] + [launcher, settings.program[-1]] + args,
                             cwd=cwd, stdin=child, stdout=child, stderr=child,
                             start_new_session=True, env=dict(os.environ, LC_ALL='C'))
        os.close(child)
        screen = b''
        waiting = None
        try:
            deadline = time.monotonic() + 60
            while p.poll() is None and time.monotonic() < deadline:
                if select.select([main], [], [], 0.2)[0]:
                    try:
                        screen += os.read(main, 65536)
                    except OSError:
                        break
                if waiting is None and b'Press Enter' in visible(screen):
                    time.sleep(1)
                    waiting = p.poll() is None
                    os.write(main, b'\r')
            status = p.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(main)
        return waiting, status, visible(screen)

    def test_outputs_go_beside_the_inputs_and_the_window_waits(self):
        self.write('in/a.Z', self.compress(b'first'))
        self.write('in/bad.Z', self.codes(0x90, 65, 66, 300))
        self.write('in/b.Z', self.compress(b'second'))
        os.mkdir(self.path('elsewhere'))
        inputs = ['Z:' + self.path('in/' + name).replace('/', '\\')
                  for name in ['a.Z', 'bad.Z', 'b.Z']]
        waiting, status, screen = self.launch(inputs, self.path('elsewhere'))
        self.assertEqual((waiting, status), (True, 1), screen)
        self.assertEqual(sorted(os.listdir(self.path('in'))), ['a', 'a.Z', 'b', 'b.Z', 'bad.Z'])
        self.assertEqual((self.read('in/a'), self.read('in/b')), (b'first', b'second'))
        self.assertEqual(os.listdir(self.path('elsewhere')), [])
        self.assertIn(b'bad.Z: corrupt input\n', screen)
        self.assertTrue(screen.rstrip(b'\n').endswith(b'Press Enter to close this window.'),
                        screen)

    def test_from_a_prompt_nothing_changes(self):
        # cmd shares its console with the run: the output goes into the
        # current folder and the run ends at once.
        self.write('in/a.Z', ABABABA_Z)
        r = subprocess.run(settings.program[:-1] + ['cmd', '/c', settings.program[-1],
                                                     'in\\a.Z'],
                           cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read('a'), b'ABABABA')
        self.assertNotIn(b'Press Enter', r.stdout)
