"""zrvpack: packing a release tree, listing and verifying archives, and the
trees and archives it refuses."""

import hashlib
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import make_tree  # noqa: E402

USAGE_FIRST = b"Usage: zrvpack create --version VERSION ARCHIVE DIR"


class Zrvpack(harness.ScratchTestCase):
    def zrvpack(self, *args):
        return harness.run("zrvpack", list(args), cwd=self.dir)

    def create(self, groups, archive="out.zrv", *options):
        make_tree(self.path("tree"), groups)
        return self.zrvpack("create", "--version", "1", *options, archive, "tree")

    def entries(self, archive):
        """The lines of zrvpack list, release.sum's (always the last) left out."""
        result = self.zrvpack("list", archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = harness.lines(result.stdout)
        self.assertTrue(listed[-1].startswith("SUMS ") and listed[-1].endswith("  release.sum"), listed[-1])
        return listed[:-1]

    def refused(self, result, words):
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode("latin-1")
        self.assertTrue(err.startswith("zrvpack: "), err)
        self.assertIn(words, err)
        self.assertFalse(os.path.exists(self.path("out.zrv")), "a refused tree leaves no archive")
        self.assertEqual([n for n in os.listdir(self.dir) if n != "tree"], [])

    def test_usage(self):
        for args in ([], ["create"], ["create", "a"], ["list"], ["verify", "a", "b"], ["pack", "a", "b"],
                     ["create", "--version"], ["create", "--version", "1", "a"], ["create", "--bogus", "a", "b"],
                     ["create", "--version", "1", "--version", "2", "a", "b"], ["create", "--group"],
                     ["unpack", "a"], ["unpack", "a", "b", "c"]):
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
        ], "out.zrv", "--group", "zeta", "--group", "Extra")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(harness.lines(result.stdout), ["out.zrv: 11 entries in 9 groups"])
        self.assertEqual(self.entries("out.zrv"), [
            "ROOT            1  Zed", "ROOT            1  apple.exe", "ROOT            1  beta",
            "DATA        70000  big", "TEXT            1  t", "MENUS           1  m", "SCRIPT          1  s",
            "DOCS            0  d", "Extra           2  e", "zeta            1  z"])

    def test_refused_trees(self):
        cases = [
            ("a file beside the groups", lambda: self.write_file("tree/loose.txt", "x"), "not a folder"),
            ("a folder in a group", lambda: os.makedirs(self.path("tree", "ROOT", "sub")), "folder inside"),
            ("a group name of 7", lambda: os.makedirs(self.path("tree", "GROUPS7")), "6 characters"),
            ("a name of 81", lambda: self.write_file("tree/ROOT/" + "n" * 81, "x"), "80 characters"),
            ("a SUMS folder", lambda: self.write_file("tree/SUMS/release.sum", "x"), "zrvpack's own"),
            # A folder that is no file group: a mistyped one names the group.
            ("a group in lower case", lambda: os.makedirs(self.path("tree", "menus")),
             "tree%smenus: not a file group (MENUS?)" % harness.SEP),
            ("a letter missing", lambda: os.makedirs(self.path("tree", "SCRIP")), "SCRIP: not a file group (SCRIPT?)"),
            ("a letter more", lambda: os.makedirs(self.path("tree", "Docs2")), "Docs2: not a file group (DOCS?)"),
            ("another letter", lambda: os.makedirs(self.path("tree", "TEXX")), "TEXX: not a file group (TEXT?)"),
            ("a group not asked for", lambda: os.makedirs(self.path("tree", "Extra")),
             "Extra: not a file group (ROOT, DATA, TEXT, MENUS, SCRIPT, DOCS); --group Extra packs it"),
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
                self.refused(self.zrvpack("create", "--version", "1", "out.zrv", "tree"), words)
                shutil.rmtree(self.path("tree"))
        self.refused(self.zrvpack("create", "--version", "1", "out.zrv", "no-such-tree"), "not a folder")
        make_tree(self.path("tree"), [("ROOT", {"ok": b"fine"})])
        self.refused(self.zrvpack("create", "--version", "1", "--group", "Extra", "out.zrv", "tree"),
                     "--group Extra: no such folder in tree")
        # Every release carries its checksums: the version is asked for.
        self.refused(self.zrvpack("create", "out.zrv", "tree"),
                     "create needs --version VERSION: the release's version, which release.sum records")

    def test_file_over_the_size_field_is_refused(self):
        make_tree(self.path("tree"), [("DATA", {})])
        with open(self.path("tree", "DATA", "huge"), "wb") as f:
            f.truncate(2147483648)  # sparse: no disk space used
        self.refused(self.zrvpack("create", "--version", "1", "out.zrv", "tree"), "2147483648 bytes")

    def test_failed_create_keeps_the_old_archive(self):
        self.write_file("out.zrv", "old archive")
        make_tree(self.path("tree"), [("ROOT", {"n" * 81: b"x"})])
        result = self.zrvpack("create", "--version", "1", "out.zrv", "tree")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read_file("out.zrv"), b"old archive")

    def test_verify_names_the_first_damage(self):
        self.assertEqual(self.create([("ROOT", {"a": b"A" * 10, "b": b"B" * 20})]).returncode, 0)
        good = harness.without_sums(self.read_file("out.zrv"))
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
        self.assertEqual(self.zrvpack("create", "--version", "1", "two.zrv", "tree").returncode, 0)
        with open(self.path("one.zrv"), "rb") as f:
            one = f.read()
        with open(self.path("two.zrv"), "rb") as f:
            self.assertEqual(f.read(), one)
        result = self.zrvpack("verify", "one.zrv")
        self.assertEqual((result.returncode, harness.lines(result.stdout)),
                         (0, ["one.zrv: 3 entries, no damage, every entry's data as release.sum of 1 lists it"]))

    def test_interleaved_takes_the_groups_in_turn(self):
        groups = [("DATA", {"d1": b"1", "d2": b"22", "d3": b"333"}), ("ROOT", {"r1": b"r"}),
                  ("Extra", {"e1": b"", "e2": b"e"})]
        result = self.create(groups, "out.zrv", "--interleaved", "--group", "Extra")
        self.assertEqual((result.returncode, harness.lines(result.stdout)), (0, ["out.zrv: 7 entries in 4 groups"]))
        self.assertEqual([line.split()[-1] for line in self.entries("out.zrv")], ["r1", "d1", "e1", "d2", "e2", "d3"])
        self.assertEqual(self.zrvpack("create", "--version", "1", "--interleaved", "out.zrv").returncode, 1)


    # release.sum

    def listing(self, archive):
        """(group, size, name, offset of the header) of each entry."""
        result = self.zrvpack("list", archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        entries, offset = [], 11
        for line in harness.lines(result.stdout):
            group, size, name = line[:6].rstrip(), int(line[7:17]), line[19:]  # names may begin with a space
            entries.append((group, size, name, offset))
            offset += 98 + size
        return entries

    def test_release_sum_lists_every_entry_last(self):
        groups = [("DATA", {"b c": b"", "big": b"\x01" * 70000}), ("ROOT", {"zvd.exe": b"program"}),
                  ("Extra", {" e": b"e"})]
        content = {(g, n): data for g, files in groups for n, data in files.items()}
        make_tree(self.path("tree"), groups)
        for order in ([], ["--interleaved"]):
            with self.subTest(order=order):
                created = []
                for archive in ("one.zrv", "two.zrv"):
                    result = self.zrvpack("create", "--version", "2.0 B1", "--group", "Extra", *order, archive, "tree")
                    self.assertEqual((result.returncode, harness.lines(result.stdout)),
                                     (0, [archive + ": 5 entries in 4 groups"]))
                    created.append(self.read_file(archive))
                self.assertEqual(created[0], created[1])  # reproducible
                entries = self.listing("one.zrv")
                group, size, name, _ = entries[-1]
                self.assertEqual((group, name), ("SUMS", "release.sum"))
                want = "release 2.0 B1\n" + "".join(
                    "%s %d %s/%s\n" % (hashlib.sha256(content[g, n]).hexdigest(), len(content[g, n]), g, n)
                    for g, _, n, _ in entries[:-1])
                self.assertEqual(created[0][-size:].decode("latin-1"), want)
                result = self.zrvpack("verify", "one.zrv")
                self.assertEqual((result.returncode, harness.lines(result.stdout)),
                                 (0, ["one.zrv: 5 entries, no damage, every entry's data as release.sum of 2.0 B1 "
                                      "lists it"]))

    def test_verify_names_what_differs_from_release_sum(self):
        make_tree(self.path("tree"), [("ROOT", {"a": b"AAA", "b c": b"BBBB"}), ("DATA", {"d": b"DD"})])
        self.assertEqual(self.zrvpack("create", "--version", "1", "good.zrv", "tree").returncode, 0)
        good = self.read_file("good.zrv")
        entries = self.listing("good.zrv")
        self.assertEqual([(n, at) for _, _, n, at in entries],
                         [("a", 11), ("b c", 112), ("d", 214), ("release.sum", 314)])
        text = good[314 + 98:].decode("latin-1")
        lines = text.splitlines(True)

        def with_sums(new_text):
            header = bytearray(good[314:314 + 98])
            header[86:90] = struct.pack("<i", len(new_text))
            return good[:314] + bytes(header) + new_text.encode("latin-1")

        def poked(offset, data):
            return good[:offset] + data + good[offset + len(data):]

        self.assertEqual(self.zrvpack("create", "--version", "1", "late.zrv", "tree").returncode, 0)
        late_entry = self.read_file("late.zrv")[11:11 + 98 + 3]  # ROOT/a
        flipped = lambda line: ("0" if line[0] != "0" else "1") + line[1:]  # noqa: E731
        cases = [
            ("a byte of b c's data", poked(210 + 2, b"x"),
             'entry "b c" (ROOT, offset 112): its data differs from release.sum line 3'),
            ("a checksum of release.sum", with_sums(lines[0] + lines[1] + lines[2] + flipped(lines[3])),
             'entry "d" (DATA, offset 214): its data differs from release.sum line 4'),
            ("a line missing", with_sums("".join(lines[:3])), 'entry "d" (DATA, offset 214): not listed in release.sum'),
            ("a line more", with_sums(text + "0" * 64 + " 1 DATA/ghost\n"),
             "release.sum line 5 lists DATA/ghost, which the archive does not hold"),
            ("another size", with_sums(text.replace(" 3 ROOT/a", " 4 ROOT/a")),
             "release.sum line 2 lists ROOT/a (4 bytes), but the entry at offset 11 is ROOT/a (3 bytes)"),
            ("lines swapped", with_sums(lines[0] + lines[2] + lines[1] + lines[3]),
             "release.sum line 2 lists ROOT/b c (4 bytes), but the entry at offset 11 is ROOT/a (3 bytes)"),
            ("a checksum in capitals", with_sums(lines[0] + lines[1].upper().replace("ROOT/A", "ROOT/a") +
                                                 lines[2] + lines[3]),
             "release.sum line 2: the SHA-256 holds a character other than 0-9 and a-f"),
            ("no version line", with_sums("".join(lines[1:])),
             'release.sum line 1: does not begin with "release " and the release version'),
            ("larger than a list of its entries", with_sums(text + "x" * 600),
             'entry "release.sum" (SUMS, offset 314): %d bytes, more than the checksums of 3 entries take'
             % (len(text) + 600)),
            ("an entry after it", good + late_entry, 'entry "release.sum" (SUMS, offset 314): not the last entry'),
            ("another name in SUMS", poked(314 + 6, b"release.sux"),
             'entry "release.sux" (SUMS, offset 314): the group SUMS holds release.sum alone'),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                self.write_file("bad.zrv", data)
                result = self.zrvpack("verify", "bad.zrv")
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode("latin-1").rstrip("\r\n"), "zrvpack: bad.zrv: " + message)
        # Without release.sum, the archive is checked as before.
        self.write_file("bare.zrv", good[:314])
        result = self.zrvpack("verify", "bare.zrv")
        self.assertEqual((result.returncode, harness.lines(result.stdout)), (0, ["bare.zrv: 3 entries, no damage"]))

    def test_verify_names_a_changed_byte_of_the_sample_release(self):
        shutil.copy(os.path.join(harness.RELEASE, "install_data.zrv"), self.path("release.zrv"))
        result = self.zrvpack("verify", "release.zrv")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(harness.lines(result.stdout)[0].endswith(
            ", no damage, every entry's data as release.sum of %s lists it" % harness.VERSION))
        entries = self.listing("release.zrv")
        line, (_, size, _, at) = next((i + 2, e) for i, e in enumerate(entries) if e[2] == "zvd.exe")
        data = bytearray(self.read_file("release.zrv"))
        data[at + 98 + size // 2] ^= 0x20
        self.write_file("release.zrv", bytes(data))
        result = self.zrvpack("verify", "release.zrv")
        self.assertEqual((result.returncode, result.stderr.decode("latin-1").rstrip("\r\n")),
                         (1, 'zrvpack: release.zrv: entry "zvd.exe" (ROOT, offset %d): its data differs from '
                             "release.sum line %d" % (at, line)))

    def test_version_is_refused_before_anything_is_written(self):
        make_tree(self.path("tree"), [("ROOT", {"ok": b"fine"})])
        for version, words in (("", "is not 1 to 8 characters long"), ("1.12 A470", "is not 1 to 8 characters long"),
                               (" 1.12", "begins or ends with a space")):
            with self.subTest(version=version):
                self.refused(self.zrvpack("create", "--version", version, "out.zrv", "tree"),
                             'zrvpack: --version "%s": the version %s' % (version, words))

    # unpack

    def tree_files(self, root):
        return {os.path.relpath(os.path.join(d, n), root): open(os.path.join(d, n), "rb").read()
                for d, _, names in os.walk(root) for n in names}

    def test_unpack_gives_the_tree_create_packs_again_byte_for_byte(self):
        shutil.copy(os.path.join(harness.RELEASE, "install_data.zrv"), self.path("release.zrv"))
        result = self.zrvpack("unpack", "release.zrv", "sample")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("sample"))), ["DATA", "DOCS", "MENUS", "ROOT", "SCRIPT", "TEXT"])
        self.assertEqual(harness.lines(result.stdout)[1],
                         'release %s; packed again by: zrvpack create --version "%s" release.zrv sample'
                         % (harness.VERSION, harness.VERSION))
        result = self.zrvpack("create", "--version", harness.VERSION, "again.zrv", "sample")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read_file("again.zrv"), self.read_file("release.zrv"))
        # Another group comes back with the option that packs it; an older
        # packer's archive without release.sum with the word to give create.
        self.assertEqual(self.create([("ROOT", {"r": b"r"}), ("Extra", {"e": b"e"})], "extra.zrv",
                                     "--group", "Extra").returncode, 0)
        self.write_file("bare.zrv", harness.without_sums(self.read_file("extra.zrv")))
        for archive, last in (("extra.zrv", 'release 1; packed again by: zrvpack create --version "1" --group Extra '
                                            "extra.zrv out"),
                              ("bare.zrv", "no release.sum: give zrvpack create the release's --version to pack it "
                                           "again")):
            with self.subTest(archive):
                result = self.zrvpack("unpack", archive, "out")
                self.assertEqual((result.returncode, harness.lines(result.stdout)),
                                 (0, ["out: 2 files in 2 groups", last]), result.stderr)
                self.assertEqual(self.tree_files(self.path("out")),
                                 {os.path.join("ROOT", "r"): b"r", os.path.join("Extra", "e"): b"e"})
                shutil.rmtree(self.path("out"))

    def test_unpack_writes_nothing_it_cannot_write_whole(self):
        self.assertEqual(self.create([("ROOT", {"a": b"A" * 10, "b": b"B" * 20})], "good.zrv").returncode, 0)
        good = harness.without_sums(self.read_file("good.zrv"))
        twice = good + good[11:11 + 98 + 10]
        self.write_file("twice.zrv", twice)
        self.write_file("cut.zrv", good[:-1])
        self.write_file("busy/keep.txt", "the maintainer's")
        cases = [
            ("a damaged archive", "cut.zrv", "out", 'cut.zrv: offset 205: entry "b" holds 20 bytes, but only 19 remain'),
            ("no archive", "missing.zrv", "out", "missing.zrv: cannot open"),
            ("a folder not empty", "good.zrv", "busy", "busy: not empty; unpack writes into a new or empty folder"),
            ("a name twice", "twice.zrv", "out", "out%sROOT%sa: the archive holds this name twice" % (harness.SEP,
                                                                                                  harness.SEP)),
        ]
        for what, archive, into, words in cases:
            with self.subTest(what):
                result = self.zrvpack("unpack", archive, into)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertIn(words, result.stderr.decode("latin-1"))
                self.assertEqual(self.tree_files(self.path("busy")), {"keep.txt": b"the maintainer's"})
                if into == "out" and what != "a name twice":
                    self.assertFalse(os.path.exists(self.path("out")))
        # The name twice: the first copy stays, nothing replaced.
        self.assertEqual(self.tree_files(self.path("out")),
                         {os.path.join("ROOT", "a"): b"A" * 10, os.path.join("ROOT", "b"): b"B" * 20})


if __name__ == "__main__":
    harness.main()
