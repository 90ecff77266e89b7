"""Program start: every usage text byte for byte, and which mode each first
argument selects."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402

EXTRACT_USAGE = ["", " Syntax: install extract filename_or_mask [destination directory]",
                 "Example: install extract msg_index* c:\\zarvek\\text"]
REPLACE_USAGE = ["", " Syntax: install replace <root Zarvek dir>", "Example: install replace c:\\zarvek"]
AUTO_USAGE = ["", " Syntax: install auto <root Zarvek dir> [options]", "Example: install auto c:\\zarvek"]
VERIFY_USAGE = ["", " Syntax: install verify <root Zarvek dir>", "Example: install verify c:\\zarvek"]
UPGRADE_USAGE = ["", " Syntax: install upgrade <root Zarvek dir> [downgrade]", "Example: install upgrade c:\\zarvek"]
GENERAL_USAGE = [
    "",
    "Syntax:",
    "",
    "  install                         Begin full installation",
    "  install auto <root> [options]   Automated install to <root>",
    "  install replace <dir>           Replace system files in <dir> with latest",
    "  install extract <mask> <dir>    Extract file or mask into <dir>",
    "  install verify <dir>            Compare <dir> with this release",
    "  install upgrade <dir>           Upgrade <dir> to this release",
    "",
    "Examples:",
    "",
    "  install replace c:\\zarvek",
    "  install extract userchat* c:\\zarvek\\text",
    "  install auto c:\\zarvek",
    "  install auto c:\\zarvek overwrite",
    "  install auto c:\\zarvek theme=c:\\zarvekthemes data=c:\\zarvekdata",
    "  install auto c:\\zarvek msgs=c:\\zarvekmsgs overwrite",
]


def as_bytes(lines):
    return b"".join(line.encode("latin-1") + harness.EOL for line in lines)


class UsageTexts(harness.ScratchTestCase):
    def check(self, args, expected):
        result = harness.run("install", args, cwd=self.dir)
        self.assertEqual(result.stdout, as_bytes(expected), "arguments %r" % (args,))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_mode_words_alone_print_their_usage(self):
        for args, expected in [(["extract"], EXTRACT_USAGE), (["REPLACE"], REPLACE_USAGE),
                               (["Auto"], AUTO_USAGE), (["myReplace"], REPLACE_USAGE),
                               (["reextract"], EXTRACT_USAGE), (["Verify"], VERIFY_USAGE),
                               (["UPGRADE"], UPGRADE_USAGE)]:
            self.check(args, expected)

    def test_anything_else_prints_the_general_usage(self):
        self.assertEqual(len(GENERAL_USAGE), 18)
        for args in (["autox"], ["foo"], [""], ["autox", "c:\\zarvek"], ["foo", "a", "b", "c"], ["AUTO "], ["verifyx", "d"],
                     ["upgrades", "d"]):
            self.check(args, GENERAL_USAGE)

    def test_general_usage_columns(self):
        for line in GENERAL_USAGE[3:9]:
            self.assertEqual(line[:2], "  ")
            self.assertNotEqual(line[34], " ")
            self.assertEqual(line[33], " ")


class Dispatch(harness.ScratchTestCase):
    """With no archive in the working directory each mode shows that it ran."""

    NO_ARCHIVE = ["Unable to open install_data.zrv"]

    def out(self, args):
        result = harness.run("install", args, cwd=self.dir)
        self.assertEqual(result.returncode, 0, "arguments %r" % (args,))
        return harness.lines(result.stdout)

    def test_extract_is_tested_before_replace(self):
        for args in (["extract", "*.txt"], ["extractreplace", "x"], ["REPLACEEXTRACT", "x", "y", "extra"]):
            self.assertEqual(self.out(args), self.NO_ARCHIVE, args)

    def test_replace_anywhere_in_the_word_and_extra_arguments_ignored(self):
        root = harness.native_path(self.dir) + harness.SEP
        expected = ["", 'Searching "%s" for files to replace...' % root, "", "Unable to open install_data.zrv"]
        for word in ("replace", "myreplace", "RePlAcE"):
            self.assertEqual(self.out([word, root, "extra", "words"]), expected)

    def test_auto_needs_equality(self):
        self.assertEqual(self.out(["autoinstall", "zarvek"]), GENERAL_USAGE)
        # "auto" in any case starts the automated install (tested on its own),
        # not a usage text.
        for word in ("auto", "AUTO", "Auto"):
            result = harness.run("install", [word, "zarvek"], cwd=self.dir)
            out = harness.lines(result.stdout)
            self.assertNotEqual(out, AUTO_USAGE)
            self.assertNotEqual(out, GENERAL_USAGE)

    def test_verify_in_any_case(self):
        # Without an installation in the directory, it cannot verify: exit code 2.
        for word in ("verify", "VERIFY", "Verify"):
            result = harness.run("install", [word, self.dir, "extra"], cwd=self.dir)
            self.assertEqual((result.returncode, result.stdout), (2, b""), word)
            self.assertIn(b"zarvek.dat", result.stderr)


if __name__ == "__main__":
    harness.main()
