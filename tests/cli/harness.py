"""Runs the built program in scratch directories and checks, byte for byte,
what it printed, its exit status and the files it left behind."""

import errno
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest


class settings:
    """Filled in by run_cli_tests.py before the case modules are imported."""
    program = []        # command that starts the program, e.g. ['/path/vostrel']
    encoder = None      # path of vostrel_test_encoder
    target = 'posix'    # 'posix', or 'windows' for the .exe under Wine


BANNER = "UNIX-style decompressor, modified by Quillane version 1.0 08/2000\n"
USAGE = "Usage: vostrel [l] infile\n"

# The worked example: ABABABA with block mode on and 16-bit codes.
ABABABA_Z = bytes([0x1F, 0x9D, 0x90, 0x41, 0x84, 0x04, 0x1C, 0x08])


def finished(name):
    """What standard output holds after a successful expansion into `name`."""
    return BANNER + 'finished decompressing %s\n' % name


def question(name):
    """The overwrite question, as it stands on standard error."""
    return '%s already exists; do you wish to overwrite %s (y or n)? ' % (name, name)


def file_size_limit(size):
    """A preexec that limits the files the program writes to `size` bytes;
    past it a write fails (EFBIG) instead of ending the process."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def on_windows():
    return settings.target == 'windows'


def posix_only(reason):
    """Skips a case that cannot apply to the Windows program, saying why."""
    return unittest.skipIf(on_windows(), 'not on Windows: ' + reason)


def sanitizer_build():
    """True when the program is built with a sanitizer that reserves address
    space of its own (AddressSanitizer or ThreadSanitizer)."""
    with open(settings.program[-1], 'rb') as f:
        program = f.read()
    return b'__asan_init' in program or b'__tsan_init' in program


def console(text):
    """What a console text looks like in bytes: the Windows program writes
    its console streams in text mode, so each newline comes out as CR LF."""
    data = text.encode('latin-1')
    return data.replace(b'\n', b'\r\n') if on_windows() else data


def reason(code):
    """The system's text for an errno value, as the program shows it."""
    return os.strerror(code)


class result:
    def __init__(self, stdout, stderr, status):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status

    def __repr__(self):
        return 'status %r\nstdout %r\nstderr %r' % (self.status, self.stdout, self.stderr)


class cli_test(unittest.TestCase):
    """One scratch directory per case, removed afterwards."""

    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='vostrel-cli-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def fresh(self):
        """An empty scratch directory again, for the next row of a table."""
        self.tearDown()
        self.setUp()

    # --- files -----------------------------------------------------------

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mtime=None):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()

    def files(self):
        """The names in the scratch directory, links included."""
        return sorted(os.listdir(self.dir))

    # --- test data -------------------------------------------------------

    def compress(self, data, *options):
        """data compressed by the project's own encoder."""
        return subprocess.run([settings.encoder, *options], input=data,
                              stdout=subprocess.PIPE, check=True).stdout

    def codes(self, flags, *tokens):
        """A stream laid out code by code: decimal codes, or raw:HH bytes."""
        return subprocess.run([settings.encoder, '--codes', hex(flags),
                               *[str(t) for t in tokens]],
                              stdout=subprocess.PIPE, check=True).stdout

    # --- running the program ---------------------------------------------

    def vostrel(self, *args, reply=None, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, preexec=None, env=None, timeout=60, wrapper=()):
        """Runs the program in the scratch directory. With `reply`, handle 2
        is one end of a socket pair: the program's messages come back through
        it, and `reply` is what it reads there, followed by the end of the
        reply stream. `wrapper` is a command that starts the program."""
        child_env = dict(os.environ, LC_ALL='C')
        child_env.update(env or {})
        command = list(wrapper) + settings.program + [str(a) for a in args]
        if reply is None:
            p = subprocess.run(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                               stdout=stdout, stderr=stderr, env=child_env,
                               preexec_fn=preexec, timeout=timeout)
            return result(p.stdout, p.stderr, p.returncode)

        if on_windows():
            ours, p = self.start_with_reply_socket(command, stdout, child_env, preexec,
                                                   timeout)
        else:
            ours, theirs = socket.socketpair()
            p = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=stdout, stderr=theirs, env=child_env,
                                 preexec_fn=preexec)
            theirs.close()
        with ours:
            try:
                ours.sendall(reply)
                ours.shutdown(socket.SHUT_WR)
            except (BrokenPipeError, ConnectionResetError):
                pass    # it ended (a listing, say) without reading the reply
            ours.settimeout(timeout)
            err = b''
            while True:
                try:
                    chunk = ours.recv(65536)
                except ConnectionResetError:
                    break   # it ended without reading all of the reply
                if not chunk:
                    break
                err += chunk
            out = p.stdout.read() if p.stdout else None
            if p.stdout:
                p.stdout.close()
            status = p.wait(timeout=timeout)
        return result(out, err, status)

    def start_with_reply_socket(self, command, stdout, env, preexec, timeout):
        """Wine opens handle 2 of a program started from Linux for writing
        only. reply_bridge.exe (built beside the program) starts it with a
        TCP socket connected to ours as handle 2, which it can read and write
        like the socket pair elsewhere. The program's Linux path reaches it
        through Wine's drive Z:, the root of the file system."""
        bridge = os.path.join(os.path.dirname(settings.program[-1]), 'reply_bridge.exe')
        at = len(settings.program) - 1
        with socket.create_server(('127.0.0.1', 0)) as listener:
            listener.settimeout(timeout)
            port = str(listener.getsockname()[1])
            p = subprocess.Popen(command[:at] + [bridge, port] + command[at:], cwd=self.dir,
                                 stdin=subprocess.DEVNULL, stdout=stdout, env=env,
                                 preexec_fn=preexec)
            try:
                return listener.accept()[0], p
            except OSError:
                p.kill()
                p.wait()
                raise

    def assert_run(self, r, status, stderr=b'', stdout=None):
        """Checks the status and both streams exactly; stdout defaults to the
        banner alone. Texts are given as str and compared as console bytes."""
        if stdout is None:
            stdout = BANNER
        expected = (status, console(stdout) if isinstance(stdout, str) else stdout,
                    console(stderr) if isinstance(stderr, str) else stderr)
        self.assertEqual((r.status, r.stdout, r.stderr), expected)


__all__ = ['settings', 'BANNER', 'USAGE', 'ABABABA_Z', 'finished', 'question',
           'file_size_limit', 'on_windows', 'posix_only', 'sanitizer_build',
           'console', 'reason', 'result', 'cli_test']
