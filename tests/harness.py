"""Shared helpers of the end-to-end tests: run the built programs natively or
under wine, in a scratch directory, and compare their output."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("ZARVEK_BIN", "")
TARGET_OS = os.environ.get("ZARVEK_TARGET_OS", "posix")
EMULATOR = os.environ.get("ZARVEK_EMULATOR", "")
SOURCE = os.environ.get("ZARVEK_SOURCE", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.environ.get("ZARVEK_RELEASE", "")

WINDOWS = TARGET_OS == "windows"
SEP = "\\" if WINDOWS else "/"
EOL = b"\r\n" if WINDOWS else b"\n"
EXE = ".exe" if WINDOWS else ""


def program(name):
    """Command prefix that runs the built program `name`."""
    path = os.path.join(BIN, name + EXE)
    return ([EMULATOR] if EMULATOR else []) + [path]


def native_path(path):
    """An absolute host path as the program under test spells it."""
    if WINDOWS:
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    return os.path.abspath(path)


def run(name, args, cwd, stdin=subprocess.DEVNULL, timeout=120):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return subprocess.run(program(name) + list(args), cwd=cwd, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=timeout)


def lines(output):
    """Splits program output into lines, checking every line end is native."""
    if not output:
        return []
    assert output.endswith(EOL), "output must end with a line end: %r" % output[-20:]
    parts = output[:-len(EOL)].split(EOL)
    for p in parts:
        assert b"\r" not in p and b"\n" not in p, "stray line end in %r" % p
    return [p.decode("latin-1") for p in parts]


class ScratchTestCase(unittest.TestCase):
    """A test with a fresh scratch directory as `self.dir`."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarvek-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_file(self, rel, data):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return p

    def read_file(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()


def main():
    unittest.main(argv=[sys.argv[0], "-v"])
