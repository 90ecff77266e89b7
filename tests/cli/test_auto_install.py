"""install auto: a whole installation of the sample release checked on disk,
the options, every stop and failure with its exact output and exit code."""

import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import (AUTO_EXTRACT_FAILED, AUTO_HEADER, AUTO_LABELS, RELEASE, SEP, lines,  # noqa: E402
                     native_path, read, run)

# The release tree the build packed, with its generated data files.
TREE = os.path.join(os.path.dirname(RELEASE), "release-tree")
GROUP_DIRS = {  # group folder -> destination below the root (default paths)
    "ROOT": "", "DATA": "data", "TEXT": "themes/default/text", "MENUS": "themes/default/menus",
    "SCRIPT": "themes/default/scripts", "DOCS": "docs",
}
TREE_DIRS = ["", "data", "logs", "msgs", "semaphore", "themes", "themes/default/scripts",
             "themes/default/text", "themes/default/menus", "localqwk", "docs", "files/uploads",
             "echomail/in", "echomail/out/primary", "echomail/in/unsecure"]


def success_lines(system):
    return (AUTO_HEADER + ["Base directory: " + system, ""] + ["Extracting: " + l for l in AUTO_LABELS]
            + ["", "Updating data files...", "", "Installation complete"])


def put(buf, offset, text):
    data = text.encode("latin-1")
    buf[offset] = len(data)
    buf[offset + 1:offset + 1 + len(data)] = data


def paths_for(system, data=None, msgs=None, theme=None):
    """The ten installation paths as the program derives them."""
    sub = lambda *names: system + "".join(n + SEP for n in names)  # noqa: E731
    return {
        "system": system, "data": data or sub("data"), "logs": sub("logs"),
        "msgs": msgs or sub("msgs"), "theme": theme or sub("themes"),
        "semaphore": sub("semaphore"), "inbound": sub("echomail", "in"),
        "unsecure": sub("echomail", "in", "unsecure"), "outbound": sub("echomail", "out", "primary"),
        "qwk": sub("localqwk"),
    }


def updated_config(original, p):
    rec = bytearray(original)
    put(rec, 0, harness.VERSION)
    rec[9:13] = struct.pack("<i", 0)
    for offset, key in [(17, "system"), (98, "data"), (179, "logs"), (260, "msgs"), (341, "theme"),
                        (584, "semaphore"), (665, "inbound"), (746, "unsecure"),
                        (827, "outbound"), (4974, "qwk"), (5055, "qwk")]:
        put(rec, offset, p[key])
    rec[1247] = 0
    return bytes(rec)


def updated_records(original, size, update):
    out = bytearray(original)
    for start in range(0, len(out) // size * size, size):
        rec = out[start:start + size]
        update(rec)
        out[start:start + size] = rec
    return bytes(out)


def updated_msg_bases(original, p):
    return updated_records(original, 768, lambda r: put(r, 179, p["msgs"]))


def updated_file_bases(original, p):
    def update(r):
        name = r[125:125 + r[124]].decode("latin-1")
        put(r, 424, (p["system"] + "files" + SEP + name + SEP)[:80])
    return updated_records(original, 640, update)


class AutoInstallTest(harness.ScratchTestCase):

    def setUp(self):
        super().setUp()
        # The working directory of the run: a copy of the staged release.
        self.work = self.path("work")
        os.mkdir(self.work)
        for name in ("install_data.zrv", "whatsnew.txt", "upgrade.txt"):
            shutil.copy2(os.path.join(RELEASE, name), self.work)
        self.root = self.path("root")

    def install(self, *args, cwd=None):
        result = run("install", ["auto"] + list(args), cwd=cwd or self.work)
        out = lines(result.stdout)
        self.reasons = harness.reasons(self, out, result.stderr)
        return out, result.returncode

    def system(self, root=None):
        return native_path(root or self.root) + SEP

    def pack(self, tree):
        """Packs `tree` with zrvpack as the working directory's archive."""
        archive = os.path.join(self.work, "install_data.zrv")
        os.remove(archive)
        result = harness.pack_tree(os.path.relpath(tree, self.dir), os.path.relpath(archive, self.dir), self.dir)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def copy_tree(self):
        tree = self.path("tree")
        shutil.copytree(TREE, tree)
        return tree

    def assert_installed(self, root, paths):
        """Every group's files in place, theme.ini moved, the data files updated."""
        for d in TREE_DIRS:
            self.assertTrue(os.path.isdir(os.path.join(root, d)), d)
        for group, dest in GROUP_DIRS.items():
            for name in os.listdir(os.path.join(TREE, group)):
                source = read(os.path.join(TREE, group, name))
                target = os.path.join(root, dest, name)
                if name == "theme.ini":
                    self.assertFalse(os.path.exists(target))
                    target = os.path.join(root, "themes", "default", "theme.ini")
                    self.assertEqual(read(target), source)
                elif name == "zarvek.dat":
                    self.assertEqual(read(target), updated_config(source, paths))
                elif name == "mbases.dat":
                    self.assertEqual(read(target), updated_msg_bases(source, paths))
                elif name == "fbases.dat":
                    self.assertEqual(read(target), updated_file_bases(source, paths))
                else:
                    self.assertEqual(read(target), source, target)

    def assert_nothing_created(self):
        self.assertFalse(os.path.exists(self.root))

    # A full run

    def test_full_run_installs_every_group_and_updates_the_data_files(self):
        # An odd second with a fraction: the copies keep it rounded to two seconds.
        os.utime(os.path.join(self.work, "whatsnew.txt"), ns=(1700000001_700000000,) * 2)
        os.utime(os.path.join(self.work, "upgrade.txt"), ns=(1600000003_000000000,) * 2)
        out, code = self.install(native_path(self.root))
        self.assertEqual(out, success_lines(self.system()))
        self.assertEqual(code, 0)
        self.assert_installed(self.root, paths_for(self.system()))
        # Nothing else but the record (test_record.py): the release's
        # checksums (group SUMS) are no file of it.
        installed = {os.path.relpath(os.path.join(d, n), self.root) for d, _, names in os.walk(self.root)
                     for n in names}
        released = {os.path.normpath(os.path.join(dest, n)) for group, dest in GROUP_DIRS.items()
                    for n in os.listdir(os.path.join(TREE, group))}
        released ^= {"themes/default/text/theme.ini", "themes/default/theme.ini"}
        self.assertEqual(installed, released | {"docs/whatsnew.txt", "docs/upgrade.txt", "install.sum"})
        # The data files' rewritten fields hold the new paths, not the old ones.
        config = read(os.path.join(self.root, "zarvek.dat"))
        self.assertEqual(config[18:18 + config[17]].decode(), self.system())
        for name, seconds in (("whatsnew.txt", 1700000000), ("upgrade.txt", 1600000002)):
            copy = os.path.join(self.root, "docs", name)
            self.assertEqual(read(copy), read(os.path.join(self.work, name)))
            self.assertEqual(int(os.stat(copy).st_mtime), seconds, name)

    def test_overwrite_runs_again_over_an_existing_installation(self):
        self.assertEqual(self.install(native_path(self.root))[1], 0)
        with open(os.path.join(self.root, "zvd.exe"), "wb") as f:
            f.write(b"damaged")
        os.remove(os.path.join(self.root, "themes", "default", "theme.ini"))
        out, code = self.install(native_path(self.root), "overwrite")
        self.assertEqual((out, code), (success_lines(self.system()), 0))
        # The second run updates the files the second extraction put there.
        self.assert_installed(self.root, paths_for(self.system()))

    def test_options_choose_directories(self):
        m1, m2, d, t = (self.path(n) for n in ("m1", "m2", "d", "t"))
        out, code = self.install(
            native_path(self.root),
            "MSGS=" + native_path(m1),
            "msgs=  " + native_path(m2) + "\t ",  # later value wins; cleaned
            "Data=" + native_path(d) + "=y",       # split at the first "="
            "foo=bar", "verbose",                  # unknown keys are ignored
            "tHeMe=" + native_path(t) + SEP)
        self.assertEqual((out, code), (success_lines(self.system()), 0))
        paths = paths_for(self.system(), msgs=native_path(m2) + SEP,
                          data=native_path(d) + "=y" + SEP, theme=native_path(t) + SEP)
        config = read(os.path.join(self.root, "zarvek.dat"))
        self.assertEqual(config, updated_config(read(os.path.join(TREE, "ROOT", "zarvek.dat")),
                                                paths))
        self.assertTrue(os.path.isdir(m2))
        self.assertFalse(os.path.exists(m1))
        self.assertTrue(os.path.isfile(os.path.join(d + "=y", "mbases.dat")))
        self.assertTrue(os.path.isfile(os.path.join(t, "default", "theme.ini")))
        self.assertTrue(os.path.isfile(os.path.join(t, "default", "text", "userchat.ans")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "data")))

    # The four stops: exit code 0, nothing created

    def test_existing_directories_stop_the_run(self):
        existing = self.path("existing")
        os.mkdir(existing)
        e = native_path(existing)
        cases = [
            ([e], "Install directory already exists: " + e),
            ([native_path(self.root), "msgs=" + e], "Msgs directory already exists: " + e + SEP),
            ([native_path(self.root), "data=" + e + SEP], "Data directory already exists: " + e + SEP),
            ([native_path(self.root), "theme=" + e], "Theme directory already exists: " + e + SEP),
            # Tested when read: an overwrite after the option comes too late.
            ([native_path(self.root), "msgs=" + e, "overwrite"],
             "Msgs directory already exists: " + e + SEP),
            # No value: a lone separator, the root of the drive, which exists.
            ([native_path(self.root), "msgs"], "Msgs directory already exists: " + SEP),
            ([native_path(self.root), "data="], "Data directory already exists: " + SEP),
            ([e, "verbose"], "Install directory already exists: " + e),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                out, code = self.install(*args)
                self.assertEqual(out, AUTO_HEADER + [line])
                self.assertEqual(code, 0)
                self.assert_nothing_created()
                self.assertEqual(os.listdir(existing), [])

    def test_overwrite_before_an_option_lets_an_existing_directory_pass(self):
        existing = self.path("existing")
        os.mkdir(existing)
        out, code = self.install(native_path(self.root), "overwrite", "msgs=" + native_path(existing))
        self.assertEqual((out, code), (success_lines(self.system()), 0))

    # Failures: exit code 1

    def test_directory_that_cannot_be_created(self):
        with open(self.path("plain"), "w") as f:
            f.write("a file, not a directory")
        root = native_path(self.path("plain", "root"))
        out, code = self.install(root)
        self.assertEqual(out, AUTO_HEADER + ["Base directory: " + root + SEP, "",
                                        "Unable to create: " + root + SEP])
        self.assertEqual(code, 1)

    def test_missing_or_damaged_archive(self):
        # No archive: as when started outside the release directory. Refused
        # before the tree, so nothing is created and a run from the right
        # directory later needs no "overwrite".
        for content in (None, b"not a package archive at all"):
            with self.subTest(content=content):
                archive = os.path.join(self.work, "install_data.zrv")
                if os.path.exists(archive):
                    os.remove(archive)
                if content is not None:
                    with open(archive, "wb") as f:
                        f.write(content)
                root = self.path("root-%d" % (content is None))
                out, code = self.install(native_path(root))
                self.assertEqual(out, AUTO_HEADER + ["Base directory: " + self.system(root), "",
                                                "Unable to find install_data.zrv"])
                self.assertEqual(code, 1)
                self.assertFalse(os.path.exists(root))
                subject, reason = self.reasons[0].split(": ", 1)
                self.assertEqual(subject, "install_data.zrv")
                if content:
                    self.assertEqual(reason, "not a package archive (no signature, or not version 3)")
                else:
                    self.assertIn(reason, harness.NOT_FOUND)

    def test_entry_that_cannot_be_written(self):
        # A directory where a program file must go: its extraction fails.
        os.makedirs(os.path.join(self.root, "nodemon.exe"))
        out, code = self.install(native_path(self.root), "overwrite")
        self.assertEqual(out, AUTO_HEADER + ["Base directory: " + self.system(), "",
                                        "Extracting: Root files", AUTO_EXTRACT_FAILED])
        self.assertEqual(code, 1)
        self.assertTrue(os.path.isdir(os.path.join(self.root, "nodemon.exe")))

    def test_paths_that_do_not_fit_are_refused_before_anything_is_created(self):
        base = native_path(self.root)
        pad70 = base + "x" * (69 - len(base))           # + separator: 70 characters
        long_dir = native_path(self.path("d" * 80))
        cases = [
            ([pad70], pad70 + SEP, pad70 + SEP + "echomail" + SEP + "in" + SEP),
            ([base + "y" * (81 - len(base))], base + "y" * (81 - len(base)) + SEP,
             base + "y" * (81 - len(base)) + SEP),
            ([base, "data=" + long_dir], base + SEP, long_dir + SEP),
        ]
        for args, system, too_long in cases:
            with self.subTest(args=args):
                out, code = self.install(*args)
                self.assertEqual(out, AUTO_HEADER + ["Base directory: " + system, "",
                                                "Path too long: " + too_long])
                self.assertEqual(code, 1)
                self.assertEqual(self.reasons, [too_long + ": longer than the 80 characters the configuration holds"])
                self.assertEqual(sorted(os.listdir(self.dir)), ["work"])

    def test_directories_beyond_255_characters_are_refused_before_any_existence_test(self):
        # As every mode refuses a directory it would otherwise cut to another
        # one: after the header, before "already exists" (the root exists).
        os.mkdir(self.root)
        long_root = native_path(self.root) + "r" * (305 - len(native_path(self.root)))
        long_msgs = native_path(self.path("m" * 300))
        cases = [
            ([long_root], long_root),
            ([native_path(self.root), "msgs=" + long_msgs], long_msgs),
        ]
        for args, refused in cases:
            with self.subTest(refused=len(refused)):
                out, code = self.install(*args)
                self.assertEqual(out, AUTO_HEADER + ["Path too long: " + refused])
                self.assertEqual(code, 1)
                self.assertEqual(self.reasons, [refused + ": longer than the 255 characters a path may have here"])
                self.assertEqual(os.listdir(self.root), [])

    # Releases that lack something

    def test_archive_without_a_group_installs_the_others(self):
        tree = self.copy_tree()
        shutil.rmtree(os.path.join(tree, "MENUS"))
        self.pack(tree)
        out, code = self.install(native_path(self.root))
        self.assertEqual((out, code), (success_lines(self.system()), 0))
        self.assertEqual(os.listdir(os.path.join(self.root, "themes", "default", "menus")), [])
        self.assertTrue(os.path.isfile(os.path.join(self.root, "docs", "sysop.txt")))

    def test_data_files_that_cannot_be_updated_are_reported_and_left_alone(self):
        tree = self.copy_tree()
        short_config = b"\x05short" * 20
        with open(os.path.join(tree, "ROOT", "zarvek.dat"), "wb") as f:
            f.write(short_config)
        os.remove(os.path.join(tree, "DATA", "mbases.dat"))
        self.pack(tree)
        out, code = self.install(native_path(self.root))
        system = self.system()
        expected = success_lines(system)
        expected[13:13] = ["Unable to update: " + system + "zarvek.dat",
                           "Unable to update: " + system + "data" + SEP + "mbases.dat"]
        self.assertEqual((out, code), (expected, 0))
        self.assertEqual(self.reasons[0], system + "zarvek.dat: shorter than its 8192-byte record")
        self.assertIn(self.reasons[1].split(": ", 1)[1], harness.NOT_FOUND)
        # A release copy that cannot be configured is not installed unconfigured.
        self.assertFalse(os.path.exists(os.path.join(self.root, "zarvek.dat")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "data", "mbases.dat")))
        self.assertEqual(read(os.path.join(self.root, "data", "fbases.dat")),
                         updated_file_bases(read(os.path.join(TREE, "DATA", "fbases.dat")),
                                            paths_for(system)))


if __name__ == "__main__":
    harness.main()
