"""A damaged sample release in every mode: auto and replace refuse it before
writing anything, extract reports it where its walk meets it; trailing bytes
of each kind stay silent."""

import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import AUTO_HEADER, RELEASE, SEP, config_record, fit, lines, native_path, read, run  # noqa: E402

ARCHIVE = read(os.path.join(RELEASE, "install_data.zrv"))


ENTRIES = harness.archive_entries(ARCHIVE)
FIFTH, FIFTH_NAME, _ = ENTRIES[4]


def poked(offset, data):
    b = bytearray(ARCHIVE)
    b[offset:offset + len(data)] = data
    return bytes(b)


# The fifth entry's header damaged, and the walk ends before it; the archive
# cut inside the data of an entry, which is the damage itself.
CUT_AT, CUT_NAME, CUT_SIZE = ENTRIES[12]
CUT = ARCHIVE[:CUT_AT + 98 + CUT_SIZE // 2]
DAMAGE = [
    ("signature ZRV to XRV", poked(FIFTH + 1, b"X"),
     "offset %d: no entry signature, though entries follow" % FIFTH, 4),
    ("negative size", poked(FIFTH + 86, struct.pack("<i", -1)), "offset %d: negative size" % (FIFTH + 86), 4),
    ("name length 81", poked(FIFTH + 5, b"\x51"), "offset %d: name length byte above 80" % (FIFTH + 5), 4),
    ("group length 7", poked(FIFTH + 91, b"\x07"), "offset %d: group length byte above 6" % (FIFTH + 91), 4),
    ("data past the end", CUT, 'offset %d: entry "%s" holds %d bytes, but only %d remain'
     % (CUT_AT + 86, CUT_NAME, CUT_SIZE, CUT_SIZE // 2), 12),
]
# What follows the last entry without being damage.
TRAILING = [
    ("97 bytes of a header", ARCHIVE[11:11 + 97]),
    ("zeros", b"\0" * 4096),
    ("Ctrl-Z padding", b"\x1a" * 128),
    ("text", b"sent by a file transfer\r\n" * 20),
    ("a signature in the last 97 bytes", b"\x04ZRV\x1a" + b"\0" * 60),
]


class Damage(harness.ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        for name in ("whatsnew.txt", "upgrade.txt"):
            shutil.copy2(os.path.join(RELEASE, name), self.run_dir)

    def install(self, archive, *args):
        with open(os.path.join(self.run_dir, "install_data.zrv"), "wb") as f:
            f.write(archive)
        result = run("install", list(args), cwd=self.run_dir)
        out = lines(result.stdout)
        return out, result.returncode, harness.reasons(self, out, result.stderr)

    def installation(self):
        """An installation with old programs and prompts; returns its root
        with a separator and what it holds."""
        bbs = self.path("bbs")
        shutil.rmtree(bbs, True)
        root = native_path(bbs) + SEP
        files = {"zvd.exe": b"old zvd", "zarvek.exe": b"old zarvek", "data/prompts.dat": b"old prompts",
                 "zarvek.dat": config_record(root + "data" + SEP, system=root)}
        for name, data in files.items():
            self.write_file(os.path.join("bbs", name), data)
        return root, files

    def assert_installation(self, files):
        for name, data in files.items():
            self.assertEqual(self.read_file(os.path.join("bbs", name)), data, name)

    def extract_lines(self, dest, names):
        return ["Extracting: " + fit(dest + n) + "OK" for n in names]

    def test_damage_is_refused_before_writing_or_reported_where_the_walk_meets_it(self):
        for what, archive, damage, before in DAMAGE:
            line = "install_data.zrv is damaged: " + damage
            reason = "install_data.zrv: damaged archive: " + damage
            with self.subTest(what, mode="auto"):
                root = self.path("new")
                system = native_path(root) + SEP
                out, code, reasons = self.install(archive, "auto", native_path(root))
                self.assertEqual((out, code), (AUTO_HEADER + ["Base directory: " + system, "", line], 1))
                self.assertEqual(reasons, [reason])
                self.assertFalse(os.path.exists(root), "no directory is created")

            with self.subTest(what, mode="replace"):
                root, files = self.installation()
                out, code, reasons = self.install(archive, "replace", root)
                self.assertEqual((out, code), (["", 'Searching "%s" for files to replace...' % root, "", line,
                                                "", "Operations complete"], 0))
                self.assertEqual(reasons, [reason])
                self.assert_installation(files)

            with self.subTest(what, mode="extract"):
                dest = self.path("x-" + what)
                os.mkdir(dest)
                d = native_path(dest) + SEP
                out, code, reasons = self.install(archive, "extract", "*", native_path(dest))
                done = self.extract_lines(d, [n for _, n, _ in ENTRIES[:before]])
                if what == "data past the end":
                    # The entry's ERROR lines; its reason names the damage.
                    tail = ["Extracting: " + fit(d + CUT_NAME) + "ERROR", "",
                            "Error occured extracting file. Disk full or access denied?", ""]
                    want_reasons = [d + CUT_NAME + ": damaged archive: " + damage]
                else:
                    tail = [line]
                    want_reasons = [reason]
                self.assertEqual((out, code), (["", 'Extracting Mask: "*" to "%s"' % d, ""] + done + tail
                                               + ["", "Operations complete"], 0))
                self.assertEqual(reasons, want_reasons)
                self.assertEqual(sorted(os.listdir(dest)), sorted(n for _, n, _ in ENTRIES[:before]))

    def test_damage_extract_passes_over_is_one_line_after_the_matches(self):
        # The cut entry does not match: the walk's end is the damage line.
        out, code, reasons = self.install(CUT, "extract", FIFTH_NAME, native_path(self.run_dir))
        d = native_path(self.run_dir) + SEP
        self.assertEqual(out[3:], ["Extracting: " + fit(d + FIFTH_NAME) + "OK",
                                   "install_data.zrv is damaged: " + DAMAGE[-1][2], "", "Operations complete"])
        self.assertEqual(code, 0)

    def test_trailing_bytes_are_silent(self):
        for what, tail in TRAILING:
            with self.subTest(what, mode="auto"):
                root = self.path("new-" + str(len(tail)))
                out, code, reasons = self.install(ARCHIVE + tail, "auto", native_path(root))
                self.assertEqual((out[-1], code, reasons), ("Installation complete", 0, []))
            with self.subTest(what, mode="extract"):
                dest = self.path("x")
                shutil.rmtree(dest, True)
                os.mkdir(dest)
                out, code, reasons = self.install(ARCHIVE + tail, "extract", "*", native_path(dest))
                # Every entry but the release's checksums, which extract passes over.
                self.assertEqual(sorted(os.listdir(dest)), sorted(n for _, n, _ in ENTRIES if n != "release.sum"))
                self.assertEqual((out[-2:], reasons), (["", "Operations complete"], []))
            with self.subTest(what, mode="replace"):
                root, _ = self.installation()
                out, code, reasons = self.install(ARCHIVE + tail, "replace", root)
                self.assertEqual((out[-1], reasons), ("Operations complete", []))
                self.assertEqual(read(os.path.join(self.path("bbs"), "zvd.exe")),
                                 read(os.path.join(os.path.dirname(RELEASE), "release-tree", "ROOT", "zvd.exe")))


if __name__ == "__main__":
    harness.main()
