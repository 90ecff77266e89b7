"""Archive entry names holding control characters, shown safely: every
reason on standard error stays one line, each control character written as a
C escape; standard output shows '?' for each in a name that is refused, and
a name that is written as it is."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import (AUTO_EXTRACT_FAILED, AUTO_HEADER, EXTRACT_ERROR, SEP, fit, lines, native_path,  # noqa: E402
                     raw_archive, run)

# (name in the archive, on standard error, on standard output)
NAMES = [
    (b"new\nline", "new\\nline", "new?line"),
    (b"carriage\rreturn", "carriage\\rreturn", "carriage?return"),
    (b"esc\x1b[2J\x1b]0;title\x07ape", "esc\\x1b[2J\\x1b]0;title\\aape", "esc?[2J?]0;title?ape"),
    # C1 bytes outside UTF-8 (0x9b: an escape of 8-bit terminals) and DEL
    (b"csi\x9b2J\x7f\x01", "csi\\x9b2J\\x7f\\x01", "csi?2J??"),
]
REFUSED = "a name this system does not allow: contains a control character"
FIRST = (b"a.txt", b"ROOT", b"a")


def damaged(name):
    """An archive whose last entry, `name`, holds 100 bytes of which 3 are
    there; and the damage as the program words it (the offset of the size)."""
    at = len(raw_archive([FIRST]))
    return (raw_archive([FIRST, (name, b"ROOT", b"x" * 100)])[:-97],
            'offset %d: entry "%%s" holds 100 bytes, but only 3 remain' % (at + 86))


class Names(harness.ScratchTestCase):

    def install(self, archive, *args):
        """Runs install with `archive` as install_data.zrv; its output lines,
        its reasons (checked to pair with the failures shown) and exit code."""
        work = self.path("run")
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "install_data.zrv"), "wb") as f:
            f.write(archive)
        result = run("install", list(args), cwd=work)
        out = lines(result.stdout)  # no stray line end in any line
        return out, harness.reasons(self, out, result.stderr), result.returncode

    def test_a_refused_name_is_one_reason_line_escaped_and_question_marks_on_output(self):
        for name, escaped, shown in NAMES:
            with self.subTest(name=escaped):
                whole = raw_archive([FIRST, (name, b"ROOT", b"data")])
                out, reasons, code = self.install(whole, "extract", "*")
                self.assertEqual(out, ["", 'Extracting Mask: "*" to ""', "", "Extracting: " + fit("a.txt") + "OK",
                                       "Extracting: " + fit(shown) + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:] +
                                 ["", "Operations complete"])
                self.assertEqual((reasons, code), ([escaped + ": " + REFUSED], 0))

                root = native_path(self.path("bbs-" + shown[:3])) + SEP
                out, reasons, code = self.install(whole, "auto", root)
                self.assertEqual(out, AUTO_HEADER + ["Base directory: " + root, "", "Extracting: Root files",
                                                     AUTO_EXTRACT_FAILED])
                self.assertEqual((reasons, code), ([root + escaped + ": " + REFUSED], 1))
                # The fresh installation that failed leaves nothing: no root, no staging beside it.
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith((".bbs", "bbs"))], [])

    def test_a_damaged_entry_is_named_escaped_and_with_question_marks(self):
        for name, escaped, shown in NAMES:
            with self.subTest(name=escaped):
                archive, damage = damaged(name)
                line = "install_data.zrv is damaged: " + damage % shown
                reason = "install_data.zrv: damaged archive: " + damage % escaped
                root = native_path(self.path("bbs-" + shown[:3])) + SEP
                out, reasons, code = self.install(archive, "auto", root)
                self.assertEqual(out, AUTO_HEADER + ["Base directory: " + root, "", line])
                self.assertEqual((reasons, code), ([reason], 1))

                os.makedirs(self.path("installed"), exist_ok=True)
                installed = native_path(self.path("installed")) + SEP
                out, reasons, code = self.install(archive, "replace", installed)
                self.assertEqual(out, ["", 'Searching "%s" for files to replace...' % installed, "", line, "",
                                       "Operations complete"])
                self.assertEqual((reasons, code), ([reason], 0))

    def test_a_name_that_is_written_is_shown_as_it_is(self):
        # DEL (127) is a control character, but not one a file name refuses.
        out, reasons, code = self.install(raw_archive([(b"del\x7f", b"ROOT", b"d")]), "extract", "*")
        self.assertEqual(out[3:], ["Extracting: " + fit("del\x7f") + "OK", "", "Operations complete"])
        self.assertEqual((reasons, code), ([], 0))
        with open(self.path("run", "del\x7f"), "rb") as f:
            self.assertEqual(f.read(), b"d")


if __name__ == "__main__":
    harness.main()
