"""install upgrade: release A47 installed, release A48 (made here with
zrvpack: changed, added and removed files, a changed menu and theme.ini)
brought over it from A48's directory. Files the operator did not change take
the new release's; files the operator changed stay, the release's copy
beside them as .new; the configuration files are never written; an upgrade
that cannot complete changes nothing; a stopped one completes on the next
run."""

import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import IN_USE, SEP, WINDOWS, lines, native_path, read, run  # noqa: E402

A_VERSION, B_VERSION, C_VERSION = "1.12 A47", "1.12 A48", "1.12 A49"
# What A48 changes in A47 (the sample release): (group, name) -> data, None
# for a file it no longer has.
B_CHANGES = {
    ("ROOT", "zvd.exe"): b"MZ zvd of A48\r\n",
    ("ROOT", "zwho.exe"): b"MZ a program new in A48\r\n",
    ("DATA", "prompts.dat"): b"prompts of A48\r\n" * 16,
    ("TEXT", "newuser.ans"): b"a display file new in A48\r\n",
    ("TEXT", "prelogon.ans"): b"prelogon screen of A48\r\n",
    ("TEXT", "theme.ini"): b"[theme]\r\nname=default of A48\r\n",
    ("TEXT", "userchat.ans"): None,
    ("MENUS", "main.mnu"): b"main menu of A48\r\n",
}
# What A49 changes in A48.
C_CHANGES = {
    ("ROOT", "zvd.exe"): b"MZ zvd of A49\r\n",
    ("ROOT", "zide.exe"): b"MZ zide of A49\r\n",
    ("TEXT", "prelogon.ans"): b"prelogon screen of A49\r\n",
    ("TEXT", "theme.ini"): b"[theme]\r\nname=default of A49\r\n",
    ("MENUS", "main.mnu"): b"main menu of A49\r\n",
}
# Where an installation keeps each group's files, below its root.
GROUP_DIRS = {"ROOT": [], "DATA": ["data"], "TEXT": ["themes", "default", "text"],
              "MENUS": ["themes", "default", "menus"], "SCRIPT": ["themes", "default", "scripts"],
              "DOCS": ["docs"]}
# Their places in the record.
GROUP_PLACES = {"ROOT": "system/", "DATA": "data/", "TEXT": "theme/default/text/", "MENUS": "theme/default/menus/",
                "SCRIPT": "theme/default/scripts/", "DOCS": "system/docs/"}
CONFIG_FILES = {("ROOT", "zarvek.dat"), ("DATA", "mbases.dat"), ("DATA", "fbases.dat")}
# The reason of a file this user may not write.
READ_ONLY = harness.READ_ONLY
# Another user than root, to whom a read-only file is protected.
NOBODY = 65534


def release_groups(archive):
    """{group: {name: data}} of an archive's files (its checksums aside)."""
    groups = {}
    for pos, name, size in harness.archive_entries(archive):
        group = archive[pos + 92:pos + 92 + archive[pos + 91]].decode("latin-1")
        if group != "SUMS":
            groups.setdefault(group, {})[name] = archive[pos + 98:pos + 98 + size]
    return groups


def rel(group, name):
    """Where an installation keeps a file of the release, below its root."""
    if (group, name) == ("TEXT", "theme.ini"):
        return os.path.join("themes", "default", "theme.ini")
    return os.path.join(*GROUP_DIRS[group], name)


def place(group, name):
    if (group, name) == ("TEXT", "theme.ini"):
        return "theme/default/theme.ini"
    return GROUP_PLACES[group] + name


NOTES = ("whatsnew.txt", "upgrade.txt")


def line_of(data):
    """A record line's checksum and size for `data`."""
    return "%s %d" % (hashlib.sha256(data).hexdigest(), len(data))


def with_version(dat, version):
    """zarvek.dat's bytes with its version field (string[8] at 0) set."""
    dat = bytearray(dat)
    dat[0] = len(version)
    dat[1:1 + len(version)] = version.encode()
    return bytes(dat)


class Upgrade(harness.ScratchTestCase):
    """A47 packed in a/, A48 in b/, both with the release notes; bbs/ the
    installation."""

    def setUp(self):
        super().setUp()
        self.a = release_groups(read(os.path.join(harness.RELEASE, "install_data.zrv")))
        self.make_releases()
        self.bbs = self.path("bbs")
        self.root = native_path(self.bbs) + SEP
        self.elsewhere = self.path("elsewhere")  # no release here
        os.mkdir(self.elsewhere)

    def make_releases(self, **a_root_files):
        """Packs A47 (its ROOT files changed by `a_root_files`) and A48."""
        self.a["ROOT"].update(a_root_files)
        self.b = {group: dict(files) for group, files in self.a.items()}
        for (group, name), data in B_CHANGES.items():
            if data is None:
                del self.b[group][name]
            else:
                self.b[group][name] = data
        for folder, groups, version in (("a", self.a, A_VERSION), ("b", self.b, B_VERSION)):
            shutil.rmtree(self.path(folder), True)
            os.mkdir(self.path(folder))
            harness.stage_sample_release(self.path(folder))
            shutil.rmtree(self.path("src"), True)
            harness.pack(self, list(groups.items()), self.path(folder), version=version)
        self.a_dir, self.b_dir = self.path("a"), self.path("b")

    def make_a49(self):
        """Packs A49, A48 with C_CHANGES, in c/; its directory."""
        self.c = {group: dict(files) for group, files in self.b.items()}
        for (group, name), data in C_CHANGES.items():
            self.c[group][name] = data
        os.mkdir(self.path("c"))
        harness.stage_sample_release(self.path("c"))
        shutil.rmtree(self.path("src"), True)
        harness.pack(self, list(self.c.items()), self.path("c"), version=C_VERSION)
        return self.path("c")

    def write(self, group, name, data, suffix=""):
        with open(os.path.join(self.bbs, rel(group, name) + suffix), "wb") as f:
            f.write(data)

    def lines_about(self, out, *names):
        """The lines of `out` that name one of the files `names`."""
        return [line for line in out if any(SEP + name in line for name in names)]

    def install(self):
        shutil.rmtree(self.bbs, True)
        result = run("install", ["auto", native_path(self.bbs)], cwd=self.a_dir)
        self.assertEqual(result.returncode, 0, result.stdout)

    def upgrade(self, command=None, release=None, args=(), **popen):
        """Runs install upgrade in b/ (or `release`), `args` after the
        directory: exit code, output lines, the reasons."""
        result = harness.run_command((command or harness.program("install")) + ["upgrade", self.root] + list(args),
                                     release or self.b_dir, **popen)
        out = lines(result.stdout)
        return result.returncode, out, harness.reasons(self, out, result.stderr)

    def record(self):
        """The record's version line and {place: "checksum size"}."""
        text = read(os.path.join(self.bbs, "install.sum")).decode("latin-1").split("\n")
        self.assertEqual(text[-1], "")
        entries = {line.split(" ", 2)[2]: line.rsplit(" ", 1)[0] for line in text[1:-1]}
        self.assertEqual(len(entries), len(text) - 2)
        return text[0], entries

    def verify(self):
        result = run("install", ["verify", self.root], cwd=self.elsewhere)
        self.assertEqual(result.stderr, b"")
        return result.returncode, lines(result.stdout)

    def path_of(self, group, name):
        return self.root + rel(group, name).replace(os.sep, SEP)

    def installed(self, group, name):
        return read(os.path.join(self.bbs, rel(group, name)))

    def header(self, installed=A_VERSION, brought=B_VERSION):
        return ["", 'Upgrading "%s"...' % self.root, "", "From release %s to release %s" % (installed, brought), ""]

    def version_field(self, version=B_VERSION):
        """The line of zarvek.dat's version field set to the release brought."""
        return "Updated: %szarvek.dat (its release version: %s)" % (self.root, version)

    def summary(self, added, updated, kept, unchanged, obsolete, version=B_VERSION, repaired=False):
        """The closing lines: an upgrade's, or with `repaired` a run of the installed release's."""
        done = ("Release %s repaired: " if repaired else "Upgrade to release %s complete: ") % version
        return ["", done + "%d added, %d updated, %d kept, %d unchanged, %d obsolete"
                % (added, updated, kept, unchanged, obsolete)]

    def written(self, *kept):
        """The lines of A48's files written over a fresh A47, in archive
        order; the files in `kept` kept with their .new copy."""
        out = []
        for group, names in self.b.items():
            for name in sorted(names):
                if B_CHANGES.get((group, name)) is None:
                    continue
                path = self.path_of(group, name)
                if name in kept:
                    out.append("Kept: %s; the release's copy: %s.new" % (path, path))
                elif name in self.a[group]:
                    out.append("Updated: " + path)
                else:
                    out.append("Added: " + path)
        return out

    def obsolete(self):
        return ["Obsolete: " + self.path_of("TEXT", "userchat.ans")]

    def released_files(self):
        """(group, name) of A48's files that are not configuration files."""
        return [(g, n) for g, names in self.b.items() for n in names if (g, n) not in CONFIG_FILES]

    def recorded(self):
        """How many files the record of A48 names: its configuration files too."""
        return len(self.released_files()) + len(CONFIG_FILES)

    def verified(self, released, changed=0):
        """verify's summary line: `released` and `changed` of every recorded
        file but the configured ones."""
        return "%d files checked: %d as released, %d changed, 0 missing" % (released + changed, released, changed)

    # A fresh installation

    def test_a_fresh_installation_takes_every_change_and_a_second_run_none(self):
        self.install()
        config = {n: read(os.path.join(self.bbs, n)) for n in ("zarvek.dat", "data/mbases.dat", "data/fbases.dat")}
        old_record = read(os.path.join(self.bbs, "install.sum")).decode("latin-1").split("\n")
        # The release notes, the same in both releases, count unchanged.
        unchanged = len(self.released_files()) - 7 + len(NOTES)
        self.assertEqual(self.upgrade(), (0, self.header() + self.written() + [self.version_field()]
                                          + self.obsolete() + self.summary(2, 6, 0, unchanged, 1), []))
        for group, names in self.b.items():
            for name, data in names.items():
                if (group, name) not in CONFIG_FILES:
                    self.assertEqual(self.installed(group, name), data, name)
        # The configuration files as they were but zarvek.dat's version
        # field; the file A48 no longer has stays.
        config["zarvek.dat"] = with_version(config["zarvek.dat"], B_VERSION)
        self.assertEqual({n: read(os.path.join(self.bbs, n)) for n in config}, config)
        self.assertEqual(self.installed("TEXT", "userchat.ans"), self.a["TEXT"]["userchat.ans"])
        self.assertEqual([p for p in harness.tree(self.bbs) if p.endswith((".new", ".upgrading"))], [])
        self.assertFalse(os.path.exists(os.path.join(self.bbs, "upgrade.sum")))

        # The record: A48's checksums and its notes', the data files' lines
        # as they were, zarvek.dat's as it is now, the obsolete file gone.
        want = {place(g, n): line_of(self.b[g][n]) for g, n in self.released_files()}
        want.update({"system/docs/" + n: line_of(read(os.path.join(self.b_dir, n))) for n in NOTES})
        want.update({line.split(" ", 2)[2]: line.rsplit(" ", 1)[0] for line in old_record[1:-1]
                     if line.endswith(("/mbases.dat", "/fbases.dat"))})
        want["system/zarvek.dat"] = line_of(config["zarvek.dat"])
        self.assertEqual(self.record(), ("release " + B_VERSION, want))

        self.assertEqual(self.verify(), (0, [self.verified(len(want))]))
        before = harness.tree(self.bbs)
        # The same release again: nothing to finish, and it says so.
        self.assertEqual(self.upgrade(), (0, self.header(B_VERSION) + [
            "Release %s is installed already: nothing to finish or repair" % B_VERSION], []))
        self.assertEqual(harness.tree(self.bbs), before)

    def test_the_operators_changes_stay(self):
        self.install()
        operator = {
            # A48 changed them too: kept, A48's copy beside them.
            ("MENUS", "main.mnu"): b"the operator's main menu\r\n",
            ("TEXT", "theme.ini"): b"[theme]\r\nname=the operator's colours\r\n",
            # A48 did not change it: untouched.
            ("MENUS", "files.mnu"): b"the operator's files menu\r\n",
        }
        for (group, name), data in operator.items():
            with open(os.path.join(self.bbs, rel(group, name)), "wb") as f:
                f.write(data)
        # The system's name in zarvek.dat.
        with open(os.path.join(self.bbs, "zarvek.dat"), "r+b") as f:
            f.seek(470)
            f.write(b"\x07")
        config = read(os.path.join(self.bbs, "zarvek.dat"))

        unchanged = len(self.released_files()) - 7 + len(NOTES)
        self.assertEqual(self.upgrade(), (0, self.header() + self.written("theme.ini", "main.mnu")
                                          + [self.version_field()] + self.obsolete()
                                          + self.summary(2, 4, 2, unchanged, 1), []))
        for (group, name), data in operator.items():
            self.assertEqual(self.installed(group, name), data, name)
        for group, name in (("MENUS", "main.mnu"), ("TEXT", "theme.ini")):
            self.assertEqual(read(os.path.join(self.bbs, rel(group, name) + ".new")), self.b[group][name])
        self.assertFalse(os.path.exists(os.path.join(self.bbs, rel("MENUS", "files.mnu") + ".new")))
        # The system's name stays; the version field is the release's.
        self.assertEqual(read(os.path.join(self.bbs, "zarvek.dat")), with_version(config, B_VERSION))
        self.assertEqual(self.installed("TEXT", "userchat.ans"), self.a["TEXT"]["userchat.ans"])
        self.assertEqual(self.installed("ROOT", "zvd.exe"), self.b["ROOT"]["zvd.exe"])

        # verify tells the operator's changes, and nothing else.
        code, out = self.verify()
        self.assertEqual(code, 1)
        self.assertEqual(sorted(out[:-1]), sorted(["Changed: " + self.path_of(g, n) for g, n in operator]
                                                  + ["Configured: " + self.root + "zarvek.dat"]))
        # zarvek.dat, configured, is not counted.
        self.assertEqual(out[-1], self.verified(self.recorded() + len(NOTES) - 1 - 3, 3))

    def test_without_a_record_programs_and_prompts_are_replaced_and_the_rest_kept(self):
        with open(os.path.join(self.a_dir, "install_data.zrv"), "rb+") as f:
            unsummed = harness.without_sums(f.read())
            f.seek(0)
            f.truncate()
            f.write(unsummed)
        b_archive = read(os.path.join(self.b_dir, "install_data.zrv"))
        kept = ("prelogon.ans", "theme.ini", "main.mnu")
        unchanged = len(self.released_files()) - 7 + len(NOTES)
        records = []
        for sums in (True, False):
            with self.subTest(release_sums=sums):
                with open(os.path.join(self.b_dir, "install_data.zrv"), "wb") as f:
                    f.write(b_archive if sums else harness.without_sums(b_archive))
                self.install()
                # An older installer's installation: no record.
                os.remove(os.path.join(self.bbs, "install.sum"))
                # Without release.sum the release brought is this
                # installer's own, as an install of it writes into zarvek.dat.
                brought = B_VERSION if sums else harness.VERSION
                version = [self.version_field()] if sums else []
                self.assertEqual(self.upgrade(), (0, self.header(brought=brought) + self.written(*kept) + version
                                                  + self.summary(2, 2 + len(version), 3, unchanged, 0, brought,
                                                                 repaired=not sums), []))
                for group, names in self.b.items():
                    for name in names:
                        if name in kept:
                            self.assertEqual(self.installed(group, name), self.a[group][name], name)
                            self.assertEqual(read(os.path.join(self.bbs, rel(group, name) + ".new")),
                                             self.b[group][name])
                        elif (group, name) not in CONFIG_FILES:
                            self.assertEqual(self.installed(group, name), self.b[group][name], name)
                # Without the release's checksums, those of the bytes staged:
                # the same record but for the version, the installer's own.
                record = read(os.path.join(self.bbs, "install.sum")).decode("latin-1").split("\n")
                self.assertEqual(record[0], "release " + (B_VERSION if sums else harness.VERSION))
                records.append(record[1:])
        self.assertEqual(records[0], records[1])

    # All or nothing

    def assert_refused(self, result, path, reason):
        code, out, reasons = result
        self.assertEqual((code, out), (1, self.header() + ["Unable to upgrade " + path,
                                                           "Upgrade refused: nothing was changed"]))
        self.assertEqual(len(reasons), 1)
        self.assertTrue(reasons[0].startswith(path + ": " + reason), reasons)

    def prepare_refusal(self):
        """An installation where the upgrade would add a directory and write
        a .new copy; its tree."""
        self.install()
        shutil.rmtree(os.path.join(self.bbs, "docs"))
        with open(os.path.join(self.bbs, rel("MENUS", "main.mnu")), "wb") as f:
            f.write(b"the operator's main menu\r\n")
        return harness.tree(self.bbs)

    def read_only(self, name, bits):
        """Makes the installation's file `name` read-only (`bits`, restored
        after); the command prefix and options of a user it is protected
        from: root may write a read-only file, another user may not."""
        os.chmod(os.path.join(self.bbs, name), bits)
        self.addCleanup(os.chmod, os.path.join(self.bbs, name), 0o755)
        if WINDOWS or os.geteuid() != 0:
            return None, {}
        for folder, dirs, files in os.walk(self.dir):
            for entry in dirs + files + ["."]:
                os.chown(os.path.join(folder, entry), NOBODY, NOBODY)
        return harness.as_user(self, NOBODY, NOBODY)

    def test_a_read_only_program_refuses_the_upgrade(self):
        before = self.prepare_refusal()
        command, options = self.read_only("zvd.exe", 0o555)
        self.assert_refused(self.upgrade(command, **options), self.root + "zvd.exe", READ_ONLY)
        self.assertEqual(harness.tree(self.bbs), before)

    def test_a_held_program_refuses_the_upgrade(self):
        if not WINDOWS:
            self.skipTest("a file another program holds can be replaced on Linux")
        # A47's zvd.exe is a program that keeps running, as the BBS does.
        self.make_releases(**{"zvd.exe": read(os.path.join(harness.BIN, "keep_running.exe"))})
        before = self.prepare_refusal()
        zvd = os.path.join(self.bbs, "zvd.exe")
        stop = self.path("stop")

        def start(command):
            proc = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            self.addCleanup(proc.stdout.close)
            return proc

        for what in ("held open by another program", "running"):
            with self.subTest(what):
                if what == "running":
                    holder = start(harness.program("install")[:-1] + [zvd, native_path(stop)])
                    self.assertEqual(holder.stdout.readline().strip(), b"running")
                else:
                    holder = start(harness.program("hold_file") + [native_path(zvd), "60000"])
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                self.assert_refused(self.upgrade(), self.root + "zvd.exe", IN_USE)
                self.assertEqual(harness.tree(self.bbs), before)
                if what == "running":
                    open(stop, "wb").close()
                    self.assertEqual(holder.wait(timeout=60), 0)
                else:
                    holder.kill()
                    holder.wait()
        # Stopped, the upgrade completes.
        code, out, reasons = self.upgrade()
        self.assertEqual((code, reasons), (0, []))
        self.assertTrue(out[-1].startswith("Upgrade to release %s complete: " % B_VERSION), out)
        self.assertEqual(read(zvd), self.b["ROOT"]["zvd.exe"])

    # Releases in a row

    def test_releases_in_a_row_never_write_over_a_copy_the_operator_made_or_changed(self):
        c_dir = self.make_a49()
        self.install()
        self.write("MENUS", "main.mnu", b"the operator's main menu\r\n")
        self.write("TEXT", "theme.ini", b"[theme]\r\nname=the operator's colours\r\n")
        # The operator's own draft, where the upgrade would put its copy.
        self.write("MENUS", "main.mnu", b"the operator's draft\r\n", ".new")
        menu, theme = self.path_of("MENUS", "main.mnu"), self.root + "themes" + SEP + "default" + SEP + "theme.ini"

        code, out, reasons = self.upgrade()
        self.assertEqual((code, reasons, out[:5]), (0, [], self.header()))
        self.assertEqual(self.lines_about(out, "main.mnu", "theme.ini"), [
            "Kept: %s; the release's copy: %s.new" % (theme, theme),
            "Kept: %s; the release's copy: %s.new2" % (menu, menu)])
        host_menu, host_theme = os.path.join(self.bbs, rel("MENUS", "main.mnu")), os.path.join(self.bbs, rel("TEXT", "theme.ini"))
        self.assertEqual(self.installed("MENUS", "main.mnu") + b"|" + read(host_menu + ".new"),
                         b"the operator's main menu\r\n|the operator's draft\r\n")
        # Half merged between the upgrades; theme.ini.new left as written.
        self.write("MENUS", "main.mnu", b"half merged\r\n", ".new2")

        code, out, reasons = self.upgrade(release=c_dir)
        self.assertEqual((code, reasons, out[:5]), (0, [], self.header(B_VERSION, C_VERSION)))
        self.assertEqual(self.lines_about(out, "main.mnu", "theme.ini"), [
            "Kept: %s; the release's copy: %s.new" % (theme, theme),
            "Kept: %s; the release's copy: %s.new3" % (menu, menu)])
        self.assertEqual([read(host_menu + suffix) for suffix in (".new", ".new2", ".new3")],
                         [b"the operator's draft\r\n", b"half merged\r\n", self.c["MENUS"]["main.mnu"]])
        self.assertEqual(read(host_theme + ".new"), self.c["TEXT"]["theme.ini"])
        # verify lists the operator's changes, and no copy beside them.
        code, out = self.verify()
        self.assertEqual((code, sorted(out[:-1])), (1, sorted(["Changed: " + menu, "Changed: " + theme])))

        # A48 again: older, refused, unless asked for.
        before = harness.tree(self.bbs)
        self.assertEqual(self.upgrade(), (1, self.header(C_VERSION, B_VERSION) + [
            "Release %s is older than the installed release %s: to install it over the newer one, run install "
            "upgrade %s downgrade" % (B_VERSION, C_VERSION, self.root), "Upgrade refused: nothing was changed"], []))
        self.assertEqual(harness.tree(self.bbs), before)
        code, out, reasons = self.upgrade(args=["downgrade"])
        self.assertEqual((code, reasons, out[:5], out[-1][:38]),
                         (0, [], self.header(C_VERSION, B_VERSION), "Upgrade to release %s complete: " % B_VERSION))
        self.assertEqual((self.installed("ROOT", "zvd.exe"), self.installed("ROOT", "zide.exe")),
                         (self.b["ROOT"]["zvd.exe"], self.b["ROOT"]["zide.exe"]))
        self.assertEqual(self.record()[0], "release " + B_VERSION)
        self.assertEqual(read(os.path.join(self.bbs, "zarvek.dat"))[:9], with_version(b"\0" * 9, B_VERSION))

    def test_programs_are_always_updated_and_deleted_files_stay_deleted(self):
        self.install()
        self.write("ROOT", "zvd.exe", b"MZ the operator's hotfix\r\n")
        self.write("ROOT", "zvd.exe", b"the operator's own old copy\r\n", ".old")
        self.write("DATA", "prompts.dat", b"the operator's prompts\r\n")
        for group, name in (("MENUS", "files.mnu"), ("TEXT", "prelogon.ans"), ("ROOT", "zsc.exe")):
            os.remove(os.path.join(self.bbs, rel(group, name)))
        zvd, prompts = self.path_of("ROOT", "zvd.exe"), self.path_of("DATA", "prompts.dat")
        files, prelogon = self.path_of("MENUS", "files.mnu"), self.path_of("TEXT", "prelogon.ans")

        code, out, reasons = self.upgrade()
        self.assertEqual((code, reasons), (0, []))
        self.assertEqual(self.lines_about(out, "zvd.exe", "zsc.exe", "prompts.dat", "files.mnu", "prelogon.ans"), [
            "Restored: " + self.path_of("ROOT", "zsc.exe"),
            "Updated: %s; your copy: %s.old2" % (zvd, zvd),
            "Updated: %s; your copy: %s.old" % (prompts, prompts),
            "Deleted: %s (left out); the release's copy: %s.new" % (prelogon, prelogon),
            "Deleted: %s (left out)" % files])
        host = {name: os.path.join(self.bbs, rel(group, name)) for group, name in
                (("ROOT", "zvd.exe"), ("DATA", "prompts.dat"), ("TEXT", "prelogon.ans"), ("MENUS", "files.mnu"))}
        self.assertEqual([read(host["zvd.exe"] + suffix) for suffix in ("", ".old", ".old2")],
                         [self.b["ROOT"]["zvd.exe"], b"the operator's own old copy\r\n", b"MZ the operator's hotfix\r\n"])
        self.assertEqual((read(host["prompts.dat"]), read(host["prompts.dat"] + ".old")),
                         (self.b["DATA"]["prompts.dat"], b"the operator's prompts\r\n"))
        self.assertEqual(read(host["prelogon.ans"] + ".new"), self.b["TEXT"]["prelogon.ans"])
        self.assertEqual((os.path.exists(host["files.mnu"]), os.path.exists(host["prelogon.ans"])), (False, False))
        self.assertEqual(self.installed("ROOT", "zsc.exe"), self.a["ROOT"]["zsc.exe"])
        code, out = self.verify()
        self.assertEqual((code, sorted(out[:-1])), (1, sorted(["Missing: " + files, "Missing: " + prelogon])))
        # The same release again: the deletions are the operator's, nothing to do.
        self.assertEqual(self.upgrade(), (0, self.header(B_VERSION) + [
            "Release %s is installed already: nothing to finish or repair" % B_VERSION], []))
        # But a program deleted again is repaired.
        os.remove(os.path.join(self.bbs, rel("ROOT", "zsc.exe")))
        code, out, reasons = self.upgrade()
        self.assertEqual((code, reasons, out[5:]), (0, [], [
            "Restored: " + self.path_of("ROOT", "zsc.exe"), "Deleted: %s (left out)" % prelogon,
            "Deleted: %s (left out)" % files, ""] + self.summary(
                1, 0, 2, len(self.released_files()) - 3 + len(NOTES), 0, repaired=True)[1:]))

    # An interrupted upgrade

    def interrupted(self):
        """A47 installed in bbs/, then A48's upgrade stopped after its first
        files took their names: the record it was to leave published as
        upgrade.sum, zvd.exe and zwho.exe A48's, every other file A47's."""
        self.install()
        done = self.path("done")
        shutil.copytree(self.bbs, done)
        result = subprocess.run(harness.program("install") + ["upgrade", native_path(done)], cwd=self.b_dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)
        shutil.copyfile(os.path.join(done, "install.sum"), os.path.join(self.bbs, "upgrade.sum"))
        for name in ("zvd.exe", "zwho.exe"):
            shutil.copyfile(os.path.join(done, name), os.path.join(self.bbs, name))

    def killed(self):
        """A47 installed in bbs/, then A48's upgrade killed at its third
        rename of a staged file (Linux, with strace)."""
        self.install()
        # The renames are of a name in its directory's descriptor (renameat).
        command = ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=renameat",
                   "-e", "inject=renameat:signal=KILL:when=3", "--"] + harness.program("install")
        code, _, _ = self.upgrade(command)
        self.assertEqual(code, -9)

    def test_an_interrupted_upgrade_is_finished_only_by_its_release(self):
        c_dir = self.make_a49()
        ways = [self.interrupted]
        if not WINDOWS and shutil.which("strace"):
            ways.append(self.killed)
        line = ("An upgrade of %s to release %s was interrupted: run install upgrade %s again from release %s's "
                "directory to finish it" % (self.root, B_VERSION, self.root, B_VERSION))
        for way in ways:
            with self.subTest(way.__name__):
                way()
                self.assertTrue(os.path.exists(os.path.join(self.bbs, "upgrade.sum")))
                self.assertEqual(self.verify(), (1, [line]))
                before = harness.tree(self.bbs)
                self.assertEqual(self.upgrade(release=c_dir), (1, self.header(A_VERSION, C_VERSION) + [
                    line, "Upgrade refused: nothing was changed"], []))
                self.assertEqual(harness.tree(self.bbs), before)
                # A48's finishes it: every file A48's, the record its own.
                code, out, reasons = self.upgrade()
                self.assertEqual((code, reasons, out[-1][:38]), (0, [], "Upgrade to release %s complete: " % B_VERSION))
                for group, name in self.released_files():
                    self.assertEqual(self.installed(group, name), self.b[group][name], name)
                self.assertFalse(os.path.exists(os.path.join(self.bbs, "upgrade.sum")))
                self.assertEqual(self.verify(), (0, [self.verified(self.recorded() + len(NOTES))]))
                # Then A49's goes on.
                code, out, reasons = self.upgrade(release=c_dir)
                self.assertEqual((code, reasons, out[:5]), (0, [], self.header(B_VERSION, C_VERSION)))
                self.assertEqual(self.installed("ROOT", "zide.exe"), self.c["ROOT"]["zide.exe"])

    def test_a_read_only_record_refuses_the_upgrade(self):
        self.install()
        command, options = self.read_only("install.sum", 0o444)
        before = harness.tree(self.bbs)
        code, out, reasons = self.upgrade(command, **options)
        self.assertEqual((code, out), (1, self.header() + ["Unable to write: " + self.root + "install.sum",
                                                           "Upgrade refused: nothing was changed"]))
        self.assertEqual(len(reasons), 1)
        self.assertTrue(reasons[0].startswith(self.root + "install.sum: " + READ_ONLY), reasons)
        self.assertEqual(harness.tree(self.bbs), before)

    # The archive

    def test_a_pipe_archive_upgrades_as_the_file_does(self):
        if WINDOWS:
            self.skipTest("under wine, /proc/self/fd/0 does not open the pipe on standard input")
        archive = os.path.join(self.b_dir, "install_data.zrv")
        data = read(archive)
        results = []
        for piped in (False, True):
            self.install()
            if piped:
                os.remove(archive)
                os.symlink("/proc/self/fd/0", archive)
            result = harness.run_command(harness.program("install") + ["upgrade", self.root], self.b_dir,
                                         input=data if piped else b"")
            results.append((result.returncode, lines(result.stdout), result.stderr, harness.tree(self.bbs)))
        self.assertEqual(results[1], results[0])
        self.assertEqual(results[0][0], 0)

    def test_a_stopped_upgrade_completes_on_the_next_run(self):
        self.install()
        with open(os.path.join(self.bbs, rel("MENUS", "files.mnu")), "wb") as f:
            f.write(b"the operator's files menu\r\n")
        # A run stopped while publishing: some files already A48's, one
        # staged file not yet published, the record still A47's.
        for group, name in (("ROOT", "zvd.exe"), ("ROOT", "zwho.exe"), ("DATA", "prompts.dat")):
            with open(os.path.join(self.bbs, rel(group, name)), "wb") as f:
                f.write(self.b[group][name])
        # Left by a killed run: a half-written file staged beside one A48
        # changes, and one beside a file it does not.
        stale = [rel("TEXT", "theme.ini") + ".upgrading", rel("DATA", "badnames.txt") + ".upgrading"]
        for name in stale:
            with open(os.path.join(self.bbs, name), "wb") as f:
                f.write(b"half")

        done = {"zvd.exe", "zwho.exe", "prompts.dat"}
        unchanged = len(self.released_files()) - 4 + len(NOTES)
        self.assertEqual(self.upgrade(), (0, self.header() + [line for line in self.written()
                                                              if line.rsplit(SEP, 1)[1] not in done]
                                          + [self.version_field()] + self.obsolete()
                                          + self.summary(1, 4, 0, unchanged, 1), []))
        self.assertEqual([p for p in harness.tree(self.bbs) if p.endswith((".new", ".upgrading"))], [])
        self.assertEqual(self.installed("TEXT", "theme.ini"), self.b["TEXT"]["theme.ini"])
        code, out = self.verify()
        self.assertEqual((code, out), (1, ["Changed: " + self.path_of("MENUS", "files.mnu"),
                                           self.verified(self.recorded() + len(NOTES) - 1, 1)]))

    def test_nothing_is_written_when_the_upgrade_cannot_start(self):
        archive = os.path.join(self.b_dir, "install_data.zrv")
        data = read(archive)

        def put_archive(content):
            if os.path.exists(archive):
                os.remove(archive)
            if content is not None:
                with open(archive, "wb") as f:
                    f.write(content)

        def malformed_record():
            with open(os.path.join(self.bbs, "install.sum"), "ab") as f:
                f.write(b"not a line\n")

        def put_config(content):
            with open(os.path.join(self.bbs, "zarvek.dat"), "wb") as f:
                f.write(content)

        entries = harness.archive_entries(data)
        cut = entries[5][0] + 98 + entries[5][2] // 2
        record = self.root + "install.sum"
        foreign = self.root + "zarvek.dat records the directory "
        cases = [
            # what is done, the line on standard output, the reason on standard error
            ("no zarvek.dat", lambda: os.remove(os.path.join(self.bbs, "zarvek.dat")),
             "No installation to upgrade in " + self.root, [self.root + "zarvek.dat: " + t for t in harness.NOT_FOUND]),
            ("a malformed record", malformed_record, "Unable to read: " + record, [record + ": line "]),
            ("no archive", lambda: put_archive(None), "Unable to find install_data.zrv",
             ["install_data.zrv: " + t for t in harness.NOT_FOUND]),
            ("an archive cut inside an entry", lambda: put_archive(data[:cut]),
             # named at its size field
             "install_data.zrv is damaged: offset %d: entry \"%s\" holds " % (entries[5][0] + 86, entries[5][1]),
             ["install_data.zrv: damaged archive: "]),
            # Directories of no installation here: the template's relative
            # ones, and on POSIX the release's own Windows-style copy. No
            # reason on standard error: the line says it all.
            ("a relative data directory", lambda: put_config(harness.config_record("data\\", system=self.root)),
             foreign + '"data\\", not an absolute path of this system', None),
        ] + ([] if WINDOWS else [
            ("the release's own zarvek.dat", lambda: put_config(self.a["ROOT"]["zarvek.dat"]),
             foreign + '"c:\\bbs\\', None),
        ])
        for what, damage, line, reason in cases:
            with self.subTest(what):
                self.install()
                put_archive(data)
                damage()
                before = harness.tree(self.dir)
                result = run("install", ["upgrade", self.root], cwd=self.b_dir)
                out = lines(result.stdout)
                self.assertEqual((result.returncode, out[:-1]), (2, self.header()[:3]))
                self.assertTrue(out[-1].startswith(line), out)
                err = result.stderr.decode("latin-1")
                if reason is None:
                    self.assertEqual(err, "")
                    self.assertIn("restore this installation's zarvek.dat", out[-1])
                else:
                    self.assertTrue(any(err.startswith("install: " + r) for r in reason), err)
                    self.assertEqual(result.stderr.count(b"\n"), 1)
                self.assertEqual(harness.tree(self.dir), before)


if __name__ == "__main__":
    harness.main()
