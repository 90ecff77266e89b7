"""A fresh installation is built beside its place and moved in whole: a run
killed in the middle of any group, or one that fails, leaves no root and
nothing beside it, and the next run without overwrite simply installs."""

import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import AUTO_EXTRACT_FAILED, AUTO_HEADER, SEP, lines, native_path, pack, read  # noqa: E402

WAIT = 60  # seconds any wait below may take at most
BIG = os.urandom(1 << 20) * 16  # written after the chosen file: time to kill the run
GROUPS = [  # group, the directory below the root its files go to
    ("ROOT", ""), ("DATA", "data"), ("TEXT", "themes/default/text"), ("MENUS", "themes/default/menus"),
    ("SCRIPT", "themes/default/scripts"), ("DOCS", "docs"),
]


def staging_dirs(parent):
    return [n for n in os.listdir(parent) if ".zvstage~" in n]


class FreshInstall(harness.ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        # In each group a small file, the one a kill waits for, then a large one.
        self.files = {g: {"a-first.txt": b"first " + g.encode(), "b-chosen.txt": b"chosen " + g.encode(),
                          "c-big.bin": BIG} for g, _ in GROUPS}
        pack(self, [(g, self.files[g]) for g, _ in GROUPS], self.run_dir)
        self.parent = self.path("place")
        os.mkdir(self.parent)
        self.root = os.path.join(self.parent, "bbs")

    def install(self, *args):
        done = harness.run("install", ["auto"] + list(args), self.run_dir)
        return lines(done.stdout), done.returncode, done.stderr

    def assert_whole(self):
        for group, below in GROUPS:
            for name, data in self.files[group].items():
                self.assertEqual(read(os.path.join(self.root, *below.split("/"), name)), data, (group, name))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "install.sum")))
        self.assertEqual(os.listdir(self.parent), ["bbs"])

    def kill_when_written(self, group, below):
        proc = subprocess.Popen(harness.program("install") + ["auto", native_path(self.root)], cwd=self.run_dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + WAIT
        while not any(os.path.exists(os.path.join(self.parent, s, *below.split("/"), "b-chosen.txt"))
                      for s in staging_dirs(self.parent)):
            self.assertIsNone(proc.poll(), "the run ended before " + group + " was written")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=WAIT)

    def test_a_run_killed_in_each_group_leaves_no_root_and_the_rerun_installs(self):
        for group, below in GROUPS:
            with self.subTest(group=group):
                self.kill_when_written(group, below)
                self.assertFalse(os.path.exists(self.root))
                self.assertEqual(len(staging_dirs(self.parent)), 1)
                # Again, without overwrite: the killed run's staging goes too.
                out, code, _ = self.install(native_path(self.root))
                self.assertEqual((out[-1], code), ("Installation complete", 0))
                self.assert_whole()
                shutil.rmtree(self.root)

    def test_a_killed_runs_staging_goes_and_a_live_runs_stays(self):
        if harness.WINDOWS:
            self.skipTest("the live run's lock is a POSIX flock here; under wine a lock file the test cannot hold")
        for name, held in ((".bbs.zvstage~0", True), (".bbs.zvstage~1", False)):
            os.makedirs(os.path.join(self.parent, name, "data"))
            with open(os.path.join(self.parent, name, "data", "half.dat"), "wb") as f:
                f.write(b"half")
            if held:
                fd = os.open(os.path.join(self.parent, name), os.O_RDONLY | os.O_DIRECTORY)
                self.addCleanup(os.close, fd)
                fcntl.flock(fd, fcntl.LOCK_EX)
        out, code, _ = self.install(native_path(self.root))
        self.assertEqual((out[-1], code), ("Installation complete", 0))
        self.assertEqual(sorted(os.listdir(self.parent)), [".bbs.zvstage~0", "bbs"])
        self.assertEqual(read(os.path.join(self.parent, ".bbs.zvstage~0", "data", "half.dat")), b"half")

    def test_a_full_disk_leaves_no_root_and_no_staging(self):
        disk = self.small_disk("4m")
        self.root = os.path.join(disk, "bbs")
        out, code, err = self.install(native_path(self.root))
        self.assertEqual((out[-1], code), (AUTO_EXTRACT_FAILED, 1))
        self.assertIn("No space left on device", err.decode())
        self.assertEqual(os.listdir(disk), [])

    def test_a_name_held_twice_is_the_later_copy_and_one_line(self):
        # An older packer's archive (no checksums) may hold a name twice: in
        # the staging directory the second copy finds the first at its name.
        with open(os.path.join(self.run_dir, "install_data.zrv"), "wb") as f:
            f.write(harness.raw_archive([(b"twice.txt", b"ROOT", b"first copy"), (b"twice.txt", b"ROOT", b"second")]))
        out, code, _ = self.install(native_path(self.root))
        self.assertEqual((out[-1], code), ("Installation complete", 0))
        self.assertEqual(read(os.path.join(self.root, "twice.txt")), b"second")
        self.assertEqual(sorted(n for n in os.listdir(self.root) if os.path.isfile(os.path.join(self.root, n))),
                         ["install.sum", "twice.txt"])
        listed = [line for line in read(os.path.join(self.root, "install.sum")).split(b"\n") if b"twice" in line]
        self.assertEqual(listed, [hashlib.sha256(b"second").hexdigest().encode() + b" 6 system/twice.txt"])
        self.assertEqual(os.listdir(self.parent), ["bbs"])

    def test_missing_parents_are_staged_and_moved_in_as_one(self):
        self.root = os.path.join(self.parent, "new", "deeper", "bbs")
        out, code, _ = self.install(native_path(self.root))
        self.assertEqual((out[-1], code), ("Installation complete", 0))
        self.assertEqual(os.listdir(self.parent), ["new"])
        self.assertEqual(os.listdir(os.path.join(self.parent, "new", "deeper")), ["bbs"])

    def test_a_link_left_at_a_staging_name_is_passed_by_not_followed(self):
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        self.write_file("elsewhere/kept.txt", b"not the installer's")
        planted = os.path.join(self.parent, ".bbs.zvstage~0")
        os.symlink(elsewhere, planted, target_is_directory=True)
        out, code, _ = self.install(native_path(self.root))
        self.assertEqual((out[-1], code), ("Installation complete", 0))
        self.assertEqual(sorted(os.listdir(self.parent)), [".bbs.zvstage~0", "bbs"])
        self.assertTrue(os.path.islink(planted))
        self.assertEqual(os.listdir(elsewhere), ["kept.txt"])
        self.assertEqual(read(os.path.join(elsewhere, "kept.txt")), b"not the installer's")

    def test_an_unwritable_parent_gives_the_refusal_of_the_root(self):
        if harness.WINDOWS:
            self.skipTest("permissions are POSIX modes here")
        os.chmod(self.parent, 0o555)
        self.addCleanup(os.chmod, self.parent, 0o755)
        command, options = harness.as_user(self, 65534, 65534) if os.geteuid() == 0 else (None, {})
        if command:
            os.chmod(self.dir, 0o755)
            os.chmod(self.run_dir, 0o755)
            for name in os.listdir(self.run_dir):
                os.chmod(os.path.join(self.run_dir, name), 0o644)
            done = harness.run_command(command + ["auto", self.root], self.run_dir, **options)
        else:
            done = harness.run("install", ["auto", self.root], self.run_dir)
        system = self.root + SEP
        self.assertEqual((lines(done.stdout), done.returncode),
                         (AUTO_HEADER + ["Base directory: " + system, "", "Unable to create: " + system], 1))
        self.assertEqual(os.listdir(self.parent), [])


if __name__ == "__main__":
    harness.main()
