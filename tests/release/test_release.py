"""The release packages. scripts/release, run in two fresh copies of the tree
(at paths of different lengths), gives the same bytes twice; its members are
the five files in one directory, owned by root, with the commit's time; the
operator's README.txt of each names what the package holds, how to start it
and every mode, with the platform's line ends; and
each package, unpacked into a new directory, installs the release: the Linux
one natively with `install auto`, the Windows one under wine. The installed
tree is compared with the one this build's own program installs."""

import calendar
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402

VERSION = harness.VERSION.replace(" ", "-")
LINUX = "zarvek-%s-linux-x86_64" % VERSION
WINDOWS = "zarvek-%s-windows-x64" % VERSION
RECORD_CONFIG_PLACES = [b"system/zarvek.dat", b"data/mbases.dat", b"data/fbases.dat"]
CONFIG_FILES = {"zarvek.dat", os.path.join("data", "mbases.dat"), os.path.join("data", "fbases.dat")}


def git(*args):
    return subprocess.run(["git", "-C", harness.SOURCE] + list(args), check=True,
                          stdout=subprocess.PIPE).stdout


def copy_tree(dest):
    """The tree as a fresh clone of it would hold it, with uncommitted edits."""
    for name in git("ls-files", "-z", "--cached", "--others", "--exclude-standard").split(b"\0"):
        if not name:
            continue
        src = os.path.join(harness.SOURCE, name.decode())
        if os.path.isfile(src):  # a file deleted but not yet committed is gone
            os.makedirs(os.path.dirname(os.path.join(dest, name.decode())), exist_ok=True)
            shutil.copy2(src, os.path.join(dest, name.decode()))


def tree(root):
    """Every file below root: relative path -> content."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zarvek-release-")
        cls.epoch = int(git("log", "-1", "--format=%ct"))
        cls.dists = []
        for name in ("a", "second-copy"):
            src = os.path.join(cls.dir, name, "zarvek")
            copy_tree(src)
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(cls.epoch))
            result = subprocess.run([os.path.join(src, "scripts", "release")], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=1500)
            assert result.returncode == 0, result.stdout.decode(errors="replace")
            cls.dists.append(os.path.join(src, "dist"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def package(self, name):
        return os.path.join(self.dists[0], name)

    def test_two_builds_give_the_same_bytes(self):
        first, second = self.dists
        names = ["SHA256SUMS", LINUX + ".tar.gz", WINDOWS + ".zip"]
        self.assertEqual(sorted(os.listdir(first)), names)
        self.assertEqual(sorted(os.listdir(second)), names)
        for name in names:
            with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        with open(os.path.join(first, "SHA256SUMS")) as f:
            sums = [line.split() for line in f]
        for name in names[1:]:
            with open(os.path.join(first, name), "rb") as f:
                self.assertIn([hashlib.sha256(f.read()).hexdigest(), name], sums)

    def expected_names(self, top, program):
        return [top + "/" + n
                for n in ("README.txt", program, "install_data.zrv", "upgrade.txt", "whatsnew.txt")]

    def test_members_of_the_linux_package(self):
        with tarfile.open(self.package(LINUX + ".tar.gz")) as t:
            members = t.getmembers()
        self.assertEqual([m.name for m in members], self.expected_names(LINUX, "install"))
        self.assertEqual([m.mode for m in members], [0o644, 0o755, 0o644, 0o644, 0o644])
        for m in members:
            self.assertEqual((m.mtime, m.uid, m.gid, m.uname, m.gname), (self.epoch, 0, 0, "root", "root"))

    def test_members_of_the_windows_package(self):
        with zipfile.ZipFile(self.package(WINDOWS + ".zip")) as z:
            entries = z.infolist()
        self.assertEqual([e.filename for e in entries], self.expected_names(WINDOWS, "install.exe"))
        self.assertEqual([e.external_attr >> 16 & 0o777 for e in entries],
                         [0o644, 0o755, 0o644, 0o644, 0o644])
        for e in entries:
            # A DOS time in whole two seconds; the packages are made in UTC.
            self.assertEqual(calendar.timegm(e.date_time), self.epoch - self.epoch % 2)

    def check_readme(self, text, eol, program, command):
        """The README: the platform's line ends only, the package's files, how
        to start the installer, and each mode with its command."""
        lines_only = text.replace(eol, b"")
        self.assertNotIn(b"\r", lines_only)
        self.assertNotIn(b"\n", lines_only)
        self.assertTrue(text.endswith(eol))
        readme = text.decode("ascii").replace(eol.decode(), "\n")
        for name in (program, "install_data.zrv", "whatsnew.txt", "upgrade.txt", "README.txt"):
            self.assertIn("\n  " + name + " ", readme)
        self.assertIn("\n  " + command + "\n", readme)
        for mode in ("auto <root>", "replace <dir>", "extract <mask> [dir]", "verify <dir>", "upgrade <dir>"):
            self.assertIn("\n  %s %s" % (command, mode), readme)
        self.assertIn("install: <file>: <reason>", readme)

    def test_readme_of_the_linux_package(self):
        with tarfile.open(self.package(LINUX + ".tar.gz")) as t:
            text = t.extractfile(LINUX + "/README.txt").read()
        self.check_readme(text, b"\n", "install", "./install")
        self.assertIn("install(1)", text.decode())

    def test_readme_of_the_windows_package(self):
        with zipfile.ZipFile(self.package(WINDOWS + ".zip")) as z:
            text = z.read(WINDOWS + "/README.txt")
        self.check_readme(text, b"\r\n", "install.exe", "install.exe")

    def install_reference(self, root):
        """What this build's installer installs from its staged release."""
        result = harness.run("install", ["auto", harness.native_path(root)], harness.RELEASE)
        self.assertEqual(result.returncode, 0, result.stdout)
        return tree(root)

    def check_installed(self, root, unpacked, reference, same_paths):
        installed = tree(root)
        self.assertEqual(sorted(installed), sorted(reference))
        for name, data in reference.items():
            if same_paths or name not in CONFIG_FILES | {"install.sum"}:
                self.assertEqual(installed[name], data, name)
        # The record's lines of the configuration files hold their checksums
        # as configured for these paths.
        def unconfigured(record):
            return [l for l in record.split(b"\n") if l.split(b" ", 2)[-1] not in RECORD_CONFIG_PLACES]

        self.assertEqual(unconfigured(installed["install.sum"]), unconfigured(reference["install.sum"]))
        self.assertEqual(installed["zarvek.dat"][:len(harness.VERSION_FIELD)], harness.VERSION_FIELD)
        for note in ("whatsnew.txt", "upgrade.txt"):
            with open(os.path.join(unpacked, note), "rb") as f:
                self.assertEqual(installed[os.path.join("docs", note)], f.read())

    def test_linux_package_installs(self):
        work = tempfile.mkdtemp(prefix="zarvek-unpacked-")
        self.addCleanup(shutil.rmtree, work, True)
        root = os.path.join(work, "zarvek")
        reference = self.install_reference(root)
        shutil.rmtree(root)
        subprocess.run(["tar", "-xzf", self.package(LINUX + ".tar.gz")], cwd=work, check=True)
        unpacked = os.path.join(work, LINUX)
        result = harness.run_command(["./install", "auto", root], unpacked)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.check_installed(root, unpacked, reference, same_paths=True)

    @unittest.skipUnless(shutil.which("wine"), "wine runs the Windows package")
    def test_windows_package_installs(self):
        work = tempfile.mkdtemp(prefix="zarvek-unpacked-")
        self.addCleanup(shutil.rmtree, work, True)
        reference = self.install_reference(os.path.join(work, "reference"))
        with zipfile.ZipFile(self.package(WINDOWS + ".zip")) as z:
            z.extractall(work)
        unpacked = os.path.join(work, WINDOWS)
        root = os.path.join(work, "zarvek")
        result = harness.run_command(["wine", "install.exe", "auto", "Z:" + root.replace("/", "\\")],
                                     unpacked, timeout=300, env=dict(os.environ, WINEDEBUG="-all"))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.check_installed(root, unpacked, reference, same_paths=False)


if __name__ == "__main__":
    harness.main()
