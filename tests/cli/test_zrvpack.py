"""zrvpack: packing a release tree, listing and verifying archives, and the
trees and archives it refuses."""

import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import make_tree  # noqa: E402

USAGE_FIRST = b"Usage: zrvpack create ARCHIVE DIR"


class Zrvpack(harness.ScratchTestCase):
    def zrvpack(self, *args):
        return harness.run("zrvpack", list(args), cwd=self.dir)

    def create(self, groups, archive="out.zrv"):
        make_tree(self.path("tree"), groups)
        return self.zrvpack("create", archive, "tree")

    def refused(self, result, words):
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode("latin-1")
        self.assertTrue(err.startswith("zrvpack: "), err)
        self.assertIn(words, err)
        self.assertFalse(os.path.exists(self.path("out.zrv")), "a refused tree leaves no archive")
        self.assertEqual([n for n in os.listdir(self.dir) if n != "tree"], [])

    def test_usage(self):
        for args in ([], ["create"], ["create", "a"], ["list"], ["verify", "a", "b"], ["pack", "a", "b"]):
            result = self.zrvpack(*args)
            self.assertEqual(result.returncode, 1, args)
            self.assertTrue(result.stderr.startswith(USAGE_FIRST), args)
            self.assertEqual(result.stdout, b"")
        result = self.zrvpack("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith(USAGE_FIRST))
        harness.lines(result.stdout)  # native line ends

    def test_groups_in_installation_order_then_others_files_by_name(self):
        result = self.create([
            ("zeta", {"z": b"1"}), ("DOCS", {"d": b""}), ("Extra", {"e": b"22"}),
            ("ROOT", {"beta": b"x", "Zed": b"y", "apple.exe": b"z"}), ("MENUS", {"m": b"m"}),
            ("DATA", {"big": b"\x00" * 70000}), ("SCRIPT", {"s": b"s"}), ("TEXT", {"t": b"t"}),
        ])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(harness.lines(result.stdout), ["out.zrv: 10 entries in 8 groups"])
        result = self.zrvpack("list", "out.zrv")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(harness.lines(result.stdout), [
            "ROOT            1  Zed", "ROOT            1  apple.exe", "ROOT            1  beta",
            "DATA        70000  big", "TEXT            1  t", "MENUS           1  m", "SCRIPT          1  s",
            "DOCS            0  d", "Extra           2  e", "zeta            1  z"])

    def test_refused_trees(self):
        cases = [
            ("a file beside the groups", lambda: self.write_file("tree/loose.txt", "x"), "not a folder"),
            ("a folder in a group", lambda: os.makedirs(self.path("tree", "ROOT", "sub")), "folder inside"),
            ("a group name of 7", lambda: os.makedirs(self.path("tree", "GROUPS7")), "6 characters"),
            ("a name of 81", lambda: self.write_file("tree/ROOT/" + "n" * 81, "x"), "80 characters"),
        ]
        if not harness.WINDOWS:
            # Names the Windows file system cannot hold.
            cases += [
                ("a colon", lambda: self.write_file("tree/ROOT/a:b", "x"), "colon"),
                ("a control byte", lambda: self.write_file("tree/ROOT/a\tb", "x"), "control character"),
                ("a backslash", lambda: self.write_file("tree/ROOT/a\\b", "x"), "separator"),
                ("a device name", lambda: self.write_file("tree/ROOT/Con.txt", "x"), "device name"),
                ("a final dot", lambda: self.write_file("tree/ROOT/keep.txt.", "x"), "ends with a dot"),
                ("a final space", lambda: self.write_file("tree/ROOT/keep ", "x"), "ends with a dot or a space"),
                ("a question mark", lambda: self.write_file("tree/ROOT/why?", "x"), "Windows refuses"),
                ("a pipe sign in a group", lambda: os.makedirs(self.path("tree", "A|B")), "Windows refuses"),
                ("an unreadable entry", lambda: os.symlink("nowhere", self.path("tree", "ROOT", "dangling")),
                 "cannot read"),
            ]
        for what, spoil, words in cases:
            with self.subTest(what):
                make_tree(self.path("tree"), [("ROOT", {"ok": b"fine"})])
                spoil()
                self.refused(self.zrvpack("create", "out.zrv", "tree"), words)
                shutil.rmtree(self.path("tree"))
        self.refused(self.zrvpack("create", "out.zrv", "no-such-tree"), "not a folder")

    def test_file_over_the_size_field_is_refused(self):
        make_tree(self.path("tree"), [("DATA", {})])
        with open(self.path("tree", "DATA", "huge"), "wb") as f:
            f.truncate(2147483648)  # sparse: no disk space used
        self.refused(self.zrvpack("create", "out.zrv", "tree"), "2147483648 bytes")

    def test_failed_create_keeps_the_old_archive(self):
        self.write_file("out.zrv", "old archive")
        make_tree(self.path("tree"), [("ROOT", {"n" * 81: b"x"})])
        result = self.zrvpack("create", "out.zrv", "tree")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read_file("out.zrv"), b"old archive")

    def test_verify_names_the_first_damage(self):
        self.assertEqual(self.create([("ROOT", {"a": b"A" * 10, "b": b"B" * 20})]).returncode, 0)
        good = self.read_file("out.zrv")
        second = 11 + 98 + 10
        negative = bytearray(good)
        negative[second + 86:second + 90] = struct.pack("<i", -5)
        long_name = bytearray(good)
        long_name[second + 5] = 81
        long_group = bytearray(good)
        long_group[second + 91] = 7
        unsafe = bytearray(good)
        unsafe[second + 5:second + 8] = b"\x02.."
        windows = bytearray(good)
        windows[second + 5:second + 8] = b"\x02b."
        version = bytearray(good)
        version[5] = 2
        cases = [
            (good[:-1], "offset %d: entry \"b\" holds 20 bytes, but only 19 remain" % (second + 86)),
            (good[:11] + b"\x1a" + good[12:], "offset 11: no entry signature, though entries follow"),
            (bytes(negative), "offset %d: negative size" % (second + 86)),
            (bytes(long_name), "offset %d: name length byte above 80" % (second + 5)),
            (bytes(long_group), "offset %d: group length byte above 6" % (second + 91)),
            (bytes(unsafe), "offset %d: entry \"..\": the name names a directory" % (second + 5)),
            (bytes(windows), "offset %d: entry \"b.\": the name ends with a dot or a space, which Windows drops"
             % (second + 5)),
            (bytes(version), "offset 5: archive version 2, not 3"),
            (good[:10], "offset 0: shorter than the 11-byte archive header"),
        ]
        for data, message in cases:
            with self.subTest(message):
                self.write_file("bad.zrv", data)
                for command in ("verify", "list"):
                    result = self.zrvpack(command, "bad.zrv")
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode("latin-1").rstrip("\r\n"), "zrvpack: bad.zrv: " + message)
        # Trailing bytes that hold no valid header are no damage.
        for data, entries in ((good[:second + 50], 1), (good + b"\x00" * 98, 2), (good + b"\x1a" * 300, 2),
                              (good[:second] + b"\x1a" * 98, 1)):
            self.write_file("tail.zrv", data)
            result = self.zrvpack("verify", "tail.zrv")
            self.assertEqual((result.returncode, harness.lines(result.stdout)),
                             (0, ["tail.zrv: %d entries, no damage" % entries]))
        result = self.zrvpack("verify", "missing.zrv")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot open", result.stderr)

    def test_verify_and_reproducible_output(self):
        groups = [("ROOT", {"a": b"abc" * 30000}), ("DATA", {"b": b""})]
        self.assertEqual(self.create(groups, "one.zrv").returncode, 0)
        self.assertEqual(self.zrvpack("create", "two.zrv", "tree").returncode, 0)
        with open(self.path("one.zrv"), "rb") as f:
            one = f.read()
        with open(self.path("two.zrv"), "rb") as f:
            self.assertEqual(f.read(), one)
        result = self.zrvpack("verify", "one.zrv")
        self.assertEqual((result.returncode, harness.lines(result.stdout)), (0, ["one.zrv: 2 entries, no damage"]))

    def test_interleaved_takes_the_groups_in_turn(self):
        groups = [("DATA", {"d1": b"1", "d2": b"22", "d3": b"333"}), ("ROOT", {"r1": b"r"}),
                  ("Extra", {"e1": b"", "e2": b"e"})]
        make_tree(self.path("tree"), groups)
        result = self.zrvpack("create", "--interleaved", "out.zrv", "tree")
        self.assertEqual((result.returncode, harness.lines(result.stdout)), (0, ["out.zrv: 6 entries in 3 groups"]))
        result = self.zrvpack("list", "out.zrv")
        self.assertEqual([line.split()[-1] for line in harness.lines(result.stdout)],
                         ["r1", "d1", "e1", "d2", "e2", "d3"])
        self.assertEqual(self.zrvpack("create", "--interleaved", "out.zrv").returncode, 1)


if __name__ == "__main__":
    harness.main()
