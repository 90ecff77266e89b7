"""One install run at a time on an installation: while a run that changes
it (upgrade, replace, auto ... overwrite, extract into it) works, another
refuses at once with its mode's refusal code and changes nothing; verify
goes on and says so. The run that holds the lock here waits for the rest of
its archive, a FIFO, in its check of the release: after the lock, before it
writes anything."""

import fcntl
import os
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import SEP, WINDOWS, lines, native_path, read  # noqa: E402

WAIT = 30  # seconds any wait below may take at most
ARCHIVE = read(os.path.join(harness.RELEASE, "install_data.zrv"))


class RunLock(harness.ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.bbs = self.path("bbs")
        self.root = native_path(self.bbs) + SEP
        self.release = self.path("release")
        os.mkdir(self.release)
        harness.stage_sample_release(self.release)
        result = harness.run("install", ["auto", native_path(self.bbs)], cwd=self.release)
        self.assertEqual(result.returncode, 0, result.stdout)

    def start(self, args, name):
        """Starts the program with `args` in a release directory of its own
        whose archive is a FIFO holding part of the release: the process and
        the FIFO's writer."""
        work = self.path(name)
        os.mkdir(work)
        harness.stage_sample_release(work)
        fifo = os.path.join(work, "install_data.zrv")
        os.remove(fifo)
        os.mkfifo(fifo)
        # Opened for reading and writing, so neither end waits for the other
        # (and the Windows build under wine can open it).
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(self.close_quietly, writer)
        os.write(writer, ARCHIVE[:3000])
        proc = subprocess.Popen(harness.program("install") + args, cwd=work, env=dict(os.environ, WINEDEBUG="-all"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, writer

    def waiting(self, proc, writer):
        """True once the run has read all it was given (it waits, the lock
        held), False when it ended first."""
        deadline = time.monotonic() + WAIT
        pending = bytearray(4)
        while True:
            fcntl.ioctl(writer, termios.FIONREAD, pending)
            if struct.unpack("i", pending)[0] == 0 and proc.poll() is None:
                return True
            if proc.poll() is not None:
                return False
            self.assertLess(time.monotonic(), deadline, "the program never read the archive")
            time.sleep(0.01)

    def start_waiting(self, args, name):
        proc, writer = self.start(args, name)
        self.assertTrue(self.waiting(proc, writer), "the program ended before reading the archive")
        return proc, writer

    @staticmethod
    def close_quietly(fd):
        try:
            os.close(fd)
        except OSError:
            pass  # closed already

    def finish(self, proc, writer):
        """Hands the waiting run the rest of its archive, and its end: the
        run's exit code and lines."""
        os.write(writer, ARCHIVE[3000:])
        os.close(writer)
        done = harness.communicate(proc, timeout=WAIT)
        return done.returncode, lines(done.stdout)

    def held_line(self, root=None):
        return "another install run is working on " + (root or self.root)

    def test_every_changing_mode_refuses_while_a_run_works(self):
        holder, writer = self.start_waiting(["upgrade", self.root], "holder")
        before = harness.tree(self.bbs)
        cases = [
            # mode's arguments, exit code, the lines before the refusal
            (["upgrade", self.root], 2, ["", 'Upgrading "%s"...' % self.root, ""]),
            (["replace", self.root], 0, ["", 'Searching "%s" for files to replace...' % self.root, ""]),
            (["auto", native_path(self.bbs), "overwrite"], 1, harness.AUTO_HEADER),
            (["extract", "*.mnu", native_path(self.bbs)], 0, ["", 'Extracting Mask: "*.mnu" to "%s"' % self.root]),
        ]
        for args, code, header in cases:
            with self.subTest(args[0]):
                result = harness.run("install", args, cwd=self.release)
                self.assertEqual((result.returncode, lines(result.stdout), result.stderr),
                                 (code, header + [self.held_line()], b""))
                self.assertEqual(harness.tree(self.bbs), before)
        # verify waits for nothing: it checks, and says that a run works.
        result = harness.run("install", ["verify", self.root], cwd=self.release)
        out = lines(result.stdout)
        self.assertEqual(result.returncode, 0, out)
        self.assertEqual(out[0], self.held_line() + "; what is checked may change meanwhile")
        self.assertEqual(self.finish(holder, writer)[0], 0)
        # The lock went with the run.
        result = harness.run("install", ["verify", self.root], cwd=self.release)
        self.assertFalse(any(line.startswith(self.held_line()) for line in lines(result.stdout)))
        result = harness.run("install", ["replace", self.root], cwd=self.release)
        self.assertEqual(lines(result.stdout)[-1], "Operations complete")

    def test_a_killed_run_leaves_no_lock(self):
        holder, _ = self.start_waiting(["replace", self.root], "holder")
        holder.kill()
        holder.wait(timeout=WAIT)
        result = harness.run("install", ["upgrade", self.root], cwd=self.release)
        self.assertEqual(result.returncode, 0, result.stdout)
        if WINDOWS:
            self.assertFalse(os.path.exists(os.path.join(self.bbs, "install.lock")))

    def test_two_upgrades_started_together_one_refuses_the_other_completes(self):
        twin = self.path("twin")
        os.rename(self.bbs, twin)
        result = harness.run("install", ["auto", native_path(self.bbs)], cwd=self.release)
        self.assertEqual(result.returncode, 0, result.stdout)
        # The tree after one upgrade, made on a twin of the installation.
        once = harness.run("install", ["upgrade", native_path(twin) + SEP], cwd=self.release)
        self.assertEqual(once.returncode, 0, once.stdout)
        # Both wait for their archive once they hold the lock: one gets it.
        # Neither is given the rest before both have either read what they
        # were given or ended: the one holding the lock must not finish (and
        # let go of it) before the other, slower to start, has tried it.
        runs = [self.start(["upgrade", self.root], "first")]; time.sleep(2); runs.append(self.start(["upgrade", self.root], "second"))
        states = [self.waiting(proc, writer) for proc, writer in runs]
        results = []
        for (proc, writer), waits in zip(runs, states):
            if waits:
                results.append(self.finish(proc, writer))
            else:
                done = harness.communicate(proc, timeout=WAIT)
                self.assertEqual(done.stderr, b"")
                results.append((done.returncode, lines(done.stdout)))
        self.assertEqual(sorted(code for code, _ in results), [0, 2], results)
        for code, out in results:
            self.assertEqual(out[-1], self.held_line() if code == 2 else lines(once.stdout)[-1])
        self.assertEqual(harness.tree(self.bbs), harness.tree(twin))

if __name__ == "__main__":
    harness.main()
