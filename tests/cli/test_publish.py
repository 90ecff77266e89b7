"""How every file is written: a protected file stays as it is, a replaced
file keeps its permission bits, a temporary file that a dead run left is
removed by the next run (and a live run's is not), a release note that
cannot be copied keeps the old one, and a failed write to standard output
ends with exit code 1 and one line on standard error."""

import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import EXTRACT_ERROR, IN_USE, SEP, WINDOWS, fit, lines, native_path, pack, read, run  # noqa: E402

RELEASE = [
    ("ROOT", {"zvd.exe": b"new zvd", "zutil.exe": b"new zutil"}),
    ("DATA", {"prompts.dat": b"new prompts"}),
    ("TEXT", {"theme.ini": b"[theme]"}),
]
# The reason of a target this user may not write, and of a program file held
# by a running program (Windows).
READ_ONLY = "read-only file: "
# Another user than root, to show what a user without write permission meets.
NOBODY = 65534
DEAD_LEFTOVER = "~0bad" if WINDOWS else ".zrvtmp-0badcafe"


class Publish(harness.InstallationTestCase):
    RELEASE = RELEASE

    def setUp(self):
        super().setUp()
        for name in ("zvd.exe", "zutil.exe"):
            self.write_file(os.path.join("bbs", name), b"old " + name.encode())
        self.write_file(os.path.join("bbs", "data", "prompts.dat"), b"old prompts")

    def replace(self, command=None, **popen):
        result = subprocess.run((command or harness.program("install")) + ["replace", self.root], cwd=self.run_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
        self.assertEqual(result.returncode, 0)
        out = lines(result.stdout)
        self.reasons = harness.reasons(self, out, result.stderr)
        return out

    def replace_lines(self, failing=()):
        """replace's output, with ERROR for the names in `failing`."""
        out = ["", 'Searching "%s" for files to replace...' % self.root, ""]
        # No zarvek.dat: prompts.dat goes to the working directory.
        for name in ("zutil.exe", "zvd.exe", "prompts.dat"):
            path = name if name == "prompts.dat" else self.root + name
            if name in failing:
                out += ["Replacing: " + fit(path) + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:]
            else:
                out.append("Replacing: " + fit(path) + "OK")
        return out + ["", "Operations complete"]

    def mode(self, rel):
        return stat.S_IMODE(os.stat(self.path(rel)).st_mode)

    # Protected files and permission bits

    def runners(self):
        """(who, whether a read-only file is protected from them, the user
        id to run as, or None for this process's own)."""
        if WINDOWS:
            return [("windows", True, None)]
        if os.geteuid() != 0:
            return [("user", True, None)]
        # Root may write a read-only file, as it may in place; another user
        # may not.
        return [("root", False, None), ("nobody", True, NOBODY)]

    def test_a_read_only_file_is_protected_from_whom_it_protects_and_bits_are_kept(self):
        config = b"zarvek.dat " + bytes(8181)
        for who, protected, user in self.runners():
            with self.subTest(who):
                command, options = (harness.program("install"), {}) if user is None else \
                    harness.as_user(self, user, user)
                self.write_file("bbs/zvd.exe", b"old zvd")
                self.write_file("bbs/zutil.exe", b"old zutil")
                inst = self.path("inst")
                self.write_file("inst/zarvek.dat", config)
                self.write_file("inst/data/mbases.dat", bytes(768))
                self.write_file("inst/data/fbases.dat", bytes(640))
                if who == "nobody":
                    for folder, dirs, files in os.walk(self.dir):
                        for name in dirs + files + ["."]:
                            os.chown(os.path.join(folder, name), NOBODY, NOBODY)
                os.chmod(self.path("bbs/zvd.exe"), 0o555)
                os.chmod(self.path("bbs/zutil.exe"), 0o751)
                os.chmod(self.path("inst/zarvek.dat"), 0o444)

                self.assertEqual(self.replace(command, **options),
                                 self.replace_lines(failing=["zvd.exe"] if protected else []))
                self.assertEqual(self.read_file("bbs/zvd.exe"), b"old zvd" if protected else b"new zvd")
                self.assertEqual(self.read_file("bbs/zutil.exe"), b"new zutil")
                if protected:
                    self.assertEqual(len(self.reasons), 1)
                    self.assertTrue(self.reasons[0].startswith(self.root + "zvd.exe: " + READ_ONLY), self.reasons)
                if not WINDOWS:
                    self.assertEqual((self.mode("bbs/zvd.exe"), self.mode("bbs/zutil.exe")), (0o555, 0o751))
                os.remove(os.path.join(self.run_dir, "prompts.dat"))

                # The configuration update meets a protected file the same way.
                result = subprocess.run(command + ["auto", native_path(inst), "overwrite"],
                                        cwd=self.run_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        **options)
                update = ["Unable to update: " + native_path(inst) + SEP + "zarvek.dat"] if protected else []
                self.assertEqual(lines(result.stdout)[-3 - len(update):],
                                 ["Updating data files..."] + update + ["", "Installation complete"])
                reasons = harness.reasons(self, lines(result.stdout), result.stderr)
                if protected:
                    self.assertTrue(reasons[0].startswith(native_path(inst) + SEP + "zarvek.dat: " + READ_ONLY),
                                    reasons)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.read_file("inst/zarvek.dat") == config, protected)
                self.assertNotEqual(self.read_file("inst/data/mbases.dat"), bytes(768))
                if not WINDOWS:
                    self.assertEqual(self.mode("inst/zarvek.dat"), 0o444)
                self.assertEqual(sorted(os.listdir(self.bbs)), ["data", "zutil.exe", "zvd.exe"])
                shutil.rmtree(inst)

    def test_a_program_held_by_a_running_program_is_kept_and_named(self):
        if not WINDOWS:
            self.skipTest("a running program holds its file on Windows only")
        # The BBS: a program that keeps running, started as zarvek.exe.
        shutil.copy(os.path.join(harness.BIN, "keep_running.exe"), os.path.join(self.bbs, "zarvek.exe"))
        held = read(os.path.join(self.bbs, "zarvek.exe"))
        pack(self, [("ROOT", {"zarvek.exe": b"new zarvek"})], self.run_dir)  # added to the release
        stop = self.path("stop")
        bbs = subprocess.Popen(harness.program("install")[:-1] + [os.path.join(self.bbs, "zarvek.exe"),
                                                                  native_path(stop)],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: bbs.poll() is None and bbs.kill())
        self.addCleanup(lambda: open(stop, "wb").close())
        self.assertEqual(bbs.stdout.readline().strip(), b"running")
        out = self.replace()
        self.assertEqual(out[3:6], ["Replacing: " + fit(self.root + "zarvek.exe") + EXTRACT_ERROR[0]]
                         + EXTRACT_ERROR[1:3])
        self.assertEqual(self.reasons, [self.root + "zarvek.exe: " + IN_USE])
        self.assertEqual(read(os.path.join(self.bbs, "zarvek.exe")), held)
        self.assertEqual(self.read_file("bbs/zvd.exe"), b"new zvd")
        open(stop, "wb").close()
        self.assertEqual(bbs.wait(timeout=60), 0)
        # Stopped, the program is replaced.
        self.replace()
        self.assertEqual((read(os.path.join(self.bbs, "zarvek.exe")), self.reasons), (b"new zarvek", []))

    # Leftovers

    def test_a_dead_runs_temporary_file_goes_and_a_live_runs_stays(self):
        self.write_file(os.path.join("bbs", DEAD_LEFTOVER), b"half")
        live = None
        if not WINDOWS:  # held as a live run holds it: locked while named
            live = self.write_file(os.path.join("bbs", ".zrvtmp-11111111"), b"live")
            holder = open(live, "rb")
            self.addCleanup(holder.close)
            fcntl.flock(holder, fcntl.LOCK_EX)
        self.assertEqual(self.replace(), self.replace_lines())
        expected = ["data", "zutil.exe", "zvd.exe"] + ([".zrvtmp-11111111"] if live else [])
        self.assertEqual(sorted(os.listdir(self.bbs)), sorted(expected))
        self.assertEqual(self.read_file("bbs/zvd.exe"), b"new zvd")

    def test_a_killed_windows_run_leaves_no_temporary_file(self):
        if not WINDOWS:
            self.skipTest("the Linux build's new files have no name; test_faults kills it while writing")
        big = os.path.join(self.dir, "big")
        pack(self, [("ROOT", {"big.bin": os.urandom(1 << 20) * 200})], big)
        dest = self.path("dest")
        os.mkdir(dest)
        proc = subprocess.Popen(harness.program("install") + ["extract", "*", native_path(dest)], cwd=big,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 60
        while not os.listdir(dest):  # the temporary file is being written
            self.assertIsNone(proc.poll(), "the program ended before writing")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=60)
        deadline = time.monotonic() + 30
        while os.listdir(dest) and time.monotonic() < deadline:  # the system closes its files
            time.sleep(0.05)
        self.assertIn(os.listdir(dest), ([], ["big.bin"]))

    # How a new file gets its name

    def test_new_files_are_named_where_the_kernel_will_not_link_a_descriptor(self):
        # Older kernels refuse to link an open file's descriptor for an
        # unprivileged process (ENOENT); the first refusal turns every later
        # link to the file's /proc/self/fd entry.
        if WINDOWS or not shutil.which("strace"):
            self.skipTest("needs the Linux build and strace")
        trace = self.path("linkat.trace")
        # The leak checker of a sanitizer build cannot work under a tracer.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        result = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=linkat",
                                 "-e", "inject=linkat:error=ENOENT:when=1"]
                                + harness.program("install") + ["replace", self.root], cwd=self.run_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(lines(result.stdout), self.replace_lines())
        self.assertEqual([self.read_file(n) for n in ("bbs/zvd.exe", "bbs/zutil.exe", "run/prompts.dat")],
                         [b"new zvd", b"new zutil", b"new prompts"])
        self.assertEqual(sorted(os.listdir(self.bbs)), ["data", "zutil.exe", "zvd.exe"])
        calls = [line for line in read(trace).decode().splitlines() if "linkat(" in line]
        self.assertIn("AT_EMPTY_PATH", calls[0])
        self.assertIn("(INJECTED)", calls[0])
        self.assertTrue(all("/proc/self/fd/" in call for call in calls[1:]), calls)

    # Release notes

    def test_a_note_that_cannot_be_copied_keeps_the_old_one(self):
        root = self.path("inst")
        with open(os.path.join(self.run_dir, "upgrade.txt"), "wb") as f:
            f.write(b"new upgrade notes")
        os.mkdir(os.path.join(self.run_dir, "whatsnew.txt"))  # opens, but cannot be read (Linux)
        self.write_file(os.path.join("inst", "docs", "whatsnew.txt"), b"old notes")
        result = run("install", ["auto", native_path(root), "overwrite"], cwd=self.run_dir)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(read(os.path.join(root, "docs", "whatsnew.txt")), b"old notes")
        self.assertEqual(read(os.path.join(root, "docs", "upgrade.txt")), b"new upgrade notes")
        self.assertEqual(sorted(os.listdir(os.path.join(root, "docs"))), ["upgrade.txt", "whatsnew.txt"])

    # Standard output

    def test_a_failed_write_to_standard_output_ends_with_exit_code_1(self):
        cases = [("full disk", "/dev/full")] if os.path.exists("/dev/full") else []
        cases.append(("closed pipe", None))
        for label, device in cases:
            with self.subTest(label):
                root = self.path("inst-" + label.replace(" ", "-"))
                argv = harness.program("install") + ["auto", native_path(root)]
                if device:
                    with open(device, "wb") as out:
                        proc = subprocess.run(argv, cwd=self.run_dir, stdout=out, stderr=subprocess.PIPE)
                    code, err = proc.returncode, proc.stderr
                else:
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                    proc = subprocess.Popen(argv, cwd=self.run_dir, stdout=write_end, stderr=subprocess.PIPE)
                    os.close(write_end)
                    err = proc.communicate(timeout=120)[1]
                    code = proc.returncode
                self.assertEqual(code, 1)
                # The last line, once; before it the reasons of the data
                # files this release lacks.
                err_lines = err.decode("latin-1").splitlines()
                self.assertEqual(sum("write error" in line for line in err_lines), 1, err)
                self.assertTrue(err_lines[-1].startswith("install: write error: "), err)
                # The installation itself is complete.
                self.assertEqual(read(os.path.join(root, "zvd.exe")), b"new zvd")
                self.assertEqual(read(os.path.join(root, "themes", "default", "theme.ini")), b"[theme]")


if __name__ == "__main__":
    harness.main()
