"""The one way into the archive: every mode that writes or compares opens it
once, checks it whole and refuses it before writing anything when it cannot
be opened, a read fails or it is damaged; a stream (a FIFO) is read once and
gives what the file gives, in every mode, whole and damaged."""

import os
import re
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import AUTO_HEADER, RELEASE, SEP, lines, native_path, read, run  # noqa: E402

ARCHIVE = read(os.path.join(RELEASE, "install_data.zrv"))


ENTRIES = harness.archive_entries(ARCHIVE)
FIFTH = ENTRIES[4][0]
# The fifth header without its signature, and the archive cut inside an
# entry's data.
LOST_SIGNATURE = ARCHIVE[:FIFTH + 1] + b"X" + ARCHIVE[FIFTH + 2:]
CUT = ARCHIVE[:ENTRIES[12][0] + 98 + ENTRIES[12][2] // 2]


# The leak checker of a sanitizer build cannot work under a tracer.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def needs_strace(test):
    if harness.WINDOWS or not shutil.which("strace"):
        test.skipTest("the faults are injected by strace, in the Linux build")


class ArchiveDoor(harness.ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        for name in ("whatsnew.txt", "upgrade.txt"):
            shutil.copy2(os.path.join(RELEASE, name), self.run_dir)
        self.archive = os.path.join(self.run_dir, "install_data.zrv")

    def put_archive(self, data):
        if os.path.lexists(self.archive):
            os.remove(self.archive)
        with open(self.archive, "wb") as f:
            f.write(data)

    def strace(self, injection, args):
        done = harness.run_command(["strace", "-f", "-qq", "-o", "/dev/null"] + injection + ["--"]
                                   + harness.program("install") + args, self.run_dir, env=TRACED_ENV)
        return lines(done.stdout), done.returncode, done.stderr.decode("latin-1").splitlines()

    def calls(self, args, name):
        """The system calls `name` of a run into bbs/, in order, as strace
        writes them."""
        log = self.path("trace")
        subprocess.run(["strace", "-f", "-qq", "-yy", "-o", log, "-e", "trace=" + name, "--"]
                       + harness.program("install") + args, cwd=self.run_dir, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, env=TRACED_ENV)
        shutil.rmtree(self.path("bbs"), True)  # what the traced run installed
        with open(log, encoding="latin-1") as f:
            return [l for l in f.read().splitlines() if re.match(r"^(\d+\s+)?%s\(" % name, l)]

    def test_a_failed_read_anywhere_in_the_check_refuses_before_the_tree(self):
        needs_strace(self)
        self.put_archive(LOST_SIGNATURE)
        root = self.path("bbs")
        args = ["auto", native_path(root)]
        head = AUTO_HEADER + ["Base directory: " + native_path(root) + SEP, ""]
        # The check reads every header, then the rest of the archive for a
        # later header: each of its reads fails once in turn (a program
        # linked at run time reads its libraries first).
        reads = [n for n, l in enumerate(self.calls(args, "pread64"), 1) if "install_data.zrv" in l]
        self.assertGreater(len(reads), 5)
        for n in reads:
            with self.subTest(read=n):
                out, code, err = self.strace(["-e", "trace=pread64", "-e",
                                              "inject=pread64:error=EIO:when=%d" % n], args)
                self.assertEqual((out, code), (head + ["Unable to read install_data.zrv"], 1))
                self.assertEqual(len(err), 1)
                self.assertRegex(err[0], r"^install: install_data\.zrv: offset \d+: cannot be read: "
                                         r"Input/output error$")
                self.assertFalse(os.path.exists(root))
        # Unfailed, it is the damage.
        out, code, err = self.strace([], args)
        self.assertEqual((out, code), (head + ["install_data.zrv is damaged: offset %d: no entry signature, "
                                               "though entries follow" % FIFTH], 1))

    def test_an_archive_that_cannot_be_opened_creates_nothing(self):
        needs_strace(self)
        self.put_archive(ARCHIVE)
        root = self.path("bbs")
        args = ["auto", native_path(root)]
        opens = self.calls(args, "openat")
        first = next(i for i, l in enumerate(opens, 1) if "install_data.zrv" in l)
        for error, text in (("EACCES", "Permission denied"), ("EIO", "Input/output error")):
            with self.subTest(error=error):
                out, code, err = self.strace(["-e", "trace=openat", "-e",
                                              "inject=openat:error=%s:when=%d" % (error, first)], args)
                self.assertEqual((out, code), (AUTO_HEADER + ["Base directory: " + native_path(root) + SEP, "",
                                                              "Unable to find install_data.zrv"], 1))
                self.assertEqual(err, ["install: install_data.zrv: " + text])
                self.assertFalse(os.path.exists(root))

    def test_a_directory_as_the_archive_cannot_be_opened_in_any_mode(self):
        self.put_archive(ARCHIVE)
        bbs, new, dest = (native_path(self.path(name)) for name in ("bbs", "new", "dest"))
        self.assertEqual(run("install", ["auto", bbs], cwd=self.run_dir).returncode, 0)
        os.remove(self.path("bbs", "install.sum"))  # so that verify reads the release
        os.mkdir(self.path("dest"))
        before = harness.tree(self.path("bbs"))
        os.remove(self.archive)
        os.mkdir(self.archive)
        replace_head = ["", 'Searching "%s" for files to replace...' % (bbs + SEP), ""]
        cases = [
            (["auto", new], AUTO_HEADER + ["Base directory: " + new + SEP, "", "Unable to find install_data.zrv"], 1),
            (["replace", bbs], replace_head + ["Unable to open install_data.zrv"], 0),
            (["extract", "*", dest], ["Unable to open install_data.zrv"], 0),
            (["upgrade", bbs], ["", 'Upgrading "%s"...' % (bbs + SEP), "", "Unable to find install_data.zrv"], 2),
            (["verify", bbs], [], 2),
        ]
        for args, out, code in cases:
            with self.subTest(mode=args[0]):
                result = run("install", args, cwd=self.run_dir)
                self.assertEqual((lines(result.stdout), result.returncode), (out, code))
                self.assertIn(result.stderr.decode("latin-1").splitlines(),
                              [["install: install_data.zrv: " + reason] for reason in harness.IS_DIRECTORY])
                self.assertFalse(os.path.exists(self.path("new")))
                self.assertEqual(os.listdir(self.path("dest")), [])
                self.assertEqual(harness.tree(self.path("bbs")), before)

    # A stream as the archive

    def feed(self, data):
        """Makes the archive a FIFO that a writer fills with `data` once the
        program opens it."""
        if os.path.lexists(self.archive):
            os.remove(self.archive)
        os.mkfifo(self.archive)

        def write():
            try:
                with open(self.archive, "wb") as f:
                    f.write(data)
            except BrokenPipeError:
                pass  # a reader that stopped early (extract) is told by its output

        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        return writer

    def run_mode(self, args, data, stream):
        """Runs a mode over a fresh copy of the starting trees, the archive a
        file or a stream; returns the output, exit code, reasons and trees."""
        for name in ("bbs", "dest", "new"):
            shutil.rmtree(self.path(name), True)
        shutil.copytree(self.path("start-bbs"), self.path("bbs"))
        os.mkdir(self.path("dest"))
        if stream:
            writer = self.feed(data)
        else:
            self.put_archive(data)
        result = run("install", args, cwd=self.run_dir)
        if stream:
            writer.join(5)
            self.assertFalse(writer.is_alive(), "the program never read the stream")
        trees = {name: harness.tree(self.path(name)) for name in ("bbs", "dest", "new")}
        return lines(result.stdout), result.returncode, result.stderr, trees

    def test_a_stream_gives_what_the_file_gives_in_every_mode(self):
        if harness.WINDOWS:
            self.skipTest("the archive is a FIFO, which the Windows build under wine does not open")
        # An installation to replace and verify, restored before each run.
        self.put_archive(ARCHIVE)
        self.assertEqual(run("install", ["auto", native_path(self.path("bbs"))], cwd=self.run_dir).returncode, 0)
        # Without its record, verify reads the release.
        os.remove(self.path("bbs", "install.sum"))
        shutil.copytree(self.path("bbs"), self.path("start-bbs"))
        modes = [["auto", native_path(self.path("new"))], ["replace", native_path(self.path("bbs"))],
                 ["verify", native_path(self.path("bbs"))], ["extract", "*", native_path(self.path("dest"))]]
        for what, data in (("whole", ARCHIVE), ("lost signature", LOST_SIGNATURE), ("cut", CUT)):
            for args in modes:
                with self.subTest(what, mode=args[0]):
                    from_file = self.run_mode(args, data, False)
                    from_stream = self.run_mode(args, data, True)
                    self.assertEqual(from_stream, from_file)
                    if what == "whole":
                        self.assertEqual(from_stream[1], 0)
                    elif args[0] == "auto":
                        self.assertEqual((from_stream[1], from_stream[3]["new"]), (1, {}))


if __name__ == "__main__":
    harness.main()
