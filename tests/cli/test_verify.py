"""install verify without a record: an installation compared with the
release it came from, at the places its zarvek.dat names; one line per file
or directory not as released, a summary, exit code 0, 1 or 2; nothing
written. (With a record: test_record.py.)"""

import hashlib
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import SEP  # noqa: E402



def snapshot(top):
    """Every directory and file below `top`: kind, size, modification time,
    permission bits and content."""
    seen = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            digest = None
            if name in files:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            seen[os.path.relpath(path, top)] = (st.st_mode, st.st_size, st.st_mtime_ns, digest)
    return seen


class Verify(harness.ScratchTestCase):
    """The sample release in run/, installed into bbs/ by install auto, its
    record taken away."""

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        harness.stage_sample_release(self.run_dir)
        listing = harness.run("zrvpack", ["list", "install_data.zrv"], cwd=self.run_dir)
        # Every entry but the checksums (group SUMS) is a file of the release.
        self.entries = len([l for l in listing.stdout.splitlines() if not l.startswith(b"SUMS ")])
        self.bbs = self.path("bbs")
        self.root = harness.native_path(self.bbs) + SEP

    def install(self, *options):
        result = harness.run("install", ["auto", harness.native_path(self.bbs)] + list(options), cwd=self.run_dir)
        self.assertEqual(result.returncode, 0, result.stdout)
        os.remove(os.path.join(self.bbs, "install.sum"))

    def verify(self, root=None):
        """Runs install verify, checking that it changed nothing anywhere in
        the scratch directory; returns exit code, output lines, error text."""
        before = snapshot(self.dir)
        result = harness.run("install", ["verify", self.root if root is None else root], cwd=self.run_dir)
        self.assertEqual(snapshot(self.dir), before, "verify changed the tree")
        return result.returncode, harness.lines(result.stdout), result.stderr.decode("latin-1")

    def summary(self, released, changed=0, missing=0):
        total = released + changed + missing
        return "%d files checked: %d as released, %d changed, %d missing" % (total, released, changed, missing)

    def files(self):
        return self.entries + 2  # and the two notes in docs

    def edit(self, rel, offset, value):
        """Puts byte `value` at `offset` of an installed file."""
        with open(os.path.join(self.bbs, rel), "r+b") as f:
            f.seek(offset)
            f.write(bytes([value]))

    def test_fresh_installation_is_as_released(self):
        self.install()
        self.assertEqual(self.verify(), (0, [self.summary(self.files())], ""))
        # The directory as typed, without its separator, or with the other one.
        self.assertEqual(self.verify(harness.native_path(self.bbs))[0], 0)

    def test_each_difference_is_reported_and_nothing_else(self):
        def append(rel):
            with open(os.path.join(self.bbs, rel), "ab") as f:
                f.write(b"x")

        menu = os.path.join("themes", "default", "menus", "main.mnu")
        cases = [
            # what is done, the line expected, a missing directory rather than a file
            ("menu changed in one byte, same size", lambda: self.edit(menu, 3, ord("#")),
             "Changed: " + self.root + menu.replace(os.sep, SEP), False),
            ("program deleted", lambda: os.remove(os.path.join(self.bbs, "zvd.exe")),
             "Missing: " + self.root + "zvd.exe", False),
            ("tree directory removed", lambda: os.rmdir(os.path.join(self.bbs, "logs")),
             "Missing: " + self.root + "logs" + SEP, True),
            ("theme.ini at its moved place", lambda: append(os.path.join("themes", "default", "theme.ini")),
             "Changed: " + self.root + "themes" + SEP + "default" + SEP + "theme.ini", False),
            ("release note copy", lambda: append(os.path.join("docs", "upgrade.txt")),
             "Changed: " + self.root + "docs" + SEP + "upgrade.txt", False),
            ("a directory where a file belongs",
             lambda: (os.remove(os.path.join(self.bbs, "readme.1st")), os.mkdir(os.path.join(self.bbs, "readme.1st"))),
             "Changed: " + self.root + "readme.1st", False),
        ]
        # What stands where a file belongs is no file: its reason on standard error.
        not_a_file = {"a directory where a file belongs":
                      "install: " + self.root + "readme.1st: not a regular file" + harness.EOL.decode()}
        for what, damage, line, is_dir in cases:
            with self.subTest(what):
                shutil.rmtree(self.bbs, ignore_errors=True)
                self.install()
                damage()
                changed = line.startswith("Changed") and not is_dir
                missing = line.startswith("Missing") and not is_dir
                expected = [line, self.summary(self.files() - changed - missing, int(changed), int(missing))]
                self.assertEqual(self.verify(), (1, expected, not_a_file.get(what, "")))

    def test_configuration_files_compare_after_the_update_for_their_own_paths(self):
        data = harness.native_path(self.path("elsewhere", "data"))
        theme = harness.native_path(self.path("elsewhere", "themes"))
        self.install("data=" + data, "theme=" + theme, "msgs=" + harness.native_path(self.path("msgs")))
        # Every path the update wrote differs from the release's copy: as released.
        self.assertEqual(self.verify(), (0, [self.summary(self.files())], ""))
        menu = self.path("elsewhere", "themes", "default", "menus", "msgs.mnu")
        kept = harness.read(menu)
        os.remove(menu)
        self.assertEqual(self.verify(), (1, ["Missing: " + theme + SEP + "default" + SEP + "menus" + SEP + "msgs.mnu",
                                             self.summary(self.files() - 1, 0, 1)], ""))
        with open(menu, "wb") as f:
            f.write(kept)
        # Bytes the update does not write: the sysop's name in zarvek.dat, a
        # file base's title, the old text kept after a shorter message base path.
        cases = [
            ("zarvek.dat", self.bbs, 470, self.root + "zarvek.dat"),
            ("fbases.dat", self.path("elsewhere", "data"), 640 + 2, data + SEP + "fbases.dat"),
            ("mbases.dat", self.path("elsewhere", "data"), 768 * 3 + 179 + 81 - 2, data + SEP + "mbases.dat"),
        ]
        for name, folder, offset, shown in cases:
            with self.subTest(name):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    original = f.read()
                with open(path, "r+b") as f:
                    f.seek(offset)
                    f.write(bytes([original[offset] ^ 0x20]))
                self.assertEqual(self.verify(), (1, ["Changed: " + shown, self.summary(self.files() - 1, 1)], ""))
                with open(path, "wb") as f:
                    f.write(original)

    def checked_in_place_of(self, root, named):
        """The line on standard error when `named` is checked for an
        installation whose zarvek.dat records `root`."""
        return "install: %szarvek.dat: records the system directory %s; %s stands in its place%s" % (
            named, root, named, harness.EOL.decode())

    def test_a_copy_or_a_moved_installation_is_checked_where_it_is(self):
        self.install()
        copy = self.path("bbs-copy")
        shutil.copytree(self.bbs, copy, symlinks=True)  # cp -a
        with open(os.path.join(copy, "readme.1st"), "ab") as f:
            f.write(b"x")
        named = harness.native_path(copy) + SEP
        self.assertEqual(self.verify(named), (1, ["Changed: " + named + "readme.1st",
                                                  self.summary(self.files() - 1, 1)],
                                              self.checked_in_place_of(self.root, named)))
        shutil.rmtree(copy)
        moved = self.path("bbs-old")
        os.rename(self.bbs, moved)
        named = harness.native_path(moved) + SEP
        self.assertEqual(self.verify(named),
                         (0, [self.summary(self.files())], self.checked_in_place_of(self.root, named)))
        # Moved where its directories no longer fit their 80-character fields.
        deep = self.path("d" * (90 - len(self.dir)))
        os.rename(moved, deep)
        code, out, err = self.verify(harness.native_path(deep))
        self.assertEqual((code, out), (2, []))
        self.assertRegex(err, r"\ninstall: %s\S*: longer than the 80 characters the configuration holds\r?\n$"
                         % re.escape(harness.native_path(deep)))

    def test_directories_recorded_outside_are_checked_where_recorded(self):
        data = harness.native_path(self.path("elsewhere", "data"))
        self.install("data=" + data)
        moved = self.path("bbs-moved")
        os.rename(self.bbs, moved)
        named = harness.native_path(moved) + SEP
        self.assertEqual(self.verify(named),
                         (0, [self.summary(self.files())], self.checked_in_place_of(self.root, named)))
        shutil.rmtree(self.path("elsewhere"))
        code, out, err = self.verify(named)
        # The directory itself, then each of its files.
        files = out[1:-1]
        self.assertEqual((code, out[0], out[-1]), (1, "Missing: " + data + SEP,
                                                   self.summary(self.files() - len(files), 0, len(files))))
        self.assertIn("Missing: " + data + SEP + "mbases.dat", files)
        for line in files:
            self.assertTrue(line.startswith("Missing: " + data + SEP), line)

    def test_a_refused_name_is_missing_with_question_marks(self):
        self.install()
        archive = os.path.join(self.run_dir, "install_data.zrv")
        # A release whose checksums do not list a file is damaged: this one has none.
        release = harness.without_sums(harness.read(archive))
        with open(archive, "wb") as f:
            f.write(release + harness.raw_archive([(b"new\nline", b"ROOT", b"x")])[11:])
        reason = "install: %snew\\nline: contains a control character%s" % (self.root, harness.EOL.decode())
        self.assertEqual(self.verify(),
                         (1, ["Missing: " + self.root + "new?line", self.summary(self.files(), 0, 1)], reason))

    @unittest.skipUnless(harness.WINDOWS, "only Windows compares names in any case")
    def test_a_configuration_file_named_in_capitals_is_as_released(self):
        # An older packer's release (no checksums, so verify compares with
        # the release) that names zarvek.dat in capitals: the same file to
        # Windows, configured by the installation like any spelling.
        archive = os.path.join(self.run_dir, "install_data.zrv")
        data = bytearray(harness.without_sums(harness.read(archive)))
        for pos, name, _ in harness.archive_entries(bytes(data)):
            if name == "zarvek.dat":
                data[pos + 6:pos + 16] = b"ZARVEK.DAT"
        with open(archive, "wb") as f:
            f.write(data)
        result = harness.run("install", ["auto", harness.native_path(self.bbs)], cwd=self.run_dir)
        self.assertEqual(result.returncode, 0, result.stdout)
        # With the record the installation computed, and, as an older
        # installer left it, without: compared with the release.
        self.assertEqual(self.verify()[0], 0)
        os.remove(os.path.join(self.bbs, "install.sum"))
        self.assertEqual(self.verify(), (0, [self.summary(self.files())], ""))

    def test_cannot_verify(self):
        self.install()
        config = os.path.join(self.bbs, "zarvek.dat")
        with open(config, "rb") as f:
            record = f.read()
        archive = os.path.join(self.run_dir, "install_data.zrv")
        with open(archive, "rb") as f:
            release = f.read()

        def put(path, data):
            with open(path, "wb") as f:
                f.write(data)

        cases = [
            ("no zarvek.dat", lambda: os.remove(config), self.root + "zarvek.dat"),
            ("zarvek.dat one byte short", lambda: put(config, record[:8191]), self.root + "zarvek.dat"),
            ("a data path beyond its field", lambda: put(config, record[:98] + b"\x51" + record[99:]),
             self.root + "zarvek.dat"),
            ("no archive", lambda: os.remove(archive), "install_data.zrv"),
            ("no package archive", lambda: put(archive, b"PK\x03\x04" + release[4:]), "install_data.zrv"),
            ("archive cut inside the last entry's data", lambda: put(archive, release[:-100]), "install_data.zrv"),
        ]
        for what, damage, subject in cases:
            with self.subTest(what):
                put(config, record)
                put(archive, release)
                damage()
                code, _, err = self.verify()
                self.assertEqual(code, 2)
                self.assertRegex(err, r"^install: %s: \S.*\n$" % re.escape(subject))

    def test_damaged_entry_header_cannot_verify(self):
        self.install()
        archive = os.path.join(self.run_dir, "install_data.zrv")
        with open(archive, "r+b") as f:
            f.seek(11 + 98 + 76 + 1)  # the signature of the second entry's header
            f.write(b"X")
        code, out, err = self.verify()
        self.assertEqual((code, out), (2, []))
        self.assertRegex(err, r"^install: install_data.zrv: \S.*\n$")


if __name__ == "__main__":
    harness.main()
