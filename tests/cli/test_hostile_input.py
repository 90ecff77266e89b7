"""What another user can plant in an installation, or an operator can pipe in,
and the program must take without a hang, a crash or unbounded memory: a
FIFO or a device where a file is expected (refused as no regular file, in
each mode's own words), an install.sum of 64 GiB or with a line of 100 MB
(refused, its reason one short line), an endless stream as the archive
(refused at its first bytes; a copy that fills the temporary directory
stops and leaves nothing there), and the owner and bits a replaced file
lends (never set-user-id to a new owner)."""

import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import EXTRACT_ERROR, SEP, fit, lines, native_path  # noqa: E402

# No run may take long: a hang shows as a timeout, which fails the test.
TIMEOUT = 60
MENU = os.path.join("themes", "default", "menus", "main.mnu")
LIMIT = 16 << 20  # the most read of a checksum list or a configuration file
NOT_REGULAR = "not a regular file"


class HostileInput(harness.SampleInstalledTestCase):
    """The sample release in run/, installed into bbs/ by install auto."""

    def install(self, *args, stdin=subprocess.DEVNULL, env=None):
        return subprocess.run(harness.program("install") + list(args), cwd=self.run_dir, stdin=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                              env=dict(os.environ, WINEDEBUG="-all", **(env or {})))

    def plant(self, rel, make):
        """Puts what `make(path)` makes in the place of the installed file `rel`."""
        path = os.path.join(self.bbs, rel)
        os.remove(path)
        make(path)

    def expect(self, args, code, shown, reason):
        """Runs install `args`: exit code `code`, the line `shown` on standard
        output, and `reason` among the reasons on standard error."""
        result = self.install(*args)
        out = lines(result.stdout)
        err = result.stderr.decode("latin-1")
        self.assertEqual(result.returncode, code, (out, err))
        self.assertIn(shown, out, err)
        self.assertIn(reason, err, out)
        return out

    def test_a_fifo_or_a_device_where_a_file_belongs_is_refused_in_each_mode_without_a_wait(self):
        if harness.WINDOWS:
            self.skipTest("FIFOs and device files are POSIX's")
        kinds = [("a FIFO", os.mkfifo)]
        try:
            os.mknod(self.path("probe"), 0o644 | stat.S_IFCHR, os.makedev(1, 3))
            kinds.append(("a device", lambda p: os.mknod(p, 0o644 | stat.S_IFCHR, os.makedev(1, 3))))
        except OSError:
            pass  # no devices made here: the FIFO alone
        menu = self.root + MENU.replace(os.sep, SEP)
        bases = os.path.join("data", "mbases.dat")
        record = self.root + "install.sum"
        cases = [
            # where, the command, exit code, the line on standard output
            (MENU, ["verify", self.root], 1, "Changed: " + menu),
            # a configuration file: no operator's change, what stands there
            (bases, ["verify", self.root], 1, "Changed: " + self.root + bases.replace(os.sep, SEP)),
            (MENU, ["upgrade", self.root], 1, "Upgrade refused: nothing was changed"),
            (MENU, ["auto", self.root, "overwrite"], 1, harness.AUTO_EXTRACT_FAILED),
            ("zvd.exe", ["replace", self.root], 0, "Replacing: " + fit(self.root + "zvd.exe") + EXTRACT_ERROR[0]),
            ("install.sum", ["verify", self.root], 2, None),
            ("install.sum", ["upgrade", self.root], 2, "Unable to read: " + record),
            ("install.sum", ["replace", self.root], 0, "Unable to read: " + record),
            ("zarvek.dat", ["verify", self.root], 2, None),
            ("zarvek.dat", ["upgrade", self.root], 2, "No installation to upgrade in " + self.root),
        ]
        pristine = self.path("pristine")
        shutil.copytree(self.bbs, pristine, symlinks=True)
        for kind, make in kinds:
            for rel, args, code, shown in cases:
                with self.subTest(kind=kind, at=rel, mode=args[0]):
                    shutil.rmtree(self.bbs)
                    shutil.copytree(pristine, self.bbs, symlinks=True)
                    path = os.path.join(self.bbs, rel)
                    self.plant(rel, make)
                    result = self.install(*args)
                    out, err = lines(result.stdout), result.stderr.decode("latin-1")
                    self.assertEqual(result.returncode, code, (out, err))
                    if shown is not None:
                        self.assertIn(shown, out, err)
                    self.assertIn(native_path(path) + ": " + NOT_REGULAR, err)
                    self.assertFalse(stat.S_ISREG(os.lstat(path).st_mode), "the planted file was replaced")
        # extract into a directory where a FIFO stands at an entry's name.
        os.mkfifo(os.path.join(self.run_dir, "main.mnu"))
        self.expect(["extract", "main.mnu"], 0, "Extracting: " + fit("main.mnu") + EXTRACT_ERROR[0],
                    "main.mnu: " + NOT_REGULAR)

    def test_an_install_sum_of_64_gib_is_refused_without_reading_it(self):
        with open(os.path.join(self.bbs, "install.sum"), "r+b") as f:
            f.truncate(64 << 30)  # sparse where the file system allows
        record = self.root + "install.sum"
        reason = "install: %s: larger than %d bytes, the most read of such a file (%d bytes)" % (
            record, LIMIT, 64 << 30)
        for args, code, shown in [(["verify", self.root], 2, None),
                                  (["upgrade", self.root], 2, "Unable to read: " + record),
                                  (["replace", self.root], 0, "Unable to read: " + record)]:
            with self.subTest(mode=args[0]):
                result = self.install(*args)
                out = lines(result.stdout)
                self.assertEqual(result.returncode, code, out)
                if shown:
                    self.assertIn(shown, out)
                self.assertEqual(result.stderr.decode("latin-1").splitlines(), [reason])

    def test_a_long_line_in_install_sum_is_quoted_cut(self):
        line = "0" * 64 + " 1 system/"
        for length in (1 << 20, 100 << 20):
            with self.subTest(line=length):
                with open(os.path.join(self.bbs, "install.sum"), "wb") as f:
                    f.write(b"release 1\n" + line.encode() + b"n" * (length - len(line)) + b"\n")
                result = self.install("verify", self.root)
                self.assertEqual(result.returncode, 2)
                err = result.stderr.decode("latin-1")
                self.assertEqual(len(err.splitlines()), 1, err[:300])
                self.assertLess(len(err), 600)
                if length < LIMIT:  # quoted up to its 255th byte
                    self.assertIn('line 2: the path "' + ("system/" + "n" * 300)[:255] + '...": ', err)
                else:
                    self.assertIn("larger than %d bytes" % LIMIT, err)

    def stream(self, producer, env=None):
        """install auto with the archive read from a pipe that `producer`
        writes; its result."""
        if harness.WINDOWS:
            self.skipTest("the archive as a pipe is tried natively")
        archive = os.path.join(self.run_dir, "install_data.zrv")
        os.remove(archive)
        os.symlink("/proc/self/fd/0", archive)
        feed = subprocess.Popen(producer, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            return self.install("auto", native_path(self.path("new")), stdin=feed.stdout, env=env)
        finally:
            feed.stdout.close()
            feed.kill()
            feed.wait()

    def test_an_endless_stream_that_is_no_archive_is_refused_at_its_first_bytes(self):
        result = self.stream(["yes"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("Unable to find install_data.zrv", lines(result.stdout))
        self.assertIn("not a package archive", result.stderr.decode("latin-1"))
        self.assertFalse(os.path.exists(self.path("new")))

    def test_a_stream_that_fills_the_temporary_directory_stops_and_leaves_nothing(self):
        disk = self.small_disk("256k")
        header = harness.read(os.path.join(self.run_dir, "install_data.zrv"))[:11]
        # A valid archive header, then bytes without end.
        producer = [sys.executable, "-c", "import sys; o = sys.stdout.buffer; o.write(%r)\n"
                    "while True: o.write(b'z' * 65536)" % header]
        result = self.stream(producer, env={"TMPDIR": disk})
        self.assertEqual(result.returncode, 1)
        self.assertIn("Unable to find install_data.zrv", lines(result.stdout))
        self.assertRegex(result.stderr.decode("latin-1"),
                         r"cannot hold a copy of the stream in the temporary directory \(\d+ bytes copied\): "
                         r"No space left on device")
        self.assertEqual(os.listdir(disk), [])
        self.assertFalse(os.path.exists(self.path("new")))


class LentOwnerAndMode(harness.ScratchTestCase):
    """A file replaced by another user than its owner: the new file is that
    user's, with the old bits but for set-user-id and set-group-id."""

    def test_set_id_bits_go_only_to_a_file_of_the_same_owner(self):
        if harness.WINDOWS or os.geteuid() != 0:
            self.skipTest("needs root on POSIX, to make files of two owners")
        nobody = 65534
        command, popen = harness.as_user(self, nobody, nobody)
        os.chmod(self.dir, 0o755)
        work = self.path("work")
        os.mkdir(work)
        harness.stage_sample_release(work)
        home = self.path("home")
        os.mkdir(home)
        bbs = os.path.join(home, "bbs")
        subprocess.run(["chown", "-R", "%d:%d" % (nobody, nobody), work, home], check=True)
        result = subprocess.run(command + ["auto", bbs], cwd=work, stdout=subprocess.PIPE, timeout=TIMEOUT, **popen)
        self.assertEqual(result.returncode, 0, result.stdout)
        cases = [
            # the old file's owner and bits, what the new one has: its owner and bits
            ("zvd.exe", 0, 0o6777, (nobody, 0o777)),   # root's: nobody's now, no set-id bits
            ("zutil.exe", nobody, 0o6755, (nobody, 0o6755)),  # nobody's: stays as it was
        ]
        for name, owner, bits, _ in cases:
            path = os.path.join(bbs, name)
            os.chown(path, owner, owner)
            os.chmod(path, bits)
        result = subprocess.run(command + ["replace", bbs], cwd=work, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=TIMEOUT, **popen)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, _, _, (owner, bits) in cases:
            with self.subTest(name):
                st = os.lstat(os.path.join(bbs, name))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (owner, owner, bits))


if __name__ == "__main__":
    harness.main()
