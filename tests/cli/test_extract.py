"""install extract: archive entries matching a mask written into one directory."""

import os
import shutil
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import EXTRACT_ERROR, fit, pack, raw_archive  # noqa: E402

BIG = bytes(range(256)) * 300  # crosses a chunk boundary

RELEASE = [
    ("ROOT", {"zvd.exe": b"program", "userchat.ans": b"root copy"}),
    ("TEXT", {"userchat.ans": b"text copy", "USERCHAT2.ASC": b"ascii", "msg_index.asc": b"index"}),
    ("DATA", {"big.dat": BIG, "empty.dat": b""}),
]


class Extract(harness.ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        pack(self, RELEASE, self.run_dir)

    def extract(self, *args):
        result = harness.run("install", ["extract"] + list(args), cwd=self.run_dir)
        self.assertEqual(result.returncode, 0)
        out = harness.lines(result.stdout)
        self.reasons = harness.reasons(self, out, result.stderr)
        return out

    def read(self, *parts):
        with open(os.path.join(self.run_dir, *parts), "rb") as f:
            return f.read()

    def test_star_into_the_working_directory(self):
        out = self.extract("*")
        names = ["userchat.ans", "zvd.exe", "big.dat", "empty.dat", "USERCHAT2.ASC", "msg_index.asc", "userchat.ans"]
        self.assertEqual(out, ["", 'Extracting Mask: "*" to ""', ""] +
                         ["Extracting: " + fit(n) + "OK" for n in names] + ["", "Operations complete"])
        self.assertEqual(self.read("userchat.ans"), b"text copy")  # the later entry wins
        self.assertEqual(self.read("big.dat"), BIG)
        self.assertEqual(self.read("empty.dat"), b"")
        self.assertEqual(sorted(os.listdir(self.run_dir)), sorted(set(names) | {"install_data.zrv"}))

    def test_destination_gets_a_separator_and_mask_ignores_case(self):
        os.mkdir(os.path.join(self.run_dir, "text"))
        dest = harness.native_path(os.path.join(self.run_dir, "text"))
        out = self.extract("USERCHAT*", dest)
        self.assertEqual(out[:3], ["", 'Extracting Mask: "USERCHAT*" to "%s"' % (dest + harness.SEP), ""])
        self.assertEqual(out[3:], ["Extracting: " + fit(dest + harness.SEP + n) + "OK"
                                   for n in ("userchat.ans", "USERCHAT2.ASC", "userchat.ans")] +
                         ["", "Operations complete"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.run_dir, "text"))), ["USERCHAT2.ASC", "userchat.ans"])

    def test_destination_ending_in_either_separator_is_used_unchanged(self):
        os.mkdir(os.path.join(self.run_dir, "out"))
        for ending in ("/", "\\") if harness.WINDOWS else ("/",):
            dest = harness.native_path(os.path.join(self.run_dir, "out")) + ending
            out = self.extract("zvd.exe", dest)
            self.assertEqual(out, ["", 'Extracting Mask: "zvd.exe" to "%s"' % dest, "",
                                   "Extracting: " + fit(dest + "zvd.exe") + "OK", "", "Operations complete"])
        self.assertEqual(self.read("out", "zvd.exe"), b"program")

    def test_long_path_is_fitted_to_62_columns(self):
        deep = os.path.join(self.run_dir, "a-rather-long-directory-name", "and-another-long-one-below-it")
        os.makedirs(deep)
        dest = harness.native_path(deep) + harness.SEP
        out = self.extract("msg_index.asc", dest)
        line = out[3]
        self.assertEqual(line, "Extracting: .." + (dest + "msg_index.asc")[-60:] + "OK")
        self.assertEqual(line.index("OK"), 74)  # column 75

    def test_destination_beyond_255_characters_is_refused(self):
        dest = "d" * 100 + harness.SEP + "e" * 200
        self.assertEqual(self.extract("*", dest), ["Path too long: " + dest])
        self.assertEqual(os.listdir(self.run_dir), ["install_data.zrv"])

    def test_no_match_creates_nothing(self):
        out = self.extract("nothing*", "missing")
        self.assertEqual(out, ["", 'Extracting Mask: "nothing*" to "missing%s"' % harness.SEP, "",
                               "Operations complete"])
        self.assertEqual(os.listdir(self.run_dir), ["install_data.zrv"])

    def test_the_release_checksums_are_never_written(self):
        # The same release with release.sum: each mask, those that name it
        # included, gives what it gives without it.
        summed = self.path("summed")
        pack(self, RELEASE, summed, harness.VERSION)
        for mask in ("*", "release.sum", "*.sum", "RELEASE.*"):
            with self.subTest(mask):
                runs, out = [], self.path("out")
                for cwd in (self.run_dir, summed):
                    shutil.rmtree(out, True)
                    os.mkdir(out)
                    result = harness.run("install", ["extract", mask, harness.native_path(out)], cwd=cwd)
                    runs.append((result.returncode, result.stdout, result.stderr, sorted(os.listdir(out))))
                self.assertEqual(runs[1], runs[0])
                self.assertNotIn("release.sum", runs[1][3])

    def test_missing_destination_reports_each_error_and_goes_on(self):
        dest = "missing" + harness.SEP
        out = self.extract("*.asc", "missing")
        expected = ["", 'Extracting Mask: "*.asc" to "%s"' % dest, ""]
        for name in ("USERCHAT2.ASC", "msg_index.asc"):
            expected += ["Extracting: " + fit(dest + name) + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:]
        self.assertEqual(out, expected + ["", "Operations complete"])
        self.assertEqual(os.listdir(self.run_dir), ["install_data.zrv"])
        for reason, name in zip(self.reasons, ("USERCHAT2.ASC", "msg_index.asc")):
            subject, text = reason.split(": ", 1)
            self.assertEqual(subject, dest + name)
            self.assertIn(text, harness.NOT_FOUND)

    def test_a_failed_file_is_followed_by_the_next(self):
        # A directory where the first match should go: it cannot be replaced.
        os.mkdir(os.path.join(self.run_dir, "big.dat"))
        out = self.extract("*.dat")
        self.assertEqual(out, ["", 'Extracting Mask: "*.dat" to ""', "",
                               "Extracting: " + fit("big.dat") + "ERROR", "",
                               "Error occured extracting file. Disk full or access denied?", "",
                               "Extracting: " + fit("empty.dat") + "OK", "", "Operations complete"])
        self.assertEqual(sorted(os.listdir(self.run_dir)), ["big.dat", "empty.dat", "install_data.zrv"])

    def test_existing_file_is_replaced(self):
        target = os.path.join(self.run_dir, "big.dat")
        with open(target, "wb") as f:
            f.write(b"x" * 200000)
        os.utime(target, (1000000000, 1000000000))
        self.extract("big.dat")
        self.assertEqual(self.read("big.dat"), BIG)
        self.assertGreater(os.path.getmtime(target), 1000000000)

    def test_missing_or_damaged_archive_is_the_whole_output(self):
        os.remove(os.path.join(self.run_dir, "install_data.zrv"))
        self.assertEqual(self.extract("*", "x"), ["Unable to open install_data.zrv"])
        self.assertIn(self.reasons[0][len("install_data.zrv: "):], harness.NOT_FOUND)
        with open(os.path.join(self.run_dir, "install_data.zrv"), "wb") as f:
            f.write(b"\x04ZRV\x1a\x02\x00\x00\x00\x00\x00")  # version 2
        self.assertEqual(self.extract("*"), ["Unable to open install_data.zrv"])
        self.assertEqual(self.reasons, ["install_data.zrv: not a package archive (no signature, or not version 3)"])
        self.assertEqual(os.listdir(self.run_dir), ["install_data.zrv"])

    def test_names_windows_would_change_are_refused_there_only(self):
        # Windows drops a final dot or space ("keep.txt." would replace
        # keep.txt) and refuses < > " | ? * in a name.
        odd = [b"keep.txt.", b"trail ", b"a<b", b"a>b", b'q"q', b"p|p", b"w?", b"s*"]
        entries = [(b"keep.txt", b"ROOT", b"kept")] + [(n, b"ROOT", b"odd " + n) for n in odd]
        os.makedirs(self.path("odd"))
        with open(self.path("odd", "install_data.zrv"), "wb") as f:
            f.write(raw_archive(entries))
        result = harness.run("install", ["extract", "*"], cwd=self.path("odd"))
        self.assertEqual(result.returncode, 0)
        expected = ["", 'Extracting Mask: "*" to ""', "", "Extracting: " + fit("keep.txt") + "OK"]
        for name in odd:
            name = name.decode()
            expected += (["Extracting: " + fit(name) + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:] if harness.WINDOWS
                         else ["Extracting: " + fit(name) + "OK"])
        out = harness.lines(result.stdout)
        self.assertEqual(out, expected + ["", "Operations complete"])
        reasons = harness.reasons(self, out, result.stderr)
        if harness.WINDOWS:
            self.assertEqual(reasons[0], "keep.txt.: a name this system does not allow: ends with a dot or a space, "
                                         "which Windows drops")
            self.assertEqual(reasons[-1], "s*: a name this system does not allow: holds a character Windows refuses "
                                          '(< > " | ? *)')
        written = {"keep.txt": b"kept"}
        if not harness.WINDOWS:
            written.update({n.decode(): b"odd " + n for n in odd})
        for name, data in written.items():
            with open(self.path("odd", name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(sorted(os.listdir(self.path("odd"))), sorted(list(written) + ["install_data.zrv"]))

    def test_a_pipe_archive_is_read_in_order(self):
        if harness.WINDOWS:
            self.skipTest("the Windows build under wine does not open a FIFO")
        # The entry passed over is read through, not sought past: the match
        # after it is extracted whole.
        archive = raw_archive([(b"a.bin", b"DATA", BIG + b"tail"), (b"b.txt", b"TEXT", b"bee"),
                               (b"c.bin", b"ROOT", BIG)])
        os.makedirs(self.path("piped", "out"))
        fifo = self.path("piped", "install_data.zrv")
        for mask, names in (("b*", ["b.txt"]), ("*.bin", ["a.bin", "c.bin"])):
            with self.subTest(mask):
                os.mkfifo(fifo)
                writer = threading.Thread(target=self.feed, args=(fifo, archive), daemon=True)
                writer.start()
                result = harness.run("install", ["extract", mask, "out"], cwd=self.path("piped"))
                writer.join(timeout=30)
                os.remove(fifo)
                self.assertEqual(result.returncode, 0)
                dest = "out" + harness.SEP
                self.assertEqual(harness.lines(result.stdout),
                                 ["", 'Extracting Mask: "%s" to "%s"' % (mask, dest), ""] +
                                 ["Extracting: " + fit(dest + n) + "OK" for n in names] +
                                 ["", "Operations complete"])
                for name in names:
                    with open(self.path("piped", "out", name), "rb") as f:
                        self.assertEqual(f.read(), {"a.bin": BIG + b"tail", "b.txt": b"bee", "c.bin": BIG}[name])
        self.assertEqual(sorted(os.listdir(self.path("piped", "out"))), ["a.bin", "b.txt", "c.bin"])

    @staticmethod
    def feed(fifo, data):
        try:
            with open(fifo, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass  # the reader stopped early; the test reports what it printed


if __name__ == "__main__":
    harness.main()
