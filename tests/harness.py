"""Shared helpers of the end-to-end tests: run the built programs natively or
under wine, in a scratch directory, build archives for them with the built
zrvpack, and compare their output."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("ZARVEK_BIN", "")
TARGET_OS = os.environ.get("ZARVEK_TARGET_OS", "posix")
EMULATOR = os.environ.get("ZARVEK_EMULATOR", "")
SOURCE = os.environ.get("ZARVEK_SOURCE", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.environ.get("ZARVEK_RELEASE", "")
VERSION = os.environ.get("ZARVEK_VERSION", "")  # the release version (cmake/version.cmake)
# What zarvek.dat begins with after an installation: the string[8] of the version.
VERSION_FIELD = bytes([len(VERSION)]) + VERSION.encode("latin-1")

WINDOWS = TARGET_OS == "windows"
SEP = "\\" if WINDOWS else "/"
EOL = b"\r\n" if WINDOWS else b"\n"
EXE = ".exe" if WINDOWS else ""

# What install auto prints.
AUTO_HEADER = ["", "Zarvek automated installation", ""]
AUTO_LABELS = ["Root files", "Data files", "Display files", "Menu files", "Script files",
               "Documentation"]
AUTO_EXTRACT_FAILED = "Unable to extract file (disk full or access denied?)"
# What extract and replace print after an entry that could not be written.
EXTRACT_ERROR = ["ERROR", "", "Error occured extracting file. Disk full or access denied?", ""]


# The lines of standard output that tell of a failure; each has its reason
# on standard error.
FAILURE_STARTS = ("Unable to ", "Path too long: ", "install_data.zrv is damaged: ")


# The system's text for a missing file or directory.
NOT_FOUND = ("The system cannot find the path specified", "The system cannot find the file specified",
             "Path not found", "File not found") \
    if TARGET_OS == "windows" else ("No such file or directory",)

# The system's text for a directory opened as a file (Windows, and wine's wording).
IS_DIRECTORY = ("Access is denied", "Access denied") if TARGET_OS == "windows" else ("Is a directory",)

# The reason of a target this user may not write, on both platforms.
READ_ONLY = "read-only file: this user may not write it, so it is not replaced"

# The reason of a file another program holds open past the waits (Windows).
IN_USE = "the file is in use by a running program; stop the BBS first, then try again"


def reasons(test, out_lines, stderr):
    """The reasons on standard error ("install: " taken off), checked against
    standard output: one for each failure it shows (an ERROR line, an
    "Unable to ..." line, "Path too long", the damaged archive), none for a
    clean run."""
    err = stderr.decode("latin-1").splitlines()
    for line in err:
        test.assertTrue(line.startswith("install: "), err)
    failures = [l for l in out_lines if l.endswith("ERROR") or l.startswith(FAILURE_STARTS)]
    test.assertEqual(len(err), len(failures), (failures, err))
    return [line[len("install: "):] for line in err]


def program(name):
    """Command prefix that runs the built program `name`."""
    path = os.path.join(BIN, name + EXE)
    return ([EMULATOR] if EMULATOR else []) + [path]


def as_user(test, uid, gid, name="install"):
    """The command prefix and the subprocess options that run the built
    program `name` as user `uid` (group `gid`, no other groups). The build
    tree may lie where that user cannot go (a clone in a private home), so
    the program runs from a copy in a directory made for it under /tmp,
    mode 755, removed after the test. What the program reads the test puts
    in its scratch directory and hands to that user. Skips the test, saying
    why, where the copy or the scratch directory's parent is out of that
    user's reach."""
    try:
        reach = tempfile.mkdtemp(prefix="zarvek-user-", dir="/tmp")
    except OSError as e:
        test.skipTest("no directory for user %d can be made in /tmp: %s" % (uid, e))
    test.addCleanup(shutil.rmtree, reach, True)
    os.chmod(reach, 0o755)
    copy = os.path.join(reach, name + EXE)
    shutil.copy2(os.path.join(BIN, name + EXE), copy)

    def become():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)

    for path in (copy, os.path.dirname(test.dir)):
        if subprocess.run(["test", "-x", path], preexec_fn=become).returncode != 0:
            test.skipTest("user %d cannot reach %s" % (uid, path))
    return [copy], {"preexec_fn": become}


def native_path(path):
    """An absolute host path as the program under test spells it."""
    if WINDOWS:
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    return os.path.abspath(path)


# Wine's error channel is on in every run under wine; its lines are kept
# apart from the program's standard error and shown when a test fails.
WINE_DEBUG = "-all,err+all"
WINE_DEBUG_LINE = re.compile(rb"^[0-9a-f]{4}:(?:err|warn|fixme|trace):")
# The most shown of each stream of a run, and the runs shown, when a test fails.
SHOWN_BYTES = 3000
SHOWN_RUNS = 6


class Run(subprocess.CompletedProcess):
    """A finished run of a built program: its exit code (None when it was
    stopped at its timeout), standard output and error, and under wine
    what wine itself said."""

    def __init__(self, args, returncode, stdout, stderr, wine=b""):
        super().__init__(args, returncode, stdout, stderr)
        self.wine = wine

    def __str__(self):
        def shown(data):
            data = data or b""
            cut = data[:SHOWN_BYTES]
            return repr(cut) + (" ... (%d bytes)" % len(data) if len(data) > len(cut) else "")
        text = "$ %s\n  exit code %s\n  stdout %s\n  stderr %s" % (
            " ".join(self.args), self.returncode, shown(self.stdout), shown(self.stderr))
        return text + ("\n  wine %s" % shown(self.wine) if WINDOWS else "")


RUNS = []  # the runs of the test under way


def record(args, returncode, stdout, stderr):
    """Keeps a finished run for the failure report of the test under way."""
    stderr, wine = stderr or b"", []
    if WINDOWS:
        own = []
        for line in stderr.splitlines(keepends=True):
            (wine if WINE_DEBUG_LINE.match(line) else own).append(line)
        stderr = b"".join(own)
    done = Run([str(a) for a in args], returncode, stdout, stderr, b"".join(wine))
    RUNS.append(done)
    return done


def run_command(argv, cwd, stdin=subprocess.DEVNULL, timeout=120, env=None, **popen):
    """Runs a command that starts a built program, its output captured and
    kept for the failure report. Standard input is empty unless given (or
    `input` is): an inherited one could be read by wine's console."""
    env = dict(os.environ if env is None else env)
    if WINDOWS:
        env["WINEDEBUG"] = WINE_DEBUG
    if "input" not in popen:
        popen["stdin"] = stdin
    try:
        done = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, timeout=timeout, **popen)
    except subprocess.TimeoutExpired as stopped:
        record(argv, None, stopped.stdout, stopped.stderr)
        raise
    return record(argv, done.returncode, done.stdout, done.stderr)


def communicate(proc, timeout):
    """Waits for a started program whose output is piped, keeps the run for
    the failure report and returns it."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        record(proc.args, None, out, err)
        raise
    return record(proc.args, proc.returncode, out, err)


def run(name, args, cwd, stdin=subprocess.DEVNULL, timeout=120):
    return run_command(program(name) + list(args), cwd, stdin=stdin, timeout=timeout)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(top):
    """{relative path: content, None for a directory} below `top`."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), top)] = None
        for name in files:
            found[os.path.relpath(os.path.join(folder, name), top)] = read(os.path.join(folder, name))
    return found


def fit(path, width=62):
    """A path fitted to `width` columns: padded, or ".." and its tail."""
    return ".." + path[-(width - 2):] if len(path) > width else path.ljust(width)


# The directories of zarvek.dat besides the data directory: offset, name below
# the system directory ("" for the system directory itself).
CONFIG_DIRS = [(17, ""), (179, "logs"), (260, "msgs"), (341, "themes"), (584, "sema"), (665, "inbound"),
               (746, "unsecure"), (827, "outbound"), (4974, "qwk"), (5055, "qwk")]


def config_record(data_path, size=8192, system=None):
    """zarvek.dat (`size` bytes of it) naming `data_path` as the data
    directory, the string[80] at offset 98; with `system`, every other
    directory too, below it."""
    record = bytearray(max(size, 8192))
    fields = [(98, data_path)]
    if system is not None:
        fields += [(at, system + name + (SEP if name else "")) for at, name in CONFIG_DIRS]
    for at, path in fields:
        raw = path.encode("latin-1")
        record[at] = len(raw)
        record[at + 1:at + 1 + len(raw)] = raw
    return bytes(record[:size])


def make_tree(root, groups):
    """groups: list of (group folder, {file name: bytes})."""
    for group, files in groups:
        folder = os.path.join(root, group)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


def pack_tree(tree, archive, cwd, version=None):
    """zrvpack create of `tree` into `archive` (both relative to `cwd`, or
    absolute); the run's result. With `version`, release.sum of that version
    goes last; without, the archive is an older packer's: no release.sum
    (without_sums)."""
    spelt = [native_path(os.path.join(cwd, path)) for path in (archive, tree)]
    result = run("zrvpack", ["create", "--version", version or "1"] + spelt, cwd=cwd)
    if result.returncode == 0 and not version:
        path = os.path.join(cwd, archive)
        with open(path, "rb") as f:
            data = without_sums(f.read())
        with open(path, "wb") as f:
            f.write(data)
    return result


def pack(test, groups, into, version=None):
    """Packs `groups` into `into`/install_data.zrv, as pack_tree; `test` is a
    ScratchTestCase."""
    src = test.path("src")
    make_tree(src, groups)
    os.makedirs(into, exist_ok=True)
    archive = os.path.join(into, "install_data.zrv")
    result = pack_tree("src", archive, test.dir, version)
    test.assertEqual(result.returncode, 0, result.stderr)
    return archive


def raw_archive(entries):
    """Archive bytes for (name, group, data) entries, names a packer would refuse included."""
    out = b"\x04ZRV\x1a\x03" + bytes(5)
    for name, group, data in entries:
        out += (b"\x04ZRV\x1a" + bytes([len(name)]) + name.ljust(80, b"\0") + struct.pack("<i", len(data)) +
                b"\0" + bytes([len(group)]) + group.ljust(6, b"\0") + data)
    return out


def archive_entries(data):
    """(offset of the header, name, size) of each entry of an archive's bytes."""
    pos, out = 11, []
    while pos + 98 <= len(data):
        size = struct.unpack("<i", data[pos + 86:pos + 90])[0]
        out.append((pos, data[pos + 6:pos + 6 + data[pos + 5]].decode("latin-1"), size))
        pos += 98 + size
    return out


def without_sums(archive):
    """Archive bytes with the release's checksums (group SUMS) taken out:
    an older packer's release."""
    out, pos = archive[:11], 11
    while pos + 98 <= len(archive):
        size = struct.unpack("<i", archive[pos + 86:pos + 90])[0]
        group = archive[pos + 92:pos + 92 + archive[pos + 91]]
        if group != b"SUMS":
            out += archive[pos:pos + 98 + size]
        pos += 98 + size
    return out


def stage_sample_release(into):
    """Copies the sample release, all but the program, into the directory
    `into`, which must exist."""
    for name in os.listdir(RELEASE):
        if name != "install" + EXE:
            shutil.copy2(os.path.join(RELEASE, name), into)


def lines(output):
    """Splits program output into lines, checking every line end is native."""
    if not output:
        return []
    assert output.endswith(EOL), "output must end with a line end: %r" % output[-20:]
    parts = output[:-len(EOL)].split(EOL)
    for p in parts:
        assert b"\r" not in p and b"\n" not in p, "stray line end in %r" % p
    return [p.decode("latin-1") for p in parts]


class ScratchTestCase(unittest.TestCase):
    """A test with a fresh scratch directory as `self.dir`."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarvek-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_file(self, rel, data):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return p

    def read_file(self, rel):
        return read(self.path(rel))

    def small_disk(self, size):
        """A fresh tmpfs of `size` (as mount takes it: "256k"); the test skips
        where none can be mounted."""
        if WINDOWS:
            self.skipTest("mounts are made for the Linux build only")
        if not shutil.which("mount") or os.geteuid() != 0:
            self.skipTest("mounting needs root and mount(8)")
        disk = self.path("disk")
        os.mkdir(disk)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", disk],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + done.stdout.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        return disk


class SampleInstalledTestCase(ScratchTestCase):
    """The sample release in run/ (`self.run_dir`) and an installation of it
    in bbs/ made by install auto (`self.bbs`; `self.root` as the program
    spells it, with the separator at its end)."""

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        os.mkdir(self.run_dir)
        stage_sample_release(self.run_dir)
        self.bbs = self.path("bbs")
        self.root = native_path(self.bbs) + SEP
        done = run("install", ["auto", native_path(self.bbs)], cwd=self.run_dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class InstallationTestCase(ScratchTestCase):
    """`RELEASE` packed in run/ (the working directory of the program) and an
    installation directory bbs/ with its data/ folder, named `self.root` with
    the native separator at its end."""
    RELEASE = []

    def setUp(self):
        super().setUp()
        self.run_dir = self.path("run")
        pack(self, self.RELEASE, self.run_dir)
        self.bbs = self.path("bbs")
        os.makedirs(os.path.join(self.bbs, "data"))
        self.root = native_path(self.bbs) + SEP


class _RunsShown(unittest.TextTestResult):
    """Adds to each failure what the test's last runs wrote."""

    def startTest(self, test):
        RUNS.clear()
        super().startTest(test)

    def _exc_info_to_string(self, err, test):
        text = super()._exc_info_to_string(err, test)
        if not RUNS:
            return text
        shown = RUNS[-SHOWN_RUNS:]
        head = "The test's runs%s:\n" % (
            " (the last %d of %d)" % (len(shown), len(RUNS)) if len(shown) < len(RUNS) else "")
        return text + head + "\n".join(str(r) for r in shown) + "\n"


def main():
    unittest.main(argv=[sys.argv[0], "-v"],
                  testRunner=unittest.TextTestRunner(verbosity=2, resultclass=_RunsShown))
