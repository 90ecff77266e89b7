"""install replace: the nine program files and prompts.dat refreshed in an
existing installation, everything else passed over."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
from harness import EXTRACT_ERROR, config_record, fit  # noqa: E402

PROGRAMS = ["zvd", "zutil", "zarvek", "nodemon", "zmigrate", "netpoll", "pktpoll", "zsc", "zide"]
ROOT_FILES = {p + ".exe": ("new " + p).encode() for p in PROGRAMS if p != "zutil"}
ROOT_FILES["zarvek.dat"] = b"release config"
ROOT_FILES["readme.txt"] = b"not replaced"
RELEASE = [
    ("ROOT", ROOT_FILES),
    ("DATA", {"prompts.dat": b"new prompts", "other.dat": b"not replaced"}),
    ("TEXT", {"ZUTIL.EXE": b"other case", "zvd.ans": b"display"}),
    ("MENUS", {"zide.exe": b"second zide"}),
]
# Archive order of the replaced entries: group order, then name order.
REPLACED = ["netpoll.exe", "nodemon.exe", "pktpoll.exe", "zarvek.exe", "zide.exe", "zmigrate.exe", "zsc.exe",
            "zvd.exe"]


class Replace(harness.InstallationTestCase):
    RELEASE = RELEASE

    def setUp(self):
        super().setUp()
        self.data = self.root + "data" + harness.SEP

    def replace(self, root, stderr=""):
        """The run's lines; `stderr` the one line of standard error a run
        whose stdout shows no failure may have (zarvek.dat's reason)."""
        result = harness.run("install", ["replace", root], cwd=self.run_dir)
        self.assertEqual(result.returncode, 0)
        out = harness.lines(result.stdout)
        if stderr:
            self.assertEqual(harness.lines(result.stderr), ["install: " + stderr])
            self.reasons = []
        else:
            self.reasons = harness.reasons(self, out, result.stderr)
        return out

    def write_config(self, data):
        with open(os.path.join(self.bbs, "zarvek.dat"), "wb") as f:
            f.write(data)

    def header(self, root):
        return ["", 'Searching "%s" for files to replace...' % root, ""]

    def expected_run(self, root, data_dir):
        lines = ["Replacing: " + fit(root + n) + "OK" for n in REPLACED]
        # DATA comes after ROOT, MENUS after TEXT.
        lines.append("Replacing: " + fit(data_dir + "prompts.dat") + "OK")
        lines.append("Replacing: " + fit(root + "zide.exe") + "OK")
        return self.header(root) + lines + ["", "Operations complete"]

    def test_programs_and_prompts_into_the_configured_data_directory(self):
        self.write_config(config_record(self.data, system=self.root))
        with open(os.path.join(self.bbs, "readme.txt"), "wb") as f:
            f.write(b"mine")
        self.assertEqual(self.replace(self.root), self.expected_run(self.root, self.data))
        with open(os.path.join(self.bbs, "data", "prompts.dat"), "rb") as f:
            self.assertEqual(f.read(), b"new prompts")
        with open(os.path.join(self.bbs, "zide.exe"), "rb") as f:
            self.assertEqual(f.read(), b"second zide")  # replaced once per occurrence
        # Only the replaced files: the configuration, the other-case ZUTIL.EXE
        # and every other entry are left alone.
        self.assertEqual(sorted(os.listdir(self.bbs)),
                         sorted(REPLACED + ["data", "readme.txt", "zarvek.dat"]))
        with open(os.path.join(self.bbs, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        with open(os.path.join(self.bbs, "zarvek.dat"), "rb") as f:
            self.assertEqual(f.read(), config_record(self.data, system=self.root))
        self.assertEqual(os.listdir(os.path.join(self.bbs, "data")), ["prompts.dat"])
        self.assertEqual(sorted(os.listdir(self.run_dir)), ["install_data.zrv"])

    def test_root_spelled_with_other_separators_is_normalized(self):
        self.write_config(config_record(self.data, system=self.root))
        other = "/" if harness.SEP == "\\" else "\\"
        typed = harness.native_path(self.bbs).replace(harness.SEP, other) if harness.WINDOWS else self.bbs
        self.assertEqual(self.replace(typed), self.expected_run(self.root, self.data))

    def test_prompts_go_to_the_working_directory_without_a_usable_config(self):
        config = os.path.join(self.bbs, "zarvek.dat")
        whole = config_record(self.data, system=self.root)
        cases = [
            ("no zarvek.dat", None),
            ("502 bytes", config_record(self.data, 502, self.root)),
            ("shorter than a whole record", config_record(self.data, 8191, self.root)),
            ("data path missing", config_record(self.root + "nothere" + harness.SEP, system=self.root)),
            ("length byte beyond the field", whole[:98] + b"\xff" + whole[99:]),
        ]
        for what, data in cases:
            if data is None:
                if os.path.exists(config):
                    os.remove(config)
            else:
                self.write_config(data)
            # As before: silently, no reason on standard error.
            self.assertEqual(self.replace(self.root), self.expected_run(self.root, ""), what)
            with open(os.path.join(self.run_dir, "prompts.dat"), "rb") as f:
                self.assertEqual(f.read(), b"new prompts", what)
            os.remove(os.path.join(self.run_dir, "prompts.dat"))
            self.assertFalse(os.path.exists(os.path.join(self.bbs, "data", "prompts.dat")))

    def test_a_moved_installation_is_replaced_where_it_is(self):
        # Made in bbs, then moved: its zarvek.dat still names bbs's directories.
        self.write_config(config_record(self.data, system=self.root))
        os.makedirs(os.path.join(self.bbs, "elsewhere"))
        moved = os.path.join(self.dir, "moved")
        os.rename(self.bbs, moved)
        os.makedirs(os.path.join(self.bbs, "data"))  # the original's place holds another tree now
        root = harness.native_path(moved) + harness.SEP
        out = self.replace(root, root + "zarvek.dat: records the system directory %s; %s stands in its place"
                           % (self.root, root))
        self.assertEqual(out, self.expected_run(root, root + "data" + harness.SEP))
        self.assertEqual(harness.read(os.path.join(moved, "data", "prompts.dat")), b"new prompts")
        self.assertEqual(os.listdir(os.path.join(self.bbs, "data")), [])
        # A data directory recorded outside the system directory stays where it is.
        outside = os.path.join(self.dir, "shared-data")
        os.makedirs(outside)
        with open(os.path.join(moved, "zarvek.dat"), "wb") as f:
            f.write(config_record(harness.native_path(outside) + harness.SEP, system=self.root))
        self.replace(root, root + "zarvek.dat: records the system directory %s; %s stands in its place"
                     % (self.root, root))
        self.assertEqual(harness.read(os.path.join(outside, "prompts.dat")), b"new prompts")

    def test_directories_of_another_platform_are_refused(self):
        # The release's own zarvek.dat, restored over the installation's:
        # its directories are the template's, relative and Windows-style.
        cases = [("a relative data directory", config_record("data\\", system=self.root))]
        if not harness.WINDOWS:
            cases.append(("a backslash in a directory", config_record(self.root + "data\\", system=self.root)))
        cases.append(("a relative system directory", config_record(self.data, system="zarvek" + harness.SEP)))
        for what, data in cases:
            with self.subTest(what):
                self.write_config(data)
                before = harness.tree(self.dir)
                out = self.replace(self.root)
                self.assertEqual(len(out), 4, out)
                self.assertEqual(out[:3], self.header(self.root))
                self.assertTrue(out[3].startswith(self.root + "zarvek.dat records the directory \""), out[3])
                self.assertIn("not an absolute path of this system", out[3])
                self.assertIn("restore this installation's zarvek.dat", out[3])
                self.assertEqual(harness.tree(self.dir), before)  # nothing replaced, nothing made

    def test_missing_root(self):
        root = self.root + "missing" + harness.SEP
        self.assertEqual(self.replace(root), self.header(root) + ["Directory does not exist"])

    def test_root_beyond_255_characters_is_refused(self):
        root = self.root + "r" * 256
        self.assertEqual(self.replace(root), ["Path too long: " + root])

    def test_missing_archive(self):
        os.remove(os.path.join(self.run_dir, "install_data.zrv"))
        self.assertEqual(self.replace(self.root), self.header(self.root) + ["Unable to open install_data.zrv"])

    def test_failed_file_reports_error_and_the_walk_goes_on(self):
        self.write_config(config_record(self.data, system=self.root))
        os.mkdir(os.path.join(self.bbs, "netpoll.exe"))  # cannot be replaced by a file
        expected = self.expected_run(self.root, self.data)
        at = expected.index("Replacing: " + fit(self.root + "netpoll.exe") + "OK")
        expected[at:at + 1] = ["Replacing: " + fit(self.root + "netpoll.exe") + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:]
        self.assertEqual(self.replace(self.root), expected)
        with open(os.path.join(self.bbs, "pktpoll.exe"), "rb") as f:
            self.assertEqual(f.read(), b"new pktpoll")

    def test_ok_stands_in_column_74(self):
        self.write_config(config_record(self.data, system=self.root))
        out = self.replace(self.root)
        for line in out[3:-2]:
            self.assertEqual(line.index("OK", 11 + 60), 73, line)


if __name__ == "__main__":
    harness.main()
