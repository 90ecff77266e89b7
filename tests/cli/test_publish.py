"""How every file is written: a protected file stays as it is, a replaced
file keeps its permission bits (and, replaced as root, its owner and group),
a temporary file that a dead run left is removed by the next run (and a live
run's is not), a release note that cannot be copied keeps the old one, a
file in place whose name could not be flushed is no failure, and a failed
write to standard output ends with exit code 1 and one line on standard
error."""

import fcntl
import os
import re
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
READ_ONLY = harness.READ_ONLY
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
        result = harness.run_command((command or harness.program("install")) + ["replace", self.root],
                                     self.run_dir, **popen)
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
                result = harness.run_command(command + ["auto", native_path(inst), "overwrite"],
                                             self.run_dir, **options)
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

    @staticmethod
    def written(folder):
        """Whether a file in `folder` holds data."""
        for name in os.listdir(folder):
            try:
                if os.path.getsize(os.path.join(folder, name)) > 0:
                    return True
            except OSError:  # gone meanwhile
                pass
        return False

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
        # Killed once the temporary file holds data: it is marked for
        # deletion right after it is made, before anything is written to it.
        # (A kill between the two leaves the name to the next run, which
        # removes it: test_a_dead_runs_temporary_file_goes_and_a_live_runs_stays.)
        deadline = time.monotonic() + 60
        while not self.written(dest):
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
        result = harness.run_command(["strace", "-f", "-qq", "-o", trace, "-e", "trace=linkat",
                                      "-e", "inject=linkat:error=ENOENT:when=1"]
                                     + harness.program("install") + ["replace", self.root], self.run_dir, env=env)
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
                    err = harness.communicate(proc, timeout=120).stderr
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


def strace(args, trace_log, *options):
    """The command that runs the program under strace, its calls logged."""
    return ["strace", "-f", "-qq", "-yy", "-o", trace_log] + list(options) + harness.program("install") + args


# A rename in a strace -yy log: by path, or by a name in a directory's
# descriptor (shown with its path).
RENAME = re.compile(r' rename\("[^"]*", "([^"]*)"| renameat2?\(\d+<[^>]*>, "[^"]*", \d+<([^>]*)>, "([^"]*)"')


def renamed_to(call):
    """The path a logged rename gives its file."""
    found = RENAME.search(call)
    return found.group(1) or os.path.join(found.group(2), found.group(3))


# The leak checker of a sanitizer build cannot work under a tracer.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
# An owner and group that neither root nor the release has.
OWNER = (NOBODY, NOBODY - 1)


class Installed(harness.ScratchTestCase):
    """The sample release in run/ and an installation of it in inst/, as an
    operator has it: its files owned by the BBS account, zvd.exe mode 750
    and data/prompts.dat mode 600. Runs natively as root. Its directories
    and zarvek.dat stay root's: over a tree another user owns, root works as
    that user (test_root_identity.py)."""

    def setUp(self):
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("owners are given away by root on POSIX")
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        harness.stage_sample_release(self.run_dir)
        self.inst = self.path("inst")
        self.install("auto", self.inst)
        for folder, _, files in os.walk(self.inst):
            for name in files:
                if name != "zarvek.dat":
                    os.chown(os.path.join(folder, name), *OWNER)
        os.chmod(os.path.join(self.inst, "zvd.exe"), 0o750)
        os.chmod(os.path.join(self.inst, "data", "prompts.dat"), 0o600)

    def install(self, *args, command=None):
        result = subprocess.run(command or harness.program("install") + list(args), cwd=self.run_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TRACED_ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        return lines(result.stdout), result.stderr.decode("latin-1").splitlines()

    def files(self):
        """{path below inst/: (inode, owner, group, permission bits)} of every file."""
        found = {}
        for folder, _, files in os.walk(self.inst):
            for name in files:
                st = os.stat(os.path.join(folder, name))
                found[os.path.relpath(os.path.join(folder, name), self.inst)] = (
                    st.st_ino, st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
        return found

    def test_every_mode_keeps_the_owner_group_and_bits_of_the_files_it_replaces(self):
        modes = [("replace", ["replace", self.inst + "/"], ["zvd.exe", "data/prompts.dat"]),
                 ("extract", ["extract", "*", self.inst + "/"], ["zvd.exe"]),
                 ("auto overwrite", ["auto", self.inst, "overwrite"],
                  ["zvd.exe", "data/prompts.dat", "zarvek.dat", "data/mbases.dat", "docs/whatsnew.txt",
                   "themes/default/theme.ini"])]
        for label, args, replaced in modes:
            with self.subTest(label):
                before = self.files()
                if label == "auto overwrite":
                    # It removes the installation's record before it writes,
                    # and publishes its own last: a new file.
                    del before["install.sum"]
                out, err = self.install(*args)
                self.assertEqual(err, [])
                self.assertNotIn("ERROR", " ".join(out))
                after = self.files()
                for rel in replaced:  # replaced indeed: another file now has the name
                    self.assertNotEqual(after[rel][0], before[rel][0], rel)
                self.assertEqual(after["zvd.exe"][1:], OWNER + (0o750,))
                for rel, (_, uid, gid, bits) in before.items():
                    self.assertEqual(after[rel][1:], (uid, gid, bits), rel)
                # A new file is root's, as any new file of root's.
                for rel in set(after) - set(before):
                    self.assertEqual(after[rel][1:3], (0, 0), rel)
                    os.remove(os.path.join(self.inst, rel))
        self.assertEqual(self.files()["data/prompts.dat"][1:], OWNER + (0o600,))

    def test_a_file_that_cannot_take_the_old_owner_is_not_replaced(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        before = self.files()
        out, err = self.install(command=strace(["replace", self.inst + "/"], self.path("trace"),
                                               "-e", "inject=fchown:error=EPERM:when=1"))
        failed = [l for l in out if l.endswith("ERROR")]
        self.assertEqual(len(failed), 1, out)
        name = failed[0][len("Replacing: "):].split()[0]
        self.assertEqual(err, ["install: " + name + ": Operation not permitted"])
        after = self.files()
        self.assertEqual(after[os.path.relpath(name, self.inst)], before[os.path.relpath(name, self.inst)])
        # The others are replaced, and no temporary file stays.
        replaced = [os.path.relpath(l[len("Replacing: "):].split()[0], self.inst) for l in out if l.endswith("OK")]
        self.assertEqual(len(replaced), 9)
        for rel in replaced:
            self.assertNotEqual(after[rel][0], before[rel][0], rel)
        self.assertEqual(sorted(after), sorted(before))

    def test_a_failed_flush_after_the_rename_is_no_failure_of_the_file(self):
        # The flush of the directory after a file took its name fails (the
        # disk reports an error): the file holds its new content, its line
        # stays as it was, and one line on standard error names the file
        # and the risk.
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        args = ["auto", self.inst, "overwrite"]
        trace_log = self.path("trace")
        clean_out, _ = self.install(command=strace(args, trace_log, "-e", "trace=fsync,rename,renameat,renameat2"))
        calls = read(trace_log).decode("latin-1").splitlines()
        for rel in ("zvd.exe", "zarvek.dat", "docs/whatsnew.txt"):
            with self.subTest(rel):
                target = os.path.join(self.inst, rel)
                # The flush after the last rename to the target (zarvek.dat is
                # extracted first, then updated).
                fsyncs, renamed, when = 0, False, None
                for call in calls:
                    if RENAME.search(call):
                        renamed = renamed_to(call) == target
                    elif " fsync(" in call:
                        fsyncs += 1
                        if renamed:
                            when, renamed = fsyncs, False
                self.assertIsNotNone(when, "no flush after the rename of " + target)
                with open(target, "r+b") as f:  # an older version, so the new one shows
                    f.write(b"X")
                out, err = self.install(command=strace(args, self.path("trace2"),
                                                       "-e", "inject=fsync:error=EIO:when=%d" % when))
                self.assertEqual(out, clean_out)
                self.assertEqual(err, ["install: %s: in place, but the change may not survive a power cut: "
                                       "Input/output error" % target])
                self.assertNotEqual(read(target)[:1], b"X")


if __name__ == "__main__":
    harness.main()
