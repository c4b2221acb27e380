"""The Windows program only: an input that is a device is refused before
anything is read or waited on, and messages to a pipe or a file are in the
console's code page where the run has a console (the code page that the
console's own type and more read them in)."""

import os
import pty
import subprocess
import unittest

from harness import *  # noqa: F401,F403
from locales import private_locale

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')

WESTERN_ENV, NO_WESTERN = (private_locale('en_US.UTF-8', 'en_US', 'UTF-8')
                           if on_windows() else (None, 'for the Windows program only'))


@windows_only
class device_as_input(cli_test):
    def test_device_names_are_refused_at_once(self):
        # A serial port, the keyboard, the console's screen and the null
        # device: none is opened as a file, and nothing waits.
        for name in ['aux.txt.Z', 'con.Z', 'CONIN$', 'CONOUT$.Z', 'nul.Z', 'com1.Z']:
            with self.subTest(name=name):
                r = self.vostrel(name, timeout=30)
                self.assert_run(r, 1, stderr='%s: Invalid device name\n' % name)
                self.assertEqual(self.files(), [])


@windows_only
class messages_beside_a_console(cli_test):
    @unittest.skipIf(NO_WESTERN, NO_WESTERN)
    def test_pipe_gets_the_console_code_page(self):
        # Wine's console reads code page 437 here, which has Omega (0xEA)
        # where the ANSI code page 1252 has none; e acute is 0x82 there.
        for name in ['Ω.txt', 'é.txt']:
            with self.subTest(name=name):
                self.fresh()
                self.write(name + '.Z', ABABABA_Z)
                main, child = pty.openpty()
                try:
                    p = subprocess.run(settings.program + [name + '.Z'], cwd=self.dir,
                                       stdin=child, stdout=subprocess.PIPE, stderr=child,
                                       start_new_session=True, timeout=60,
                                       env=dict(os.environ, **WESTERN_ENV))
                finally:
                    os.close(child)
                    os.close(main)
                self.assertEqual((p.returncode, p.stdout),
                                 (0, console(BANNER + 'finished decompressing ') +
                                  name.encode('cp437') + console('\n')))
                self.assertEqual(self.read(name), b'ABABABA')
