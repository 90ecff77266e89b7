"""The installation's record, install.sum: what auto writes into it, what
replace updates, and verify with it, from any directory with no release."""

import hashlib
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import SEP, native_path, read, run  # noqa: E402

PLACES = {"ROOT": "system/", "DATA": "data/", "TEXT": "theme/default/text/", "MENUS": "theme/default/menus/",
          "SCRIPT": "theme/default/scripts/", "DOCS": "system/docs/"}
# place: where the default installation keeps it, below its root
CONFIG = {"system/zarvek.dat": "zarvek.dat", "data/mbases.dat": "data/mbases.dat",
          "data/fbases.dat": "data/fbases.dat"}


def release_sums(archive):
    """The text of the archive's release.sum (group SUMS)."""
    pos = 11
    while pos + 98 <= len(archive):
        size = struct.unpack("<i", archive[pos + 86:pos + 90])[0]
        if archive[pos + 92:pos + 92 + archive[pos + 91]] == b"SUMS":
            return archive[pos + 98:pos + 98 + size].decode("latin-1")
        pos += 98 + size
    raise AssertionError("no release.sum")


def local(place):
    """Where the default installation keeps a place, below its root."""
    base, rest = place.split("/", 1)
    return {"system": "", "data": "data/", "theme": "themes/"}[base] + rest


class Record(harness.ScratchTestCase):
    """The sample release in run/, installed into bbs/ by install auto."""

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        harness.stage_sample_release(self.run_dir)
        self.archive = os.path.join(self.run_dir, "install_data.zrv")
        self.bbs = self.path("bbs")
        self.root = native_path(self.bbs) + SEP
        self.elsewhere = self.path("elsewhere")  # no release here
        os.mkdir(self.elsewhere)

    def install(self, *options):
        result = run("install", ["auto", native_path(self.bbs)] + list(options), cwd=self.run_dir)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result

    def record(self):
        return read(os.path.join(self.bbs, "install.sum")).decode("latin-1")

    def verify(self):
        result = run("install", ["verify", self.root], cwd=self.elsewhere)
        return result.returncode, harness.lines(result.stdout), result.stderr.decode("latin-1")

    def summary(self, released, changed=0, missing=0):
        total = released + changed + missing
        return "%d files checked: %d as released, %d changed, %d missing" % (total, released, changed, missing)

    def test_a_fresh_installation_records_the_release_checksums_and_the_configured_files(self):
        self.install()
        sums = release_sums(read(self.archive)).split("\n")
        want = {}
        for line in sums[1:-1]:
            digest, size, path = line.split(" ", 2)
            group, name = path.split("/", 1)
            if group in PLACES:
                want[PLACES[group] + name] = (digest, int(size))
        # theme.ini where it was moved; the configuration files as written.
        want["theme/default/theme.ini"] = want.pop("theme/default/text/theme.ini")
        for place, rel in CONFIG.items():
            data = read(os.path.join(self.bbs, rel))
            self.assertNotEqual(want[place][0], hashlib.sha256(data).hexdigest(), "configured: " + place)
            want[place] = (hashlib.sha256(data).hexdigest(), len(data))
        text = self.record()
        self.assertTrue(text.endswith("\n") and "\r" not in text)
        lines = text.split("\n")[:-1]
        self.assertEqual(lines[0], sums[0])
        got = {}
        for line in lines[1:]:
            digest, size, place = line.split(" ", 2)
            got[place] = (digest, int(size))
        self.assertEqual(len(got), len(lines) - 1)
        self.assertEqual(got, want)
        # Each line is what the installed file holds.
        for place, (digest, size) in got.items():
            self.assertEqual(hashlib.sha256(read(os.path.join(self.bbs, local(place)))).hexdigest(), digest, place)

    def test_verify_with_the_record_needs_no_release(self):
        self.install()
        files = len(self.record().split("\n")) - 2
        self.assertEqual(self.verify(), (0, [self.summary(files)], ""))

        # Moved: its files are checked below the directory named.
        moved = self.path("bbs-moved")
        os.rename(self.bbs, moved)
        result = run("install", ["verify", native_path(moved)], cwd=self.elsewhere)
        self.assertEqual((result.returncode, harness.lines(result.stdout)), (0, [self.summary(files)]))
        os.rename(moved, self.bbs)

        def append(rel, data):
            with open(os.path.join(self.bbs, rel), "ab") as f:
                f.write(data)

        def edit(rel, offset):
            with open(os.path.join(self.bbs, rel), "r+b") as f:
                f.seek(offset)
                byte = f.read(1)
                f.seek(offset)
                f.write(bytes([byte[0] ^ 0x20]))

        program = self.root + "zvd.exe"
        cases = [
            # what is done, exit code, the line, the summary's counts (changed, missing, configured)
            ("a program changed in one byte", lambda: edit("zvd.exe", 5), 1, "Changed: " + program, (1, 0, 0)),
            ("a program gone", lambda: os.remove(os.path.join(self.bbs, "zvd.exe")), 1, "Missing: " + program,
             (0, 1, 0)),
            ("the operator's system name in zarvek.dat", lambda: edit("zarvek.dat", 470), 0,
             "Configured: " + self.root + "zarvek.dat", (0, 0, 1)),
            ("a message base grown", lambda: append(os.path.join("data", "mbases.dat"), bytes(768)), 0, "Configured: " + self.root + "data" + SEP + "mbases.dat", (0, 0, 1)),
            ("theme.ini at its moved place", lambda: edit(os.path.join("themes", "default", "theme.ini"), 0), 1,
             "Changed: " + self.root + "themes" + SEP + "default" + SEP + "theme.ini", (1, 0, 0)),
        ]
        for what, change, code, line, (changed, missing, configured) in cases:
            with self.subTest(what):
                shutil.rmtree(self.bbs)
                self.install()
                change()
                # A configured file is not counted in the summary.
                self.assertEqual(self.verify(), (code, [line, self.summary(
                    files - changed - missing - configured, changed, missing)], ""))

    def test_a_malformed_record_cannot_verify(self):
        self.install()
        lines = self.record().split("\n")
        cases = [
            ("a size with a leading zero", lines[:1] + [lines[1].replace(" ", " 0", 1)] + lines[2:], 2),
            ("a place out of the installation", lines[:2] + [lines[2].rsplit(" ", 1)[0] + " system/../x"]
             + lines[3:], 3),
        ]
        for what, text, at in cases:
            with self.subTest(what):
                with open(os.path.join(self.bbs, "install.sum"), "w", newline="\n") as f:
                    f.write("\n".join(text))
                code, out, err = self.verify()
                self.assertEqual((code, out), (2, []))
                self.assertRegex(err, r"^install: %sinstall\.sum: line %d: \S.*\n$" % (
                    self.root.replace("\\", "\\\\").replace(".", "\\."), at))

    def test_replace_updates_the_lines_of_the_files_it_writes(self):
        self.install()
        before = self.record().split("\n")
        new_program, new_prompts = b"MZ a newer program\n", b"newer prompts\n"
        os.remove(self.archive)
        harness.pack(self, [("ROOT", {"zvd.exe": new_program}), ("DATA", {"prompts.dat": new_prompts})],
                     self.run_dir, version="1.13")
        result = run("install", ["replace", self.root], cwd=self.run_dir)
        self.assertEqual(result.stderr, b"")
        after = self.record().split("\n")
        replaced = {"system/zvd.exe": new_program, "data/prompts.dat": new_prompts}
        want = [line if line.split(" ", 2)[-1] not in replaced else
                "%s %d %s" % (hashlib.sha256(replaced[line.split(" ", 2)[-1]]).hexdigest(),
                              len(replaced[line.split(" ", 2)[-1]]), line.split(" ", 2)[-1])
                for line in before]
        self.assertEqual(after, want)
        self.assertEqual(self.verify()[0], 0)
        # From a release without checksums: the files it writes are no longer known.
        shutil.rmtree(self.path("src"))
        os.remove(self.archive)
        harness.pack(self, [("ROOT", {"zvd.exe": b"MZ unknown\n"})], self.run_dir)
        self.assertEqual(run("install", ["replace", self.root], cwd=self.run_dir).stderr, b"")
        self.assertEqual(self.record().split("\n"), [l for l in want if not l.endswith(" system/zvd.exe")])
        self.assertEqual(self.verify()[0], 0)

    def test_a_release_without_checksums_leaves_the_same_record(self):
        # The installer computes the checksums of the bytes it wrote: the
        # record of the release with its checksums, line for line (the
        # sample's version is the installer's own).
        self.install()
        summed = self.record()
        release = read(self.archive)
        with open(self.archive, "wb") as f:
            f.write(harness.without_sums(release))
        for how in ("overwrite", "new"):
            with self.subTest(how):
                if how == "new":
                    shutil.rmtree(self.bbs)
                self.install(*(["overwrite"] if how == "overwrite" else []))
                self.assertEqual(self.record(), summed)
                # verify needs no release.
                self.assertEqual(self.verify()[0], 0)

    def release_with(self, extra, sums):
        """The sample release with `extra` (name, group, data) entries after
        its own, and with a release.sum listing them all, or (not `sums`)
        as an older packer's, without one."""
        release = harness.without_sums(read(self.archive))
        release += harness.raw_archive(extra)[11:]
        if sums:
            text = release_sums(read(self.archive)).split("\n")[0] + "\n"
            for pos, name, size in harness.archive_entries(release):
                data = release[pos + 98:pos + 98 + size]
                group = release[pos + 92:pos + 92 + release[pos + 91]].decode("latin-1")
                text += "%s %d %s/%s\n" % (hashlib.sha256(data).hexdigest(), size, group, name)
            release += harness.raw_archive([(b"release.sum", b"SUMS", text.encode("latin-1"))])[11:]
        with open(self.archive, "wb") as f:
            f.write(release)
        return release

    def test_a_record_of_many_files_lists_them_by_group_in_archive_order(self):
        # Far more lines than one read of release.sum holds, and the groups
        # interleaved: the record lists each group's files in turn, in
        # archive order, theme.ini at its moved place, the configuration
        # files last.
        groups = list(PLACES)
        extra = [(b"n%04d.txt" % i, groups[i % len(groups)].encode(), b"%d\n" % i) for i in range(2000)]
        release = self.release_with(extra, sums=True)
        self.assertGreater(len(release_sums(release)), 2 * 65536)
        self.install()
        want = []
        for group in groups:
            for pos, name, size in harness.archive_entries(release):
                if release[pos + 92:pos + 92 + release[pos + 91]].decode() != group:
                    continue
                place = PLACES[group] + name
                if place in CONFIG:
                    continue
                data = release[pos + 98:pos + 98 + size]
                want.append("%s %d %s" % (hashlib.sha256(data).hexdigest(), size,
                                          "theme/default/theme.ini" if name == "theme.ini" else place))
        lines = self.record().split("\n")
        self.assertEqual(lines[0], release_sums(release).split("\n")[0])
        self.assertEqual(lines[1:-len(CONFIG) - 1], want)
        self.assertEqual([line.split(" ", 2)[2] for line in lines[-len(CONFIG) - 1:-1]], list(CONFIG))
        self.assertEqual(self.verify(), (0, [self.summary(len(lines) - 2)], ""))

    def test_an_older_release_holding_a_name_twice_records_the_later_copy_once(self):
        self.release_with([], sums=False)
        self.install()
        plain = self.record().split("\n")
        shutil.rmtree(self.bbs)
        later = b"MZ the later copy\n"
        self.release_with([(b"zvd.exe", b"ROOT", later)], sums=False)
        self.install()
        want = [("%s %d system/zvd.exe" % (hashlib.sha256(later).hexdigest(), len(later))
                 if line.endswith(" system/zvd.exe") else line) for line in plain]
        self.assertNotEqual(want, plain)
        self.assertEqual(self.record().split("\n"), want)
        self.assertEqual(read(os.path.join(self.bbs, "zvd.exe")), later)

    def test_overwrite_refused_by_a_record_that_stays_names_it(self):
        # A record that cannot be removed (a directory stands at its name)
        # refuses the run before the first file, naming that record.
        self.install()
        program = read(os.path.join(self.bbs, "zvd.exe"))
        for name in ("install.sum", "upgrade.sum"):
            with self.subTest(name):
                if os.path.isfile(os.path.join(self.bbs, name)):
                    os.remove(os.path.join(self.bbs, name))
                os.makedirs(os.path.join(self.bbs, name, "kept"))
                result = run("install", ["auto", native_path(self.bbs), "overwrite"], cwd=self.run_dir)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(harness.lines(result.stdout)[-1], "Unable to remove: " + self.root + name)
                self.assertTrue(result.stderr.decode("latin-1").startswith("install: %s%s: " % (self.root, name)),
                                result.stderr)
                self.assertTrue(os.path.isdir(os.path.join(self.bbs, name, "kept")))
                self.assertEqual(read(os.path.join(self.bbs, "zvd.exe")), program)
                shutil.rmtree(os.path.join(self.bbs, name))

    def test_a_release_whose_checksums_do_not_fit_installs_nothing(self):
        release = read(self.archive)
        sums = release_sums(release)
        lines = sums.split("\n")
        digest, size, path = lines[1].split(" ", 2)
        group, name = path.split("/", 1)
        # The first entry again, after the others: an archive holding its name twice.
        again = harness.raw_archive([(name.encode("latin-1"), group.encode("latin-1"), bytes(int(size)))])[11:]
        twice = lines[:-1] + ["%s %s %s" % (hashlib.sha256(bytes(int(size))).hexdigest(), size, path), ""]
        cases = [
            ("a malformed line", lines[:2] + ["not a line"] + lines[3:], b"", "line 3: "),
            ("an entry not listed", lines[:1] + lines[2:], b"", "does not list %s on line 2, which lists " % path),
            # The whole list is read before it is held against the entries.
            ("an entry not listed, then a malformed line", lines[:1] + lines[2:-1] + ["not a line", ""], b"",
             "line %d: " % (len(lines) - 1)),
            ("a size not the entry's", lines[:1] + [" ".join([digest, str(int(size) + 1), path])] + lines[2:], b"",
             "gives %s %d bytes; the entry holds %s" % (path, int(size) + 1, size)),
            ("a name held and listed twice", twice, again, 'line %d: "%s" is listed twice (line 2)' % (
                len(lines), path)),
        ]
        for what, text, extra, reason in cases:
            with self.subTest(what):
                body = "\n".join(text).encode("latin-1")
                damaged = (harness.without_sums(release) + extra +
                           harness.raw_archive([(b"release.sum", b"SUMS", body)])[11:])
                with open(self.archive, "wb") as f:
                    f.write(damaged)
                result = run("install", ["auto", native_path(self.bbs)], cwd=self.run_dir)
                out = harness.lines(result.stdout)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(out[-1].startswith("install_data.zrv is damaged: release.sum: " + reason), out)
                self.assertFalse(os.path.exists(self.bbs))


if __name__ == "__main__":
    harness.main()
