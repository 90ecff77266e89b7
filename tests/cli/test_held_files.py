"""Files that another program holds open while they are replaced (on
Windows, a running program or a virus scanner): a hold past the program's
waits fails that file alone and leaves it as it was, and a run killed while
it waits leaves no temporary file. A moment's hold that the waits outlast is
tested in the platform's unit tests, where its timing is under control."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import EXTRACT_ERROR, IN_USE, WINDOWS, fit, lines, native_path  # noqa: E402

RELEASE = [
    ("ROOT", {"zvd.exe": b"new zvd", "zutil.exe": b"new zutil"}),
    ("DATA", {"prompts.dat": b"new prompts"}),
]


class HeldFiles(harness.InstallationTestCase):
    RELEASE = RELEASE

    def setUp(self):
        if not WINDOWS:
            self.skipTest("on Linux an open file does not keep its name from being replaced")
        super().setUp()
        for name in ("zvd.exe", "zutil.exe"):
            self.write_file(os.path.join("bbs", name), b"old " + name.encode())

    def hold(self, rel, milliseconds):
        """A program holding the file open; returns once it holds it."""
        proc = subprocess.Popen(harness.program("hold_file") + [native_path(self.path(rel)), str(milliseconds)],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.addCleanup(proc.stdout.close)
        self.assertEqual(proc.stdout.readline().strip(), b"held")
        return proc

    def replace(self):
        return subprocess.Popen(harness.program("install") + ["replace", self.root], cwd=self.run_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def temporaries(self):
        return [name for name in os.listdir(self.bbs) if name.startswith("~")]

    def test_a_program_held_past_the_waits_stays_and_the_others_are_replaced(self):
        holder = self.hold("bbs/zvd.exe", 20000)
        proc = self.replace()
        done = harness.communicate(proc, timeout=120)
        out, err = done.stdout, done.stderr
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(harness.reasons(self, lines(out), err), [self.root + "zvd.exe: " + IN_USE])
        self.assertEqual(lines(out), [
            "", 'Searching "%s" for files to replace...' % self.root, "",
            "Replacing: " + fit(self.root + "zutil.exe") + "OK",
            "Replacing: " + fit(self.root + "zvd.exe") + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:] + [
            "Replacing: " + fit("prompts.dat") + "OK",
            "", "Operations complete"])
        holder.kill()
        holder.wait()
        self.assertEqual(self.read_file("bbs/zvd.exe"), b"old zvd.exe")
        self.assertEqual(self.read_file("bbs/zutil.exe"), b"new zutil")
        self.assertEqual(sorted(os.listdir(self.bbs)), ["data", "zutil.exe", "zvd.exe"])

    def test_a_run_killed_while_it_waits_leaves_no_temporary_file(self):
        self.hold("bbs/zvd.exe", 60000)
        proc = self.replace()
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.monotonic() + 60
        while not self.temporaries():  # zvd.exe's new file exists: the run waits for the holder
            self.assertIsNone(proc.poll(), "the program ended before writing")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        time.sleep(0.2)  # well inside the second of waits
        self.assertTrue(self.temporaries(), "the run no longer waits")
        os.kill(proc.pid, signal.SIGKILL)
        harness.communicate(proc, timeout=60)
        deadline = time.monotonic() + 30
        while self.temporaries() and time.monotonic() < deadline:  # the system closes its files
            time.sleep(0.05)
        self.assertEqual(sorted(os.listdir(self.bbs)), ["data", "zutil.exe", "zvd.exe"])
        self.assertEqual(self.read_file("bbs/zvd.exe"), b"old zvd.exe")


if __name__ == "__main__":
    harness.main()
