"""Faults from outside: a full disk, a read-only medium, a plain file where a
directory must go, an archive cut off inside an entry, an installation killed
part-way. Each shows its exact output and exit code, leaves no partial or
temporary file at all, and in replace mode keeps every installed file whole
when its replacement fails."""

import os
import shutil
import signal
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import (AUTO_EXTRACT_FAILED, AUTO_HEADER, AUTO_LABELS, EXTRACT_ERROR, RELEASE,  # noqa: E402
                     SEP, config_record, fit, lines, native_path, pack, read, run)

BIG = bytes(range(251)) * 4200          # about 1 MiB: more than the small disks hold
DISK_SIZE = "256k"
WAIT = 30                               # seconds any wait below may take at most


def entries(archive):
    """(name, offset of the data, size) of each entry, in archive order."""
    data, pos, out = read(archive), 11, []
    while pos + 98 <= len(data):
        name = data[pos + 6:pos + 6 + data[pos + 5]].decode("latin-1")
        size = struct.unpack("<i", data[pos + 86:pos + 90])[0]
        out.append((name, pos + 98, size))
        pos += 98 + size
    return out


def cut_inside(archive, name):
    """Cuts the archive off in the middle of `name`'s data."""
    for entry, offset, size in entries(archive):
        if entry == name:
            with open(archive, "r+b") as f:
                f.truncate(offset + size // 2)
            return
    raise AssertionError(name + " not in the archive")


def mask_line(dest):
    return 'Extracting Mask: "*" to "%s"' % dest


def failed(prefix, path):
    """The lines of an entry that could not be written."""
    return [prefix + fit(path) + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:]


class Faults(harness.ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)

    def install(self, *args):
        result = run("install", list(args), cwd=self.run_dir)
        out = lines(result.stdout)
        self.reasons = harness.reasons(self, out, result.stderr)
        return out, result.returncode

    def assert_files(self, directory, expected):
        """`directory` holds exactly these plain files with these contents
        (subdirectories aside): nothing partial, nothing temporary."""
        found = {n: read(os.path.join(directory, n)) for n in os.listdir(directory)
                 if not os.path.isdir(os.path.join(directory, n))}
        self.assertEqual(sorted(found), sorted(expected), directory)
        for name, data in expected.items():
            self.assertEqual(found[name], data, name)

    def make_read_only(self, disk):
        done = subprocess.run(["mount", "-o", "remount,ro", disk],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skipTest("cannot remount read-only: " + done.stdout.decode().strip())

    def release(self, groups):
        return pack(self, groups, self.run_dir)

    def installation(self, root):
        """An installed system to replace files in: old programs and prompts,
        zarvek.dat naming root/data/ as the data directory."""
        old = {"zvd.exe": b"old zvd", "zarvek.exe": b"old zarvek"}
        os.makedirs(os.path.join(root, "data"))
        system = native_path(root) + SEP
        for name, data in dict(old, **{"zarvek.dat": config_record(system + "data" + SEP, system=system)}).items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        with open(os.path.join(root, "data", "prompts.dat"), "wb") as f:
            f.write(b"old prompts")
        return system, dict(old, **{"zarvek.dat": config_record(system + "data" + SEP, system=system)})

    # A full disk

    def test_full_disk_in_every_mode(self):
        disk = self.small_disk(DISK_SIZE)
        # In archive order: small files around one that does not fit.
        self.release([("ROOT", {"a.exe": b"first", "big.bin": BIG, "c.exe": b"third",
                                "zvd.exe": BIG, "zarvek.exe": b"new zarvek"}),
                      ("DATA", {"prompts.dat": b"new prompts"})])

        with self.subTest(mode="auto"):
            root = os.path.join(disk, "auto")
            system = native_path(root) + SEP
            out, code = self.install("auto", native_path(root))
            self.assertEqual(out, AUTO_HEADER + ["Base directory: " + system, "",
                                                 "Extracting: Root files", AUTO_EXTRACT_FAILED])
            self.assertEqual(code, 1)
            # A fresh installation that fails leaves nothing.
            self.assertEqual(os.listdir(disk), [])
            self.assertEqual(self.reasons, [system + "big.bin: No space left on device"])

        with self.subTest(mode="extract"):
            dest = os.path.join(disk, "extract")
            os.mkdir(dest)
            d = native_path(dest) + SEP
            out, code = self.install("extract", "*", native_path(dest))
            self.assertEqual(out, ["", mask_line(d), "",
                                   "Extracting: " + fit(d + "a.exe") + "OK"]
                             + failed("Extracting: ", d + "big.bin")
                             + ["Extracting: " + fit(d + "c.exe") + "OK",
                                "Extracting: " + fit(d + "zarvek.exe") + "OK"]
                             + failed("Extracting: ", d + "zvd.exe")
                             + ["Extracting: " + fit(d + "prompts.dat") + "OK",
                                "", "Operations complete"])
            self.assertEqual(code, 0)
            self.assert_files(dest, {"a.exe": b"first", "c.exe": b"third",
                                     "zarvek.exe": b"new zarvek", "prompts.dat": b"new prompts"})
            self.assertEqual(self.reasons, [d + name + ": No space left on device" for name in ("big.bin", "zvd.exe")])

        with self.subTest(mode="replace"):
            shutil.rmtree(dest)
            root = os.path.join(disk, "bbs")
            system, installed = self.installation(root)
            out, code = self.install("replace", native_path(root))
            self.assertEqual(out, ["", 'Searching "%s" for files to replace...' % system, "",
                                   "Replacing: " + fit(system + "zarvek.exe") + "OK"]
                             + failed("Replacing: ", system + "zvd.exe")
                             + ["Replacing: " + fit(system + "data" + SEP + "prompts.dat") + "OK",
                                "", "Operations complete"])
            self.assertEqual(code, 0)
            # The program that did not fit is the old one, whole.
            self.assert_files(root, dict(installed, **{"zarvek.exe": b"new zarvek"}))
            self.assert_files(os.path.join(root, "data"), {"prompts.dat": b"new prompts"})

    # A read-only medium

    def test_read_only_installation_under_replace(self):
        disk = self.small_disk("1m")
        self.release([("ROOT", {"zvd.exe": b"new zvd", "zarvek.exe": b"new zarvek"}),
                      ("DATA", {"prompts.dat": b"new prompts"})])
        root = os.path.join(disk, "bbs")
        system, installed = self.installation(root)
        self.make_read_only(disk)
        out, code = self.install("replace", native_path(root))
        self.assertEqual(out, ["", 'Searching "%s" for files to replace...' % system, ""]
                         + failed("Replacing: ", system + "zarvek.exe")
                         + failed("Replacing: ", system + "zvd.exe")
                         + failed("Replacing: ", system + "data" + SEP + "prompts.dat")
                         + ["", "Operations complete"])
        self.assertEqual(code, 0)
        self.assert_files(root, installed)
        self.assert_files(os.path.join(root, "data"), {"prompts.dat": b"old prompts"})
        self.assertEqual(self.reasons, [system + "zarvek.exe: Read-only file system", system + "zvd.exe: Read-only file system",
                                        system + "data" + SEP + "prompts.dat: Read-only file system"])

    # A plain file where a directory must go

    def test_plain_file_where_a_directory_must_go(self):
        self.release([("ROOT", {"zvd.exe": b"new zvd"})])
        root = self.path("bbs")
        system = native_path(root) + SEP
        cases = [  # the plain file, the directory the tree cannot make
            ("logs", system + "logs" + SEP),
            (os.path.join("themes", "default"), system + "themes" + SEP + "default" + SEP + "scripts" + SEP),
        ]
        for plain, directory in cases:
            with self.subTest(plain=plain):
                shutil.rmtree(root, True)
                os.makedirs(os.path.dirname(os.path.join(root, plain)), exist_ok=True)
                with open(os.path.join(root, plain), "wb") as f:
                    f.write(b"in the way")
                out, code = self.install("auto", native_path(root), "overwrite")
                self.assertEqual(out, AUTO_HEADER + ["Base directory: " + system, "",
                                                     "Unable to create: " + directory])
                self.assertEqual(code, 1)
                self.assertEqual(read(os.path.join(root, plain)), b"in the way")
                self.assertFalse(os.path.exists(os.path.join(root, "zvd.exe")))

        with self.subTest(mode="extract into a plain file"):
            dest = self.path("dest")
            with open(dest, "wb") as f:
                f.write(b"in the way")
            d = native_path(dest) + SEP
            out, code = self.install("extract", "*", native_path(dest))
            self.assertEqual(out, ["", mask_line(d), ""] + failed("Extracting: ", d + "zvd.exe")
                             + ["", "Operations complete"])
            self.assertEqual(code, 0)
            self.assertEqual(read(dest), b"in the way")

        with self.subTest(mode="replace in a plain file"):
            out, code = self.install("replace", native_path(dest))
            self.assertEqual(out, ["", 'Searching "%s" for files to replace...' % d, "",
                                   "Directory does not exist"])
            self.assertEqual(code, 0)

    # An archive cut off inside an entry

    def test_archive_cut_off_inside_an_entry(self):
        def release():
            archive = self.release([("ROOT", {"a.exe": b"first", "zarvek.exe": b"new zarvek",
                                              "zvd.exe": BIG}),
                                    ("DATA", {"prompts.dat": b"new prompts"})])
            cut_inside(archive, "zvd.exe")
            return archive

        archive = release()
        _, data_at, size = entries(archive)[2]
        damage = 'offset %d: entry "zvd.exe" holds %d bytes, but only %d remain' % (data_at - 98 + 86, size, size // 2)

        with self.subTest(mode="auto"):
            # Refused before anything is created.
            root = self.path("auto")
            system = native_path(root) + SEP
            out, code = self.install("auto", native_path(root))
            self.assertEqual(out, AUTO_HEADER + ["Base directory: " + system, "",
                                                 "install_data.zrv is damaged: " + damage])
            self.assertEqual(code, 1)
            self.assertFalse(os.path.exists(root))
            self.assertEqual(self.reasons, ["install_data.zrv: damaged archive: " + damage])

        with self.subTest(mode="extract"):
            dest = self.path("dest")
            os.mkdir(dest)
            d = native_path(dest) + SEP
            out, code = self.install("extract", "*", native_path(dest))
            # The archive ends inside zvd.exe: no entry follows it.
            self.assertEqual(out, ["", mask_line(d), "",
                                   "Extracting: " + fit(d + "a.exe") + "OK",
                                   "Extracting: " + fit(d + "zarvek.exe") + "OK"]
                             + failed("Extracting: ", d + "zvd.exe") + ["", "Operations complete"])
            self.assertEqual(code, 0)
            self.assert_files(dest, {"a.exe": b"first", "zarvek.exe": b"new zarvek"})
            # The entry's reason names the damage; no line of its own.
            self.assertEqual(self.reasons, [d + "zvd.exe: damaged archive: " + damage])

        with self.subTest(mode="replace"):
            # Nothing replaced: no system runs programs of two releases.
            root = self.path("bbs")
            system, installed = self.installation(root)
            out, code = self.install("replace", native_path(root))
            self.assertEqual(out, ["", 'Searching "%s" for files to replace...' % system, "",
                                   "install_data.zrv is damaged: " + damage, "", "Operations complete"])
            self.assertEqual(code, 0)
            self.assert_files(root, installed)
            self.assert_files(os.path.join(root, "data"), {"prompts.dat": b"old prompts"})

    # An installation killed part-way

    def test_installation_killed_part_way_leaves_no_root_and_runs_again(self):
        if harness.WINDOWS or not shutil.which("strace"):
            self.skipTest("the kill is injected by strace, in the Linux build")
        for name in ("whatsnew.txt", "upgrade.txt"):
            shutil.copy2(os.path.join(RELEASE, name), self.run_dir)
        archive = read(os.path.join(RELEASE, "install_data.zrv"))
        with open(os.path.join(self.run_dir, "install_data.zrv"), "wb") as f:
            f.write(archive)
        # Killed as the third entry is given its name: two files are written.
        listed = entries(os.path.join(RELEASE, "install_data.zrv"))

        self.assertEqual(len({n for n, _, _ in listed[:3]}), 3)
        root = self.path("bbs")
        system = native_path(root) + SEP
        proc = harness.run_command(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=linkat",
                                    "-e", "inject=linkat:signal=KILL:when=3", "--"]
                                   + harness.program("install") + ["auto", native_path(root)],
                                   self.run_dir, timeout=WAIT)
        out = proc.stdout
        self.assertIn(proc.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL))
        success = (AUTO_HEADER + ["Base directory: " + system, ""]
                   + ["Extracting: " + label for label in AUTO_LABELS]
                   + ["", "Updating data files...", "", "Installation complete"])
        printed = lines(out)  # what left the output buffer: the start of a normal run
        self.assertEqual(printed, success[:len(printed)])
        tree = os.path.join(os.path.dirname(RELEASE), "release-tree", "ROOT")
        self.assertFalse(os.path.exists(root))

        # Again, without overwrite: a complete installation, nothing beside it.
        out, code = self.install("auto", native_path(root))
        self.assertEqual((out, code), (success, 0))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".bbs")], [])
        for name in os.listdir(tree):
            if name != "zarvek.dat":  # updated in place by the run
                self.assertEqual(read(os.path.join(root, name)), read(os.path.join(tree, name)), name)
        for folder, _, files in os.walk(root):
            self.assertEqual([f for f in files if f.startswith((".zrvtmp", "~"))], [], folder)


if __name__ == "__main__":
    harness.main()
