"""An installation's configuration files are its operator's until the update
writes this installation's paths into the release's records: `auto ...
overwrite` stopped anywhere before the update (a failed write, a full disk,
Ctrl-C, on Windows a program held by a running node) leaves zarvek.dat,
mbases.dat and fbases.dat byte for byte as they were."""

import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import AUTO_EXTRACT_FAILED, WINDOWS, lines, native_path, read  # noqa: E402

CONFIG = ["zarvek.dat", os.path.join("data", "mbases.dat"), os.path.join("data", "fbases.dat")]
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


class ConfigurationKept(harness.ScratchTestCase):
    """The sample release in run/ and an installation of it in inst/ whose
    configuration files the operator has since changed."""

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        harness.stage_sample_release(self.run_dir)
        self.inst = self.path("inst")
        self.assertEqual(self.install("auto", native_path(self.inst)).returncode, 0)
        # The operator's settings: a byte of each file's first record that
        # the update never writes.
        for rel in CONFIG:
            data = bytearray(self.read_file(os.path.join("inst", rel)))
            data[-1] ^= 0x5A
            self.write_file(os.path.join("inst", rel), bytes(data))
        self.before = {rel: self.read_file(os.path.join("inst", rel)) for rel in CONFIG}

    def install(self, *args, prefix=(), **popen):
        return harness.run_command(list(prefix) + harness.program("install") + list(args), self.run_dir,
                                   env=TRACED_ENV, **popen)

    def assert_configuration_kept(self):
        for rel in CONFIG:
            self.assertEqual(self.read_file(os.path.join("inst", rel)), self.before[rel], rel)

    def test_a_run_stopped_before_the_update_keeps_the_configuration(self):
        if WINDOWS or not shutil.which("strace"):
            self.skipTest("failures are injected with strace, natively")
        renames = "rename,renameat,renameat2"
        # (what stops the run, the strace option, the exit code, the last
        # line); the renames count the files published: the programs, then
        # the data files, the display files...
        cases = [
            ("a program that cannot be replaced", "inject=%s:error=EACCES:when=10" % renames, 1,
             AUTO_EXTRACT_FAILED),
            ("a full disk in the data groups", "inject=linkat:error=ENOSPC:when=12", 1, AUTO_EXTRACT_FAILED),
            ("Ctrl-C in the data groups", "inject=%s:signal=SIGINT:when=9" % renames, -signal.SIGINT, None),
        ]
        for what, option, code, last in cases:
            with self.subTest(what):
                result = self.install("auto", self.inst, "overwrite",
                                      prefix=["strace", "-f", "-qq", "-o", os.devnull, "-e", option])
                self.assertEqual(result.returncode, code, result.stderr)
                if last:
                    self.assertEqual(lines(result.stdout)[-1], last)
                self.assert_configuration_kept()
        # Run again to its end, the update writes this installation's records.
        self.assertEqual(self.install("auto", self.inst, "overwrite").returncode, 0)
        self.assertNotEqual(self.read_file(os.path.join("inst", "zarvek.dat")), self.before["zarvek.dat"])

    def test_a_program_held_by_a_running_node_keeps_the_configuration(self):
        if not WINDOWS:
            self.skipTest("on Linux an open file does not keep its name from being replaced")
        holder = subprocess.Popen(harness.program("hold_file") + [native_path(self.path("inst", "zvd.exe")), "20000"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: holder.poll() is None and (holder.kill(), holder.wait()))
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        result = self.install("auto", native_path(self.inst), "overwrite", timeout=120)
        self.assertEqual((result.returncode, lines(result.stdout)[-1]), (1, AUTO_EXTRACT_FAILED))
        self.assert_configuration_kept()


if __name__ == "__main__":
    harness.main()
