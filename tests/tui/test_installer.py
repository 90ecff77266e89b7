"""The interactive installer in a real terminal (tmux, 80 x 25), natively and,
for the Windows build, under wine: a whole installation of the sample release
into a directory typed into the form, checked on screen at each stage and on
disk afterwards; the fatal error screen; the notes viewer; leaving the menu;
and the terminal usable after each ending."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from tmux import WINE_CONSOLE_RETURNED, Terminal, ansi_colour, shell_command  # noqa: E402

WINE = bool(harness.EMULATOR)
SEP = harness.SEP
DEFAULT_ROOT = "c:\\zarvek\\" if harness.WINDOWS else "/opt/zarvek/"
TITLE = "Zarvek BBS Installation Utility Version " + harness.VERSION
MENU = ["     %  INSTALL ZARVEK BBS", "     %  READ WHATS NEW",
        "     %  UPGRADE INFORMATION", "     %  ABORT INSTALLATION"]
# Reports how the installer ended and whether the terminal is back in cooked
# mode, in two short lines that leave the installer's last screen in view.
AFTER = ('echo "installer exit $?"; ' + (WINE_CONSOLE_RETURNED if WINE else "") +
         'stty -a | tr " ;" "\\n\\n" | grep -xE -- "-?(icanon|echo|isig|icrnl)" | tr "\\n" " "; '
         'echo; echo AFTER; sleep 60')
TIMEOUT = 60 if WINE else 20


def release_files():
    names = ["install_data.zrv", "whatsnew.txt", "upgrade.txt"]
    missing = [n for n in names if not os.path.isfile(os.path.join(harness.RELEASE, n))]
    return names, missing


def archive_entries(archive, cwd):
    """(group, size, name) of every file of the release, as zrvpack lists
    them: every entry but the checksums (group SUMS), which no mode writes."""
    result = harness.run("zrvpack", ["list", archive], cwd)
    assert result.returncode == 0, result.stdout
    entries = []
    for line in harness.lines(result.stdout):
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].isdigit() and parts[0] != "SUMS":
            entries.append((parts[0], int(parts[1]), parts[2]))
    assert entries, "no entries listed"
    return entries


class InstallerTest(harness.ScratchTestCase):
    def setUp(self):
        super().setUp()
        names, missing = release_files()
        if missing:
            self.fail("the staged sample release lacks %s in %r" % (missing, harness.RELEASE))
        self.release = self.path("release")
        os.makedirs(self.release)
        for name in names:
            shutil.copy2(os.path.join(harness.RELEASE, name), self.release)
        # The system directory typed into the form: a fresh one, at most 40
        # characters as the form allows.
        self.target = harness.native_path(self.path("sys"))
        self.assertLessEqual(len(self.target), 39)

    def start(self, height=25):
        env = {"WINEDEBUG": "-all"} if WINE else {}
        command = shell_command(harness.program("install"), env) + "; " + AFTER
        term = Terminal(command, cwd=self.release, height=height)
        self.addCleanup(term.kill)
        return term

    def wait_for(self, term, text):
        term.wait_for(text, timeout=TIMEOUT)

    def assertEndedWell(self, term):
        """Exit code 0 and a terminal in cooked mode again."""
        self.wait_for(term, "AFTER")
        text = term.text()
        self.assertIn("installer exit 0", text)
        for flag in ("icanon", "echo", "isig", "icrnl"):
            self.assertRegex(text, r"(^|\s)%s(\s|$)" % flag, flag)
        self.assertTrue(term.cursor()[2], "cursor visible")

    def assertColour(self, term, col, row, fg, bg=0):
        """A cell's colours as Windows colour numbers; light grey on black may
        show as the terminal's default colours."""
        _, got_fg, got_bg = term.cells()[row - 1][col - 1]
        self.assertIn(got_fg, [ansi_colour(fg)] + ([None] if fg == 7 else []), "fg at %d,%d" % (col, row))
        self.assertIn(got_bg, [ansi_colour(bg)] + ([None] if bg == 0 else []), "bg at %d,%d" % (col, row))

    def printed_before_exit(self, term):
        """What the terminal shows above the exit line: the reasons of the
        failures, which the installer writes after restoring the terminal,
        as one text (a long line wraps at 80 columns)."""
        rows = term.screen()
        end = next(i for i, row in enumerate(rows) if row.startswith("installer exit"))
        return "".join(row.ljust(80) for row in rows[:end]).rstrip()

    def open_menu(self, term):
        self.wait_for(term, "ABORT INSTALLATION")
        rows = term.screen()
        self.assertEqual(rows[12].strip(), TITLE)
        self.assertIn("All rights reserved", rows[13])
        for k, item in enumerate(MENU):
            self.assertEqual(rows[16 + k][24:], item)
        self.assertColour(term, 25, 18, 15, 1)  # item 2 is selected at start
        self.assertColour(term, 25, 17, 7)
        self.assertIn("web site", rows[22])
        self.assertEqual(rows[24], "└" + "─" * 77 + "┘")

    def fill_form(self, term):
        """Opens the form from the menu and types the target as the system
        directory; returns with the form on screen."""
        term.send("Up", "Enter")
        self.wait_for(term, "Enter the directories where Zarvek should be installed:")
        self.wait_for(term, "Logs Directory " + DEFAULT_ROOT + "logs" + SEP)
        rows = term.screen()
        self.assertEqual(rows[14], " " * 12 + "System Directory " + DEFAULT_ROOT)
        self.assertEqual(rows[15], " " * 14 + "Data Directory " + DEFAULT_ROOT + "data" + SEP)
        self.assertEqual(rows[22].strip(), "Press [F2] to begin install or [ESC] to Quit")
        self.assertColour(term, 30, 15, 15, 1)  # the field being edited
        term.send(*["BSpace"] * len(DEFAULT_ROOT), pause=0.05)
        term.type(self.target)
        self.wait_for(term, "System Directory " + self.target)
        # Leaving the field stores it with a separator and moves the others.
        term.send("Down")
        self.wait_for(term, "Data Directory " + self.target + SEP + "data" + SEP)

    def test_whole_installation(self):
        term = self.start()
        self.open_menu(term)
        self.fill_form(term)
        term.send("F2")
        self.wait_for(term, "Installation completed.  Press any key.")
        rows = term.screen()
        status = ["Creating directories", "Installing root files", "Installing data files",
                  "Installing display files", "Installing menu files", "Installing script files",
                  "Updating data files"]
        for k, text in enumerate(status):
            self.assertEqual(rows[12 + k], " " * 22 + "[√] " + text + "...")
        self.assertEqual(rows[20], " " * 22 + "Installation completed.  Press any key.")
        self.assertColour(term, 23, 13, 8)   # bracket
        self.assertColour(term, 24, 13, 15)  # check mark
        self.assertColour(term, 27, 13, 7)   # text
        self.assertColour(term, 23, 21, 11)
        self.assertIn("█", rows[3])  # the banner stays above

        term.send("Space")
        self.wait_for(term, "Press any key to close")
        rows = term.screen()
        self.assertEqual(rows[:10], [
            "Switch to the Zarvek directory (" + self.target + SEP + ") and then:",
            "",
            "Type ZARVEK to run Zarvek in local mode (do this first to create SysOp account)",
            "Type ZARVEK -CFG to run the configuration utility",
            "",
            "Zarvek servers are started by running ZVD",
            "",
            "Enjoy!",
            "",
            "Press any key to close",
        ])
        self.assertColour(term, 1, 1, 7)
        term.send("Space")
        self.assertEndedWell(term)
        rows = term.screen()
        self.assertEqual(rows[9:11], ["Press any key to close", "installer exit 0"])

        self.check_installed_tree()

    def check_installed_tree(self):
        root = self.path("sys")
        for rel in ["data", "logs", "msgs", "semaphore", "themes", "themes/default/scripts",
                    "themes/default/text", "themes/default/menus", "localqwk", "docs",
                    "files/uploads", "echomail/in", "echomail/out/primary", "echomail/in/unsecure"]:
            self.assertTrue(os.path.isdir(os.path.join(root, rel)), rel)
        destination = {"ROOT": "", "DATA": "data", "TEXT": "themes/default/text",
                       "MENUS": "themes/default/menus", "SCRIPT": "themes/default/scripts",
                       "DOCS": "docs"}
        entries = archive_entries(os.path.join(self.release, "install_data.zrv"), self.release)
        self.assertEqual({g for g, _, _ in entries}, set(destination))
        for group, size, name in entries:
            where = os.path.join(root, destination[group], name)
            if group == "TEXT" and name == "theme.ini":
                self.assertFalse(os.path.exists(where))
                where = os.path.join(root, "themes", "default", "theme.ini")
            self.assertTrue(os.path.isfile(where), where)
            if name not in ("zarvek.dat", "mbases.dat", "fbases.dat"):
                self.assertEqual(os.path.getsize(where), size, where)
        for note in ("whatsnew.txt", "upgrade.txt"):
            with open(os.path.join(self.release, note), "rb") as f:
                self.assertEqual(self.read_file(os.path.join("sys", "docs", note)), f.read())
        config = self.read_file(os.path.join("sys", "zarvek.dat"))
        self.assertEqual(config[:len(harness.VERSION_FIELD)], harness.VERSION_FIELD)
        system = (self.target + SEP).encode()
        self.assertEqual(config[17:18 + len(system)], bytes([len(system)]) + system)
        data = system + b"data" + SEP.encode()
        self.assertEqual(config[98:99 + len(data)], bytes([len(data)]) + data)
        # The record the run published: verify with it needs no release.
        self.assertFalse(os.path.exists(os.path.join(self.dir, "install_data.zrv")))
        checked = harness.run("install", ["verify", root], cwd=self.dir)
        self.assertEqual((checked.returncode, checked.stderr), (0, b""), checked.stdout)

    def repack_with_short_config(self):
        """Rebuilds the release archive with a zarvek.dat of 100 bytes."""
        archive = os.path.join(self.release, "install_data.zrv")
        entries = archive_entries(archive, self.release)
        flat, tree = self.path("flat"), self.path("tree")
        os.makedirs(flat)
        result = harness.run("install", ["extract", "*", harness.native_path(flat)], self.release)
        self.assertEqual(result.returncode, 0)
        for group, _, name in entries:
            os.makedirs(os.path.join(tree, group), exist_ok=True)
            shutil.move(os.path.join(flat, name), os.path.join(tree, group, name))
        with open(os.path.join(tree, "ROOT", "zarvek.dat"), "wb") as f:
            f.write(b"z" * 100)
        os.remove(archive)
        result = harness.pack_tree(tree, "install_data.zrv", self.release)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_unusable_config_file_is_reported_and_the_run_goes_on(self):
        self.repack_with_short_config()
        term = self.start()
        self.open_menu(term)
        self.fill_form(term)
        term.send("F2")
        self.wait_for(term, "Installation completed.  Press any key.")
        rows = term.screen()
        notice = "Unable to update: " + self.target + SEP + "zarvek.dat"
        self.assertEqual(rows[18], " " * 22 + "[√] Updating data files...")
        self.assertEqual(rows[19].strip(), notice)
        self.assertColour(term, 80 - len(notice) if len(notice) > 57 else 23, 20, 12)
        term.send("Space")
        self.wait_for(term, "Press any key to close")
        term.send("Space")
        self.assertEndedWell(term)
        # Its reason comes after the closing texts, once the screen is done.
        self.assertTrue(self.printed_before_exit(term).endswith(
            "Press any key to close" + " " * 58 + "install: " + self.target + SEP + "zarvek.dat: shorter than its "
            "8192-byte record"), term.screen())
        # The release's copy, which could not be configured, is not installed.
        self.assertFalse(os.path.exists(self.path("sys", "zarvek.dat")))
        # The other two files were still updated.
        mbases = self.read_file(os.path.join("sys", "data", "mbases.dat"))
        msgs = (self.target + SEP + "msgs" + SEP).encode()
        self.assertEqual(mbases[179:180 + len(msgs)], bytes([len(msgs)]) + msgs)

    def test_existing_directory_ends_on_the_fatal_error_screen(self):
        os.makedirs(self.path("sys"))
        term = self.start()
        self.open_menu(term)
        self.fill_form(term)
        term.send("F2")
        self.wait_for(term, "An error has occured.  Press any key to exit")
        rows = term.screen()
        message = ("ERROR: Directory already exists " + self.target + SEP)[:60]
        before = (60 - len(message)) // 2
        self.assertEqual(rows[14], " " * (10 + before) + message)
        self.assertColour(term, 11 + before, 15, 12)
        self.assertEqual(rows[18], " " * 18 + "An error has occured.  Press any key to exit")
        self.assertEqual(rows[12], "")  # the status line was cleared again
        term.send("x")
        self.assertEndedWell(term)
        self.assertEqual(self.printed_before_exit(term), "install: " + self.target + SEP + ": exists already")
        self.assertEqual(os.listdir(self.path("sys")), [])

    def ends_on_the_fatal_error_screen_before_the_tree(self, line, reasons):
        term = self.start()
        self.open_menu(term)
        self.fill_form(term)
        term.send("F2")
        self.wait_for(term, "An error has occured.  Press any key to exit")
        message = ("ERROR: " + line)[:60]
        self.assertEqual(term.screen()[14], " " * (10 + (60 - len(message)) // 2) + message)
        term.send("x")
        self.assertEndedWell(term)
        self.assertIn(self.printed_before_exit(term), ["install: install_data.zrv: " + r for r in reasons])
        self.assertFalse(os.path.exists(self.path("sys")))

    def test_damaged_archive_ends_on_the_fatal_error_screen_before_the_tree(self):
        archive = os.path.join(self.release, "install_data.zrv")
        with open(archive, "r+b") as f:
            f.seek(11 + 1)
            f.write(b"X")  # the first entry's signature
        damage = "offset 11: no entry signature, though entries follow"
        self.ends_on_the_fatal_error_screen_before_the_tree("install_data.zrv is damaged: " + damage,
                                                            ["damaged archive: " + damage])

    def test_missing_archive_ends_on_the_fatal_error_screen_before_the_tree(self):
        os.remove(os.path.join(self.release, "install_data.zrv"))
        self.ends_on_the_fatal_error_screen_before_the_tree("Unable to find install_data.zrv", harness.NOT_FOUND)

    def test_directory_as_the_archive_ends_on_the_fatal_error_screen_before_the_tree(self):
        archive = os.path.join(self.release, "install_data.zrv")
        os.remove(archive)
        os.mkdir(archive)
        self.ends_on_the_fatal_error_screen_before_the_tree("Unable to find install_data.zrv", harness.IS_DIRECTORY)

    def test_viewer_from_the_menu(self):
        with open(os.path.join(self.release, "whatsnew.txt"), "rb") as f:
            lines = f.read().decode("cp437").replace("\r\n", "\n").split("\n")
        if lines[-1] == "":
            lines.pop()
        self.assertGreater(len(lines), 13)
        # top 1 of count - 12, rounded half to even as the viewer does
        first_percent = round(1 / (len(lines) - 12) * 100)
        term = self.start()
        self.open_menu(term)
        term.send("Enter")
        self.wait_for(term, " whatsnew.txt ")
        rows = term.screen()
        for k in range(13):
            self.assertEqual(rows[10 + k], lines[k][:79].rstrip(), "row %d" % (11 + k))
        self.assertEqual(rows[24][52:60], " [%3d%%] " % first_percent)
        self.assertEqual(rows[24][63:77], " [" + "░" * 10 + "] ")
        term.type("\x1b[F")  # End as xterm sends it; wine's console knows no other form
        self.wait_for(term, " [100%] ")
        self.assertEqual(term.screen()[24][63:77], " [▓░▒▓█░▒▓██] ")
        term.send("Escape")
        self.wait_for(term, "ABORT INSTALLATION")
        self.open_menu(term)
        term.send("Escape")
        self.assertEndedWell(term)

    def test_leaving_the_menu_with_esc(self):
        term = self.start()
        self.open_menu(term)
        term.send("Escape")
        self.assertEndedWell(term)
        rows = term.screen()
        self.assertEqual(rows[0], "installer exit 0")  # the wipe left a cleared screen

    @unittest.skipIf(WINE or not shutil.which("strace"),
                     "the Windows console shows each call as it is made; needs strace")
    def test_each_frame_is_one_write(self):
        """What a screen draws between two waits (a key, a pause of the wipe)
        reaches the terminal in one write: the first screen, the menu moved,
        and each frame of the closing wipe."""
        trace = self.path("trace")
        # The leak check of a sanitizer build cannot run under ptrace.
        env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        command = shell_command(["strace", "-o", trace, "-s", "16", "-e", "signal=none",
                                 "-e", "trace=write,poll,clock_nanosleep,nanosleep"]
                                + harness.program("install"), env) + "; " + AFTER
        term = Terminal(command, cwd=self.release)
        self.addCleanup(term.kill)
        self.open_menu(term)
        term.send("Down")
        self.wait_for(term, "ABORT INSTALLATION")
        term.send("Escape")
        self.assertEndedWell(term)
        # The writes to the terminal between two waits, the restore of its
        # modes at the end left out.
        groups = [0]
        with open(trace) as f:
            for line in f:
                if line.startswith("write(1, ") and not line.startswith('write(1, "\\33[0m\\33[?25h'):
                    groups[-1] += 1
                elif line.startswith(("poll([{fd=0,", "clock_nanosleep(", "nanosleep(")):
                    groups.append(0)
        self.assertEqual(groups[0], 1, "writes of the first screen")
        self.assertEqual(max(groups), 1, "writes between two waits: %s" % groups)
        self.assertGreaterEqual(sum(groups), 1 + 1 + 13 + 38 + 1, "the menu, the wipe's frames, the clear")

    @unittest.skipIf(WINE, "the Windows console keeps its buffer whatever the window's size")
    def test_resized_window_is_redrawn(self):
        """Each screen, shrunk below 80 x 25 and brought back, shows as it was;
        keys typed while the window was too small take effect afterwards."""
        term = self.start()

        def shrink_and_restore(width, height, keys=()):
            before = term.screen_with_colours()[:25]
            term.resize(width, height)
            asking = "Please enlarge the window to at least 80x25; it is %dx%d." % (width, height)
            self.wait_for(term, asking)
            self.assertEqual(term.screen(), [asking] + [""] * (height - 1))
            term.send(*keys)
            term.resize(80, 25)
            if not keys:
                term.wait_until(lambda: term.screen_with_colours()[:25] == before, TIMEOUT,
                                "the screen as before the resize")

        self.open_menu(term)
        shrink_and_restore(60, 20, keys=["Down"])
        self.wait_for(term, "ABORT INSTALLATION")
        term.wait_until(lambda: term.cells()[18][24][2] == ansi_colour(1), TIMEOUT, "item 3 selected")
        self.assertColour(term, 25, 18, 7)
        term.send("Up", "Up", "Enter")
        self.wait_for(term, "Press [F2] to begin install or [ESC] to Quit")
        shrink_and_restore(79, 25)
        term.send("Escape")
        self.wait_for(term, "ABORT INSTALLATION")
        term.send("Down", "Enter")
        self.wait_for(term, " whatsnew.txt ")
        shrink_and_restore(80, 24)
        # A larger window shows the same screen in its top-left corner.
        before = term.screen()
        term.resize(100, 30)
        term.wait_until(lambda: [r[:80] for r in term.screen()[:25]] == before, TIMEOUT,
                        "the screen in the larger window")
        term.resize(80, 25)
        term.send("Escape")
        self.wait_for(term, "ABORT INSTALLATION")
        term.send("Escape")
        self.assertEndedWell(term)

    @unittest.skipIf(WINE, "the Windows console's buffer always holds 80 x 25")
    def test_too_small_terminal_ends_before_drawing(self):
        term = self.start(height=24)
        self.wait_for(term, "installer exit 1")
        self.assertEqual(term.screen()[0], "The installer needs a terminal of at least 80x25 "
                         "characters; this one is 80x24.")


if __name__ == "__main__":
    harness.main()
