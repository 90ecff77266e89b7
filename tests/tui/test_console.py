"""The console classes in a real terminal (tmux, 80 x 25), natively and, for
the Windows build, under wine: the test program's picture read back with its
colours, keys arriving as the bytes the screens expect, and the terminal
usable again after the program ends."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from tmux import WINE_CONSOLE_RETURNED, Terminal, ansi_colour, shell_command  # noqa: E402

WINE = bool(harness.EMULATOR)


def demo_command(after="stty -a; echo AFTER; sleep 60"):
    env = {"WINEDEBUG": "-all"} if WINE else {}
    run = shell_command(harness.program("console_demo"), env)
    return "%s; echo \"demo exit $?\"; %s%s" % (run, WINE_CONSOLE_RETURNED if WINE else "", after)


class ConsoleTest(unittest.TestCase):
    def start(self, height=25):
        self.term = Terminal(demo_command(), height=height)
        self.addCleanup(self.term.kill)
        return self.term

    def assertCell(self, cells, col, row, ch, fg, bg):
        """fg and bg as Windows colour numbers. Light grey on black may show
        as the terminal's default colours (wine's console writes them so)."""
        got_ch, got_fg, got_bg = cells[row - 1][col - 1]
        where = "cell %d,%d" % (col, row)
        self.assertEqual(got_ch, ch, where)
        self.assertIn(got_fg, [ansi_colour(fg)] + ([None] if fg == 7 else []), where + " fg")
        self.assertIn(got_bg, [ansi_colour(bg)] + ([None] if bg == 0 else []), where + " bg")

    def test_picture_shows_every_kind_of_output(self):
        term = self.start()
        letters = "".join(chr(ord("a") + i % 26) for i in range(85))
        expected = [" Console demo", "╔══════════╗", "ABCD red on blue green| bar|32",
                    "░▒▓█ é ü ß", "Crunch    ****", "Row6", "",
                    ("Teletype:" + letters)[:80], ("Teletype:" + letters)[80:]]
        expected += [""] * 15 + [" " * 70 + "bottom-end"]
        # Wine's console draws a little behind the program: wait for all of
        # it (the comparison below shows any difference). The bottom-right
        # cell is written and nothing has scrolled.
        try:
            term.wait_until(lambda: term.screen() == expected, what="the picture")
        except AssertionError:
            pass
        self.assertEqual(term.screen(), expected)

        cells = term.cells()
        self.assertCell(cells, 1, 1, " ", 15, 1)      # white on blue ...
        self.assertCell(cells, 80, 1, " ", 15, 1)     # ... across the row
        self.assertCell(cells, 1, 2, "╔", 14, 0)
        self.assertCell(cells, 1, 3, "A", 15, 0)      # |15
        self.assertCell(cells, 3, 3, "C", 8, 0)       # |08
        self.assertCell(cells, 6, 3, "r", 12, 1)      # |12|17
        self.assertCell(cells, 18, 3, "g", 10, 0)     # |16|07 |10
        self.assertCell(cells, 1, 4, "░", 7, 0)
        self.assertCell(cells, 1, 5, "C", 12, 0)      # crunched colour byte 12
        self.assertCell(cells, 11, 5, "*", 12, 0)     # 26 n c
        self.assertCell(cells, 1, 6, "R", 15, 1)      # 17 then 15
        self.assertCell(cells, 1, 8, "T", 10, 0)      # teletype in TextAttr
        self.assertCell(cells, 5, 9, "x", 10, 0)      # wrapped onto the next row
        self.assertCell(cells, 80, 25, "d", 11, 0)    # the bottom-right cell

    def test_keys_arrive_as_key_bytes(self):
        term = self.start()
        term.wait_for("tuvwxyzabcdefg")
        term.wait_for_keyboard()
        keys = [
            ("Up", "0 72"), ("Down", "0 80"), ("Left", "0 75"), ("Right", "0 77"),
            ("F2", "0 60"), ("PPage", "0 73"), ("NPage", "0 81"), ("DC", "0 83"),
            ("Enter", "13"), ("BSpace", "8"), ("C-s", "19"), ("a", "97"),
            ("Escape", "27"),
        ]
        if not WINE:
            # tmux's own Home and End (ESC [1~, ESC [4~), which wine's console
            # does not decode; the xterm forms follow below for both.
            keys += [("Home", "0 71"), ("End", "0 79"), ("C-c", "3")]
        n = 0
        for key, expected in keys:
            n += 1
            term.send(key)
            term.wait_for("k%d: %s" % (n, expected))
            if n == 1:
                # The scroll owed since the picture's bottom-right cell.
                term.wait_until(lambda: term.screen()[0] == "╔══════════╗"
                                and term.screen()[9] == "k1: 0 72", what="the owed scroll")
            self.assertNotIn("k%d:" % (n + 1), term.text(), key + " gave more than one key")
        for typed, expected in (("\x1b[H", "0 71"), ("\x1b[F", "0 79"), ("é", "130")):
            n += 1
            term.type(typed)
            term.wait_for("k%d: %s" % (n, expected))
        if WINE:
            # Wine's console keeps the terminal's signal keys, so Ctrl+C never
            # arrives as a key there; it must not end the program either.
            term.send("C-c")
        n += 1
        term.send("x")
        term.wait_for("k%d: 120" % n)
        self.assertIsNone(term.exit_status())
        # One scroll was owed before the first line; the log started on row 10
        # and each line from the 16th on scrolled the window up one row.
        scrolls = n - 14
        term.wait_until(lambda: term.screen()[23] == "k%d: 120" % n, what="the last line")
        rows = term.screen()
        self.assertEqual(rows[8 - scrolls], "tuvwxyzabcdefg")
        self.assertEqual(rows[24], "")

    def test_terminal_is_usable_after_the_program_ends(self):
        term = self.start()
        term.wait_for("tuvwxyzabcdefg")
        term.wait_for_keyboard()
        term.send("q", "q")
        term.wait_for("AFTER")
        text = term.text()
        self.assertIn("demo ended", text)
        self.assertIn("demo exit 0", text)
        # Cooked mode again: line input, echo, signal keys, flow control, CR to NL.
        for flag in ("icanon", "echo", "isig", "ixon", "icrnl", "opost"):
            self.assertRegex(text, r"(^|\s)%s(\s|$)" % flag, flag)
        self.assertTrue(term.cursor()[2], "cursor visible")
        # Text printed afterwards is in the terminal's default colours.
        after = [r for r in term.cells() if "".join(c[0] for c in r).startswith("AFTER")][0]
        self.assertEqual(after[:5], [(ch, None, None) for ch in "AFTER"])

    @unittest.skipIf(WINE, "signals end wine's process, not the program's own code")
    def test_signals_that_end_the_program_restore_the_terminal(self):
        for signal, status in (("TERM", 143), ("HUP", 129), ("QUIT", 131)):
            with self.subTest(signal=signal):
                term = Terminal(demo_command())
                self.addCleanup(term.kill)
                term.wait_for("tuvwxyzabcdefg")
                term.wait_for_keyboard()
                demo = subprocess.run(["ps", "-o", "pid=", "--ppid", str(term.pane_pid())],
                                      stdout=subprocess.PIPE, timeout=10).stdout.split()
                self.assertEqual(len(demo), 1)
                subprocess.run(["kill", "-" + signal, demo[0].decode()], timeout=10)
                term.wait_for("AFTER")
                text = term.text()
                self.assertIn("demo exit %d" % status, text)
                for flag in ("icanon", "echo", "isig", "ixon"):
                    self.assertRegex(text, r"(^|\s)%s(\s|$)" % flag, flag)
                self.assertTrue(term.cursor()[2], "cursor visible")
                term.kill()

    def test_end_of_input_reads_as_esc(self):
        # The shell stays: tmux may lose a dead pane's last output.
        term = Terminal(shell_command(harness.program("console_demo"), {"WINEDEBUG": "-all"})
                        + " </dev/null; echo \"demo exit $?\"; sleep 60")
        self.addCleanup(term.kill)
        term.wait_for("demo exit 0")
        self.assertIn("demo ended", term.text())

    @unittest.skipIf(WINE, "the Windows console's buffer always holds 80 x 25")
    def test_too_small_terminal_ends_with_the_size_line(self):
        term = self.start(height=24)
        term.wait_for("demo exit 1")
        self.assertIn("The installer needs a terminal of at least 80x25 characters; "
                      "this one is 80x24.", term.text())


if __name__ == "__main__":
    harness.main()
