"""A run ended by a signal (Ctrl+C, a termination, a hang-up) with its
output going to a file: the lines printed so far are in the file, and the
program ends as the signal ends it."""

import fcntl
import os
import signal
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import AUTO_HEADER, RELEASE, SEP, lines, native_path, read  # noqa: E402

WAIT = 30  # seconds any wait below may take at most
ARCHIVE = read(os.path.join(RELEASE, "install_data.zrv"))


class Signals(harness.ScratchTestCase):

    def start_waiting(self, args, work, **popen):
        """Runs the program with `args` in `work`, standard output and error
        to files there, the archive a FIFO that holds only part of the release
        and stays open: the program's check of the archive reads it and waits
        for the rest. Returns the process once it waits, all it was given
        read, and the FIFO's writing end, which the caller closes."""
        fifo = os.path.join(work, "install_data.zrv")
        os.mkfifo(fifo)
        # Opened for reading and writing, so neither end waits for the other
        # (and the Windows build under wine can open it).
        writer = os.open(fifo, os.O_RDWR)
        os.write(writer, ARCHIVE[:3000])
        env = dict(os.environ, WINEDEBUG="-all")
        with open(os.path.join(work, "out"), "wb") as out, open(os.path.join(work, "err"), "wb") as err:
            proc = subprocess.Popen(harness.program("install") + args, cwd=work, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, **popen)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + WAIT
        pending = bytearray(4)
        while True:
            fcntl.ioctl(writer, termios.FIONREAD, pending)
            if struct.unpack("i", pending)[0] == 0:
                return proc, writer
            self.assertIsNone(proc.poll(), "the program ended before reading the archive")
            self.assertLess(time.monotonic(), deadline, "the program never read the archive")
            time.sleep(0.01)

    def test_the_lines_printed_so_far_stay_in_the_file(self):
        # The Windows build under wine gets Ctrl+C from SIGINT; wine ends it
        # on the others without a console event.
        signals = [signal.SIGINT] if harness.WINDOWS else [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
        bbs = self.path("bbs")
        os.mkdir(bbs)
        root = native_path(bbs) + SEP
        # Each mode waits in its check of the archive, before it writes a file.
        runs = [(["auto", root + "new"], AUTO_HEADER + ["Base directory: %snew%s" % (root, SEP), ""]),
                (["replace", root], ["", 'Searching "%s" for files to replace...' % root, ""])]
        for sig in signals:
            for args, printed in runs:
                with self.subTest(signal=sig.name, mode=args[0]):
                    work = self.path(sig.name + "-" + args[0])
                    os.mkdir(work)
                    proc, writer = self.start_waiting(args, work)
                    self.addCleanup(os.close, writer)
                    proc.send_signal(sig)
                    proc.wait(timeout=WAIT)
                    if not harness.WINDOWS:
                        self.assertEqual(proc.returncode, -sig)
                    self.assertEqual(lines(read(os.path.join(work, "out"))), printed)
                    self.assertEqual(read(os.path.join(work, "err")), b"")
                    self.assertEqual(os.listdir(bbs), [])

    def test_a_signal_ignored_from_the_start_stays_ignored(self):
        if harness.WINDOWS:
            self.skipTest("signals are ignored so (nohup) on POSIX")
        os.mkdir(self.path("bbs"))
        proc, writer = self.start_waiting(["replace", native_path(self.path("bbs"))], self.dir,
                                          preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        proc.send_signal(signal.SIGHUP)
        os.write(writer, ARCHIVE[3000:])
        os.close(writer)
        self.assertEqual(proc.wait(timeout=WAIT), 0)
        self.assertEqual(lines(read(self.path("out")))[-1], "Operations complete")


if __name__ == "__main__":
    harness.main()
