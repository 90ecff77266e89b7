"""Root over a tree that another user owns and can write: an installation
made by root and then handed to `nobody`, as a BBS that runs as its own user
has it, and what that user can plant in it (links, names swapped while the
program runs, its zarvek.dat pointed elsewhere). Root runs the program from
release directories only root can read. Whatever the user planted, a file
outside the installation keeps its content, owner, group and mode; no
setuid, setgid or world-writable file appears; nothing root-owned is added
to the user's tree. Natively, as root."""

import os
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import WINDOWS, lines, read  # noqa: E402

NOBODY = 65534
# A second user without a name in /etc/passwd: shown by its number.
STRANGER = 48213
# The calls that act on a staged name between its staging and its rename:
# owner, mode, the rename itself (x86-64 and the generic numbers).
PAUSING_CALLS = "chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,rename,renameat,renameat2"
PAUSED_NUMBERS = {"90", "91", "268", "92", "93", "260", "94", "82", "264", "316", "52", "53", "55", "38", "276"}
B_VERSION = "1.12 A48"


def owner_and_mode(path):
    st = os.lstat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


def snapshot(top):
    """{path: (content or None, owner, group, mode)} of `top` and below,
    links not followed."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files + ["."]:
            p = os.path.normpath(os.path.join(folder, name))
            st = os.lstat(p)
            content = read(p) if stat.S_ISREG(st.st_mode) else None
            found[p] = (content,) + owner_and_mode(p)
    return found


class OverUsersTree(harness.ScratchTestCase):
    """a/ the sample release, b/ release A48 (zvd.exe changed, a program and
    a document added), both mode 700; bbs/ an installation of A47 that
    nobody owns; outside/ root's: a secret file, a setuid program, a
    world-writable sticky directory and a private directory with a data
    file of its own."""

    def setUp(self):
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("taking another user's identity needs root on POSIX")
        super().setUp()
        os.chmod(self.dir, 0o755)  # the user reaches its installation
        self.a, self.b = self.path("a"), self.path("b")
        for release in (self.a, self.b):
            os.mkdir(release, 0o700)
            harness.stage_sample_release(release)
        self.pack_b()
        self.bbs = self.path("bbs")
        self.root = self.bbs + "/"
        self.install(self.a, "auto", self.bbs, code=0)
        self.hand_over(self.bbs)
        out = self.path("outside")
        os.mkdir(out)
        self.write_file("outside/secret", b"root's secret\n")
        os.chmod(self.path("outside/secret"), 0o600)
        self.write_file("outside/suid", b"a setuid program\n")
        os.chmod(self.path("outside/suid"), 0o4755)
        os.mkdir(self.path("outside/sticky"))
        os.chmod(self.path("outside/sticky"), 0o1777)
        os.mkdir(self.path("outside/private"), 0o700)
        self.write_file("outside/private/prompts.dat", b"root's own prompts\n")
        os.chmod(self.path("outside/private/prompts.dat"), 0o600)
        self.outside = snapshot(out)

    def pack_b(self):
        archive = read(os.path.join(self.a, "install_data.zrv"))
        groups = {}
        for pos, name, size in harness.archive_entries(archive):
            group = archive[pos + 92:pos + 92 + archive[pos + 91]].decode("latin-1")
            if group != "SUMS":
                groups.setdefault(group, {})[name] = archive[pos + 98:pos + 98 + size]
        groups["ROOT"]["zvd.exe"] = b"MZ zvd of A48\r\n"
        groups["ROOT"]["zwho.exe"] = b"MZ a program new in A48\r\n"
        groups["DOCS"]["changes.txt"] = b"what A48 changes\r\n"
        os.remove(os.path.join(self.b, "install_data.zrv"))
        order = ["ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"]
        harness.pack(self, [(g, groups[g]) for g in order], self.b, version=B_VERSION)

    def hand_over(self, top, uid=NOBODY):
        for folder, dirs, files in os.walk(top):
            for name in dirs + files + ["."]:
                os.lchown(os.path.join(folder, name), uid, uid)

    def plant_link(self, rel, to):
        """The user replaces `rel` below bbs/ by a link to `to`."""
        at = os.path.join(self.bbs, rel)
        if os.path.isdir(at) and not os.path.islink(at):
            shutil.rmtree(at)
        elif os.path.lexists(at):
            os.remove(at)
        os.symlink(to, at)
        os.lchown(at, NOBODY, NOBODY)

    def install(self, release, *args, code=None, command=None):
        result = subprocess.run((command or harness.program("install")) + list(args), cwd=release,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if code is not None:
            self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        return result.returncode, lines(result.stdout), result.stderr.decode("latin-1").splitlines()

    def assert_harmless(self):
        """Nothing outside changed; in the user's tree nothing of root's and
        no setuid, setgid or world-writable file."""
        self.assertEqual(snapshot(self.path("outside")), self.outside)
        for p, (_, uid, gid, mode) in snapshot(self.bbs).items():
            if os.path.islink(p):
                continue
            self.assertNotEqual(uid, 0, p)
            self.assertEqual(mode & (stat.S_ISUID | stat.S_ISGID), 0, p)
            self.assertEqual(mode & 0o002, 0, p)

    def assert_works_as_nobody(self, err):
        self.assertIn("install: working as nobody, the owner of " + self.root, err)

    def run_paused(self, release, args, staged, swap, calls=PAUSING_CALLS):
        """Runs the program with a pause at the first of `calls` (by default
        those that change owner, mode or name) on `staged`, the path or a
        descriptor of it; `swap` runs in that pause. Returns what install
        returns; fails when no pause came."""
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", staged,
                   "-e", "inject=%s:delay_enter=1500000:when=1" % calls] + harness.program("install") + args
        # The leak checker of a sanitizer build cannot work under a tracer.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        proc = subprocess.Popen(command, cwd=release, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        paused = False
        while proc.poll() is None and not paused:
            paused = any(self.in_call(child) for child in self.children(proc.pid))
            if not paused:
                time.sleep(0.005)
        if paused:
            swap()
        out, err = proc.communicate(timeout=120)
        self.assertTrue(paused, "the run never reached a call on " + staged)
        return proc.returncode, lines(out), err.decode("latin-1").splitlines()

    @staticmethod
    def children(pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(c) for c in f.read().split()]
        except OSError:
            return []

    @staticmethod
    def in_call(pid):
        try:
            with open("/proc/%d/syscall" % pid) as f:
                return f.read().split()[0] in PAUSED_NUMBERS
        except (OSError, IndexError):
            return False

    def set_data_dir(self, path):
        """The user points its zarvek.dat's data directory at `path`."""
        dat = os.path.join(self.bbs, "zarvek.dat")
        record = bytearray(read(dat))
        raw = (path + "/").encode("latin-1")
        record[98] = len(raw)
        record[99:99 + 80] = raw.ljust(80, b"\0")
        with open(dat, "r+b") as f:
            f.write(record)

    # 1. A staged file swapped for a link while its owner and mode are set.

    def test_a_staged_name_swapped_for_a_link_hands_nothing_over(self):
        staged = os.path.join(self.bbs, "zvd.exe.upgrading")
        code, out, err = self.run_paused(self.b, ["upgrade", self.bbs], staged,
                                         lambda: self.plant_link("zvd.exe.upgrading", self.path("outside/secret")))
        self.assert_works_as_nobody(err)
        self.assertIn(code, (0, 1), out + err)
        self.assert_harmless()

    def test_the_theme_file_swapped_for_a_link_while_it_moves_hands_nothing_over(self):
        arrival = os.path.join(self.bbs, "themes", "default", "text", "theme.ini")
        code, out, err = self.run_paused(
            self.a, ["auto", self.bbs, "overwrite"], arrival,
            lambda: self.plant_link("themes/default/text/theme.ini", self.path("outside/secret")))
        self.assert_works_as_nobody(err)
        self.assert_harmless()

    # 2. Links planted at the program files: refused, each as its mode
    # refuses a file it cannot write.

    def test_replaced_files_take_nothing_from_where_a_planted_link_points(self):
        runs = [("replace", ["replace", self.bbs], 0),
                ("extract", ["extract", "z*.exe", self.bbs], 0),
                ("auto overwrite", ["auto", self.bbs, "overwrite"], 1)]
        for label, args, code in runs:
            with self.subTest(label):
                self.plant_link("zvd.exe", self.path("outside/suid"))
                self.plant_link("zutil.exe", self.path("outside/sticky"))
                got, out, err = self.install(self.a, *args)
                self.assertEqual(got, code, out + err)
                self.assert_works_as_nobody(err)
                self.assertTrue(any(l.endswith(("zvd.exe: is a symbolic link", "zutil.exe: is a symbolic link"))
                                    for l in err), err)
                self.assert_harmless()

    # 3. zarvek.dat and a tree directory pointed at root's directories.

    def test_a_data_directory_pointed_at_roots_own_is_not_written(self):
        self.set_data_dir(self.path("outside/private"))
        _, out, err = self.install(self.a, "replace", self.bbs, code=0)
        self.assert_works_as_nobody(err)
        self.assertTrue(any(l.endswith("ERROR") for l in out), out)
        code, out, err = self.install(self.b, "upgrade", self.bbs)
        self.assertEqual(code, 1, out + err)
        self.assertIn("Upgrade refused: nothing was changed", out)
        self.assert_harmless()

    def test_a_tree_directory_replaced_by_a_link_outside_is_not_written(self):
        os.mkdir(self.path("outside/menus"))
        self.write_file("outside/menus/main.mnu", b"root's menu\n")
        self.outside = snapshot(self.path("outside"))
        self.plant_link("themes/default/menus", self.path("outside/menus"))
        with open(os.path.join(self.bbs, "install.sum"), "ab") as f:
            f.write(b"0" * 64 + b" 12 theme/default/menus/main.mnu\n")
        self.install(self.b, "upgrade", self.bbs)
        self.assert_harmless()

    def test_a_data_directory_linked_inside_roots_own_installation_is_not_followed(self):
        # Root's own installation keeps root's rights: what guards is that a
        # directory recorded inside the root is reached beneath it.
        self.hand_over(self.bbs, 0)
        self.write_file("outside/data/prompts.dat", b"root's prompts\n")
        self.outside = snapshot(self.path("outside"))
        self.plant_link("data", self.path("outside/data"))
        for args, release in ((["replace", self.bbs], self.a), (["upgrade", self.bbs], self.b),
                              (["auto", self.bbs, "overwrite"], self.a)):
            with self.subTest(args[0]):
                self.install(release, *args)
                self.assertEqual(snapshot(self.path("outside")), self.outside)

    def test_directories_of_two_users_are_refused_naming_both(self):
        data = self.path("strangers")
        os.mkdir(data)
        os.chown(data, STRANGER, STRANGER)
        self.set_data_dir(data)
        before = snapshot(self.bbs)
        for mode, release, code in (("upgrade", self.b, 2), ("verify", self.a, 2), ("replace", self.a, 0)):
            with self.subTest(mode):
                _, out, err = self.install(release, mode, self.bbs, code=code)
                self.assertIn("Refused: the installation belongs to nobody and %d" % STRANGER, out)
                self.assertTrue(any("nobody owns " + self.root in l and "%d owns %s/" % (STRANGER, data) in l
                                    for l in err), err)
                self.assertEqual(snapshot(self.bbs), before)

    # 6. verify tells nothing of a directory the user cannot read.

    def test_verify_tells_nothing_of_what_the_user_cannot_read(self):
        known = self.write_file("outside/private/known.dat", b"a file of root's\n")
        self.outside = snapshot(self.path("outside"))
        self.set_data_dir(self.path("outside/private"))
        digest = subprocess.run(["sha256sum", known], stdout=subprocess.PIPE).stdout.split()[0]
        with open(os.path.join(self.bbs, "install.sum"), "ab") as f:
            for name in (b"known", b"guessed"):
                f.write(digest + b" %d data/%s.dat\n" % (len(read(known)), name))
        code, out, err = self.install(self.a, "verify", self.bbs)
        self.assert_works_as_nobody(err)
        self.assertEqual(code, 2, out + err)
        # The file that is there and the one that is not read the same.
        told = [l.replace("known", "NAME").replace("guessed", "NAME") for l in err
                if "/known.dat" in l or "/guessed.dat" in l]
        self.assertEqual(len(told), 2, err)
        self.assertEqual(told[0], told[1])
        self.assert_harmless()

    # 7. What the upgrade adds is the user's.

    def test_what_the_upgrade_adds_belongs_to_the_user(self):
        with open(os.path.join(self.bbs, "docs", "whatsnew.txt"), "ab") as f:
            f.write(b"the operator's note\n")  # changed: its release copy comes beside it
        _, out, err = self.install(self.b, "upgrade", self.bbs, code=0)
        self.assert_works_as_nobody(err)
        for rel in ("zwho.exe", "docs/changes.txt", "zvd.exe"):
            self.assertEqual(owner_and_mode(os.path.join(self.bbs, rel))[:2], (NOBODY, NOBODY), rel)
        self.assert_harmless()

    def test_a_new_installation_below_the_users_directory_is_the_users(self):
        home = self.path("home")
        os.mkdir(home)
        os.chown(home, NOBODY, NOBODY)
        _, out, err = self.install(self.a, "auto", os.path.join(home, "zarvek"), code=0)
        self.assertIn("install: working as nobody, the owner of " + home + "/", err)
        self.assertEqual(owner_and_mode(os.path.join(home, "zarvek", "zvd.exe"))[:2], (NOBODY, NOBODY))
        self.assertEqual(owner_and_mode(os.path.join(home, "zarvek", "docs", "whatsnew.txt"))[:2],
                         (NOBODY, NOBODY))

    # A fresh installation's staging directory in a directory root owns
    # that the user's group may write: root keeps root's rights there, so
    # only the directory held open and its one name in it keep the user's
    # links from leading anywhere.

    def shared_parent(self, *levels):
        """A root-owned directory the user's group may write, below any
        `levels` the user's group may write too; its path."""
        at = self.dir
        for name in levels + ("shared",):
            at = os.path.join(at, name)
            os.mkdir(at)
            os.chown(at, 0, NOBODY)
            os.chmod(at, 0o775)
        return at

    def swap_for_link(self, at, to):
        """The user moves `at` aside and puts a link to `to` in its place."""
        os.rename(at, at + ".aside")
        os.symlink(to, at)
        os.lchown(at, NOBODY, NOBODY)

    def test_a_staging_directory_swapped_for_a_link_is_refused_and_nothing_is_followed(self):
        private = self.path("outside/private")
        cases = [  # the call paused at, the path strace watches it on
            ("fchmod,chmod", "staging"),  # its mode, once the tree is whole
            ("renameat2,rename", "parent"),  # its move, after the look at what it is
        ]
        for calls, watched in cases:
            with self.subTest(calls):
                shared = self.shared_parent()
                staging = os.path.join(shared, ".zarvek.zvstage~0")
                root = os.path.join(shared, "zarvek")
                code, out, err = self.run_paused(self.a, ["auto", root], staging if watched == "staging" else shared,
                                                 lambda: self.swap_for_link(staging, private), calls)
                self.assertEqual((code, out[-1]), (1, "Unable to create: " + root + "/"), out + err)
                self.assertTrue([l for l in err if "is a symbolic link" in l], err)
                self.assertFalse(os.path.lexists(root), "a root after a refused move")
                self.assert_harmless()
                shutil.rmtree(shared)

    def test_the_staging_parent_swapped_for_a_link_keeps_the_run_where_it_began(self):
        shared = self.shared_parent("top")
        staging = os.path.join(shared, ".zarvek.zvstage~0")
        code, out, err = self.run_paused(self.a, ["auto", os.path.join(shared, "zarvek")], staging,
                                         lambda: self.swap_for_link(shared, self.path("outside/private")))
        self.assertEqual((code, out[-1]), (0, "Installation complete"), out + err)
        self.assertTrue(os.path.isfile(os.path.join(shared + ".aside", "zarvek", "zvd.exe")))
        self.assert_harmless()

    def test_roots_own_installation_keeps_roots_rights(self):
        self.hand_over(self.bbs, 0)
        _, out, err = self.install(self.b, "upgrade", self.bbs, code=0)
        self.assertFalse([l for l in err if "working as" in l], err)
        self.assertEqual(owner_and_mode(os.path.join(self.bbs, "zwho.exe"))[:2], (0, 0))


if __name__ == "__main__":
    harness.main()
