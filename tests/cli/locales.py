"""Locales that cases run under, made with localedef in a private folder for
the run (removed at its end) and selected through LOCPATH: the system's own
locales are never generated or changed."""

import atexit
import os
import shutil
import subprocess
import tempfile

_folder = None
_made = {}


def private_locale(name, source, charmap):
    """Makes locale `name` from the locale source `source` and the character
    map `charmap`. Returns (environment, None) where the environment selects
    it, or (None, why) when it cannot be made here."""
    global _folder
    if name not in _made:
        if _folder is None:
            _folder = tempfile.mkdtemp(prefix='vostrel-locales-')
            atexit.register(shutil.rmtree, _folder, True)
        # -c: a character map that is not ASCII-compatible (Shift-JIS) is
        # only a warning, and the locale is made all the same.
        try:
            made = subprocess.run(['localedef', '-c', '-i', source, '-f', charmap,
                                   os.path.join(_folder, name)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            output = made.stdout.strip()
        except OSError as e:
            output = str(e)
        if os.path.exists(os.path.join(_folder, name, 'LC_CTYPE')):
            _made[name] = ({'LOCPATH': _folder, 'LC_ALL': name}, None)
        else:
            why = output.splitlines()[-1] if output else 'no output'
            _made[name] = (None, 'localedef cannot make %s (%s; its sources come with '
                                 'apt-get install locales)' % (name, why))
    return _made[name]
