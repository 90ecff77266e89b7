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

    def replace(self, root):
        result = harness.run("install", ["replace", root], cwd=self.run_dir)
        self.assertEqual(result.returncode, 0)
        out = harness.lines(result.stdout)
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
        self.write_config(config_record(self.data))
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
            self.assertEqual(f.read(), config_record(self.data))
        self.assertEqual(os.listdir(os.path.join(self.bbs, "data")), ["prompts.dat"])
        self.assertEqual(sorted(os.listdir(self.run_dir)), ["install_data.zrv"])

    def test_root_spelled_with_other_separators_is_normalized(self):
        self.write_config(config_record(self.data))
        other = "/" if harness.SEP == "\\" else "\\"
        typed = harness.native_path(self.bbs).replace(harness.SEP, other) if harness.WINDOWS else self.bbs
        self.assertEqual(self.replace(typed), self.expected_run(self.root, self.data))

    def test_prompts_go_to_the_working_directory_without_a_usable_config(self):
        cases = [
            ("no zarvek.dat", None),
            ("502 bytes", config_record(self.data, 502)),
            ("data path missing", config_record(self.root + "nothere" + harness.SEP)),
            ("length byte beyond the field", config_record(self.data)[:98] + b"\xff" + config_record(self.data)[99:]),
        ]
        for what, config in cases:
            path = os.path.join(self.bbs, "zarvek.dat")
            if config is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                self.write_config(config)
            self.assertEqual(self.replace(self.root), self.expected_run(self.root, ""), what)
            with open(os.path.join(self.run_dir, "prompts.dat"), "rb") as f:
                self.assertEqual(f.read(), b"new prompts", what)
            os.remove(os.path.join(self.run_dir, "prompts.dat"))
            self.assertFalse(os.path.exists(os.path.join(self.bbs, "data", "prompts.dat")))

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
        self.write_config(config_record(self.data))
        os.mkdir(os.path.join(self.bbs, "netpoll.exe"))  # cannot be replaced by a file
        expected = self.expected_run(self.root, self.data)
        at = expected.index("Replacing: " + fit(self.root + "netpoll.exe") + "OK")
        expected[at:at + 1] = ["Replacing: " + fit(self.root + "netpoll.exe") + EXTRACT_ERROR[0]] + EXTRACT_ERROR[1:]
        self.assertEqual(self.replace(self.root), expected)
        with open(os.path.join(self.bbs, "pktpoll.exe"), "rb") as f:
            self.assertEqual(f.read(), b"new pktpoll")

    def test_ok_stands_in_column_74(self):
        self.write_config(config_record(self.data))
        out = self.replace(self.root)
        for line in out[3:-2]:
            self.assertEqual(line.index("OK", 11 + 60), 73, line)


if __name__ == "__main__":
    harness.main()
