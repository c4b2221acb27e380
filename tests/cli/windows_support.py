"""What the cases of the Windows program share: the mark that skips them
elsewhere, and the locales whose code pages Wine runs it with."""

import unittest

from harness import *  # noqa: F401,F403
from locales import private_locale

windows_only = unittest.skipUnless(on_windows(), 'for the Windows program only (--target windows)')


# Wine takes its code page from the C library's locale; one that cannot be
# loaded would leave it at the C locale's.
JAPANESE_ENV, NO_JAPANESE = (private_locale('ja_JP.UTF-8', 'ja_JP', 'UTF-8')
                             if on_windows() else (None, 'for the Windows program only'))

# Under a UTF-8 locale Wine runs the program with code page 1252, which has
# no Omega (only the best-fit O) and no katakana at all.
WESTERN_ENV, NO_WESTERN = (private_locale('en_US.UTF-8', 'en_US', 'UTF-8')
                           if on_windows() else (None, 'for the Windows program only'))
