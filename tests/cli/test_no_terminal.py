"""The full-screen installer started without a terminal: one line that says
so and names the unattended install, exit code 1, and nothing drawn."""

import os
import pty
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402

LINE = b"The full-screen installer needs a terminal; install auto <root> installs without one."


class NoTerminal(harness.ScratchTestCase):
    def run_installer(self, stdin, stdout, env=None):
        """Runs install without arguments; stdin and stdout are "pipe" or
        "tty" (one pseudo-terminal). Returns (everything written, exit code)."""
        master = tty = None
        if "tty" in (stdin, stdout):
            master, tty = pty.openpty()
        pipe_in = stdin == "pipe"
        environment = dict(os.environ, WINEDEBUG="-all", **(env or {}))
        proc = subprocess.Popen(harness.program("install"), cwd=self.dir, env=environment,
                                stdin=subprocess.PIPE if pipe_in else tty,
                                stdout=subprocess.PIPE if stdout == "pipe" else tty,
                                stderr=subprocess.PIPE)
        if pipe_in:
            proc.stdin.close()  # the installer must not wait for it
        try:
            code = proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        out = proc.stdout.read() if stdout == "pipe" else b""
        if master is not None:
            os.close(tty)
            out += read_all(master)
        self.assertEqual(proc.stderr.read(), b"")
        return out, code

    def test_a_pipe_on_either_side(self):
        for stdin, stdout in (("pipe", "pipe"), ("tty", "pipe"), ("pipe", "tty")):
            out, code = self.run_installer(stdin, stdout)
            where = "stdin %s, stdout %s" % (stdin, stdout)
            if stdout == "pipe":
                self.assertEqual(out, LINE + harness.EOL, where)
            elif harness.WINDOWS:
                # Wine's console draws on the terminal with sequences of its
                # own, moves the cursor over spaces and wraps at its width.
                shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", out)
                self.assertEqual(re.sub(rb"\s", b"", shown), re.sub(rb"\s", b"", LINE), where)
            else:  # the terminal turns a line feed into CR LF
                self.assertEqual(out, LINE + b"\r\n", where)
            self.assertEqual(code, 1, where)

    @unittest.skipIf(harness.WINDOWS, "TERM means nothing to the Windows console")
    def test_a_dumb_terminal(self):
        out, code = self.run_installer("tty", "tty", env={"TERM": "dumb"})
        self.assertEqual(out, LINE + b"\r\n")
        self.assertEqual(code, 1)


def read_all(fd):
    data = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other side is closed: all read
            break
        if not chunk:
            break
        data += chunk
    os.close(fd)
    return data


if __name__ == "__main__":
    harness.main()
