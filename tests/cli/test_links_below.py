"""Below a directory the operator named, the program follows no link: a link
planted where a directory or a file of the installation belongs is refused
with its reason, each mode the way it refuses a file of that kind, and
nothing behind it is read or written. On Windows (under wine) a link is a
reparse point; wine 8 shows only a link to a directory, and only by its
path, so there the file links are not made. Any user."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import SEP, WINDOWS, lines, native_path, read  # noqa: E402

LINK_REASON = "is a symbolic link or junction (a reparse point)" if WINDOWS else "is a symbolic link"


class LinksBelow(harness.SampleInstalledTestCase):
    """The sample installation, and outside/ with a menu directory and a
    program of its own."""

    def setUp(self):
        super().setUp()
        self.write_file("outside/menus/main.mnu", b"a menu of another system\r\n")
        self.write_file("outside/zvd.exe", b"another system's program\r\n")
        self.outside = harness.tree(self.path("outside"))

    def install(self, *args, code=None):
        result = harness.run("install", list(args), cwd=self.run_dir)
        if code is not None:
            self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        return result.returncode, lines(result.stdout), result.stderr.decode("latin-1").splitlines()

    def plant(self, rel, to):
        at = os.path.join(self.bbs, *rel.split("/"))
        if os.path.isdir(at):
            shutil.rmtree(at)
        else:
            os.remove(at)
        os.symlink(to, at, target_is_directory=os.path.isdir(to))

    def assert_outside_kept(self):
        self.assertEqual(harness.tree(self.path("outside")), self.outside)

    def assert_refused(self, err, rel):
        path = self.root + rel.replace("/", SEP)
        self.assertTrue(any(l.startswith("install: " + path) and l.endswith(LINK_REASON) for l in err), err)

    def test_a_linked_tree_directory_is_refused_in_every_mode(self):
        self.plant("themes/default/menus", self.path("outside", "menus"))
        menus = "themes/default/menus"
        # verify: the files there are changed, what the link leads to unread.
        code, out, err = self.install("verify", self.root)
        self.assertEqual(code, 1, out + err)
        self.assert_refused(err, menus)
        # upgrade: refused, nothing changed.
        before = harness.tree(self.bbs)
        code, out, err = self.install("upgrade", self.root)
        self.assertEqual(code, 1, out + err)
        self.assertEqual(out[-1], "Upgrade refused: nothing was changed")
        self.assert_refused(err, menus)
        self.assertEqual(harness.tree(self.bbs), before)
        # auto overwrite: the tree cannot be made; exit 1.
        code, out, err = self.install("auto", native_path(self.bbs), "overwrite")
        self.assertEqual(code, 1, out + err)
        self.assert_refused(err, menus)
        self.assert_outside_kept()

    def test_a_linked_program_file_is_refused_and_left(self):
        if WINDOWS:
            self.skipTest("wine shows no link to a file as a reparse point")
        self.plant("zvd.exe", self.path("outside", "zvd.exe"))
        for mode, args, code in (("replace", ["replace", self.root], 0),
                                 ("extract", ["extract", "zvd.exe", self.root], 0),
                                 ("auto overwrite", ["auto", native_path(self.bbs), "overwrite"], 1),
                                 ("verify", ["verify", self.root], 1)):
            with self.subTest(mode):
                got, out, err = self.install(*args)
                self.assertEqual(got, code, out + err)
                self.assert_refused(err, "zvd.exe")
                self.assertTrue(os.path.islink(os.path.join(self.bbs, "zvd.exe")))
                self.assert_outside_kept()

    def test_a_fifo_at_a_recorded_file_does_not_hang_verify(self):
        if WINDOWS:
            self.skipTest("no FIFO in a Windows tree")
        fifo = os.path.join(self.bbs, "themes", "default", "menus", "main.mnu")
        os.remove(fifo)
        os.mkfifo(fifo)
        code, out, err = self.install("verify", self.root)
        self.assertEqual(code, 1, out + err)


if __name__ == "__main__":
    harness.main()
