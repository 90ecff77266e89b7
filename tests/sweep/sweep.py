#!/usr/bin/env python3
"""Kill and error sweep: runs `install` under strace once per system call of
a clean run, killing it at that call, and once per write-side call and error
(ENOSPC, EIO, EACCES), failing that call. After each point it checks:

- no torn file: every file holds byte for byte its old content (with its old
  permission bits) or its new content (with the new bits);
- a run that ended on its own left no temporary file;
- a failed run printed exactly what the mode prints for that failure, with
  its exit code (worked out from the clean run's trace: which file or step
  the call belongs to), and one reason on standard error for each failure
  it printed ("install: FILE: REASON"); a failure after a file took its
  name (the flush of the name) is no failure: the clean output, and one line
  on standard error naming the file; a killed run printed a prefix of the
  clean output;
- the same command run again (`auto` with `overwrite`) prints what it prints
  over a complete installation and leaves exactly the tree of a clean run,
  temporary files included (none).

A fresh `auto` (no root before) is built in a staging directory beside the
root and moved in at the end: after each point there is no root or a whole
one (a failed run leaves none, and no staging directory); the run again,
without `overwrite`, installs (or, over a whole one, says it exists) and
leaves nothing beside the root. A notice the run went past ("Unable to
update", "Unable to write") leaves that file, and the record, as the run
said.

Six runs: `auto` into a new directory, `auto ... overwrite` over an aged
installation, `replace` over it, `extract *` over aged files, `upgrade` of an
installation the operator changed to a second release, with its checksums
and without; then `auto`, `replace` and `extract *` again with a damaged
archive of each kind, and with the archive a pipe (the program's standard
input). Reads of the archive fail with EIO at every call too.

`upgrade` is checked against its own phases: a failure while it stages
leaves the tree exactly as it was (exit 1, or 2 before it starts); one while
its files take their names stops it part-way (exit 1); one of its record
leaves the files upgraded and the old record (exit 1). A staged file
(NAME.upgrading) a killed run leaves holds the whole new content; the run
again completes the upgrade (its output depends on what was done already).

On Windows (BUILD_DIR a Windows fault build, ZARVEK_CALL_FAULTS, run under
wine) the same runs and oracle go through the program's own table of Win32
calls instead of strace (win32_calls.py): every call ended in turn, every
write-side call failed with ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
ERROR_SHARING_VIOLATION and ERROR_WRITE_FAULT, reads of the archive with
ERROR_READ_FAULT, and each rename over a file refused for good; output in
CR LF and backslashes. Not there: the archive as a pipe (wine opens no pipe
by a name).

Usage: sweep.py [--stride N] BUILD_DIR [RUN...]   (Linux: the native build,
whose program is static: every call of the trace is the program's own;
needs strace. --stride N: every N-th point of a Windows run, the same ones
each time.) Exit code 0 when no point has a finding."""

import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402
import win32_calls  # noqa: E402

WRITE_SIDE = {"openat", "openat2", "open", "creat", "write", "pwrite64", "copy_file_range", "linkat", "link", "rename",
              "renameat", "renameat2", "mkdir", "mkdirat", "chmod", "fchmod", "fchmodat", "utimensat", "unlink",
              "unlinkat", "fsync", "fdatasync", "flock", "ftruncate", "faccessat", "faccessat2"}
ERRORS = ["ENOSPC", "EIO", "EACCES"]
READ_SIDE = {"read", "pread64"}  # failed with EIO where they read the archive
TMPDIR = os.environ.get("TMPDIR") or "/tmp"  # where a stream archive is copied
TEMP_PREFIX = ".zrvtmp-"
LABELS = ["Root files", "Data files", "Display files", "Menu files", "Script files", "Documentation"]
EXTRACT_FAILED = "Unable to extract file (disk full or access denied?)"
ENTRY_ERROR = ["ERROR", "", "Error occured extracting file. Disk full or access denied?", ""]
CONFIG_FILES = ["zarvek.dat", "mbases.dat", "fbases.dat"]
FAILURE_STARTS = ("Unable to ", "Path too long: ", "install_data.zrv is damaged: ")
NOTES = ["whatsnew.txt", "upgrade.txt"]
RECORD = "install.sum"  # the installation's record
UNDER_WAY = "upgrade.sum"  # the record an upgrade under way is to leave
STAGED = ".upgrading"  # a file upgrade has written beside its place
NEW_COPY = ".new"  # the release's copy beside a file the operator changed
UPGRADE_REFUSED = "Upgrade refused: nothing was changed"
UPGRADE_STOPPED = "Upgrade stopped part-way: run it again to complete it"
UPGRADE_UNRECORDED = "Upgrade stopped before its record: run it again to complete it"
POWER_CUT = "may not survive a power cut"
STAGING = re.compile(r"\.([^/]+)\.zvstage~\d+")  # a fresh tree's staging directory: ".NAME.zvstage~N"

# The calls of the C runtime before main (a static program).
STARTUP = {"execve", "brk", "arch_prctl", "set_tid_address", "set_robust_list", "rseq", "prlimit64", "readlink",
           "getrandom", "mprotect", "mmap", "uname"}

BUILD = ""
BASE = ""
WINDOWS = False  # the build is the Windows fault build, run under wine
STRIDE = 1  # every STRIDE-th point of the Windows runs


def sep_path(path):
    """A path of the tree as the program spells it."""
    return path.replace("/", "\\") if WINDOWS else path


def program(name):
    """The command that starts one of the build's programs."""
    return ["wine", os.path.join(BUILD, "bin", name + ".exe")] if WINDOWS else [os.path.join(BUILD, "bin", name)]


def host_path(path):
    """An absolute host path as the program spells it (wine's drive Z: is /)."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def base_name(path):
    """The last component of a path of either platform."""
    return os.path.basename(path.replace("\\", "/")) if WINDOWS else os.path.basename(path)


def is_temp_name(name):
    """A temporary file of a run; on Windows also the run's lock file, which
    the system deletes when the run's last handle closes, however it ends
    (a moment after a killed run is seen to end, under wine)."""
    return name.startswith(TEMP_PREFIX) or (WINDOWS and (re.fullmatch(r"~[0-9a-f]{4}", name) is not None
                                                         or name == win32_calls.LOCK))


def fit(path, width=62):
    return path.ljust(width) if len(path) <= width else ".." + path[-(width - 2):]


# ---------------------------------------------------------------- trees

def mode_of(path):
    """The permission bits; none on Windows, whose program does not set them
    (wine gives every file the same)."""
    return 0 if WINDOWS else os.lstat(path).st_mode & 0o7777


def snapshot(root):
    """{relative path: ('d', mode) or ('f', mode, bytes)} of a tree."""
    tree = {}
    if not os.path.isdir(root):
        return tree
    for here, dirs, files in os.walk(root):
        for name in dirs:
            p = os.path.join(here, name)
            tree[os.path.relpath(p, root)] = ("d", mode_of(p))
        for name in files:
            p = os.path.join(here, name)
            try:
                with open(p, "rb") as f:
                    tree[os.path.relpath(p, root)] = ("f", mode_of(p), f.read())
            except FileNotFoundError:
                # Windows: a killed run's temporary or lock file, which the
                # system deletes a moment after the run is seen to end.
                if not (WINDOWS and is_temp_name(name)):
                    raise
    return tree


def temp_files(tree):
    return sorted(p for p in tree if is_temp_name(os.path.basename(p)) or p.endswith(STAGED))


def record_fits(item, old, new):
    """Whether the record `item` is whole for a run that failed part-way:
    the new record's release, and each line the new record's or the old's
    (a file not written keeps its old line, or has none), each place once."""
    if item[0] != "f" or not new or item[1] != new[1] or not item[2].endswith(b"\n"):
        return False
    lines = item[2][:-1].split(b"\n")
    known = set(new[2].split(b"\n")) | (set(old[2].split(b"\n")) if old else set())
    places = [l.split(b" ", 2)[-1] for l in lines[1:]]
    return (lines[0] == new[2].split(b"\n")[0] and all(l in known for l in lines[1:])
            and len(set(places)) == len(places))


def torn(tree, old, new):
    """Files that are neither their old nor their new version. The
    configuration files hold the installation's own records until the update
    publishes the release's with this installation's paths: never the
    release's unconfigured ones."""
    found = []
    for path, item in sorted(tree.items()):
        if item[0] == "d" or is_temp_name(os.path.basename(path)):
            continue
        versions = [v for v in (old.get(path), new.get(path)) if v]
        if os.path.basename(path) == RECORD and record_fits(item, old.get(path), new.get(path)):
            continue
        # The record of an upgrade under way: the record it leaves, whole.
        if path == UNDER_WAY and item[0] == "f" and (item[2] == new.get(RECORD, (0, 0, b""))[2]
                                                     or (RECORD not in new and item[2].startswith(b"release "))):
            continue
        if path.endswith(STAGED):  # whole, whatever its bits: the new file, or the copy beside it
            place = path[:-len(STAGED)]
            if item[2] in [v[2] for v in (new.get(place), new.get(place + NEW_COPY)) if v]:
                continue
        # The default theme's theme.ini stays below text/ when its move fails.
        if path.endswith(os.path.join("text", "theme.ini")):
            versions.append(new.get(os.path.join(os.path.dirname(os.path.dirname(path)), "theme.ini")))
        if item not in versions:
            found.append(path)
    return found


def difference(tree, want):
    extra = sorted(set(tree) - set(want))
    missing = sorted(set(want) - set(tree))
    changed = sorted(p for p in set(tree) & set(want) if tree[p] != want[p])
    parts = []
    for label, paths in (("extra", extra), ("missing", missing), ("changed", changed)):
        if paths:
            parts.append("%s: %s" % (label, ", ".join(paths[:4])))
    return "; ".join(parts)


# ---------------------------------------------------------------- runs

class Scenario:
    """One command over one starting tree; `archive` is the name of the
    archive it reads (ARCHIVES), `pipe` whether it comes as a pipe."""

    def __init__(self, name, args, rerun_args, target, prepare, archive="whole", pipe=False):
        self.name, self.args, self.rerun_args, self.target = name, args, rerun_args, target
        self.prepare, self.archive, self.pipe = prepare, archive, pipe

    @property
    def mode(self):
        return "overwrite" if "overwrite" in self.args and self.args[0] == "auto" else self.args[0]


def age_file(path):
    """Makes an installed file an older version of itself: another content of
    the same kind (configuration records keep their size)."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    name = os.path.basename(path)
    sizes = {"zarvek.dat": 8192, "mbases.dat": 768, "fbases.dat": 640}
    if name in sizes:
        step = sizes[name]
        for at in range(0, len(data) - step + 1, step):
            data[at + 13 if name == "zarvek.dat" else at] ^= 0x5A
            if name != "zarvek.dat":  # its directories stay whole: replace reads them
                data[at + 17:at + 18] = b"\x03"  # an older, shorter path
    else:
        data = b"old " + bytes(data[:len(data) // 2])
    with open(path, "wb") as f:
        f.write(bytes(data))


def install_clean(work):
    """The sample release installed, then moved to work/inst: its directories
    are recorded absolute (replace and upgrade refuse relative ones) and
    short enough for their fields, each copy of the template holds the same
    bytes, and the runs over a copy take its directories below the
    directory named, one line on standard error saying so (moved_reasons)."""
    made = tempfile.mkdtemp(prefix="i-", dir=BASE)
    os.rmdir(made)  # auto makes its root
    subprocess.run(program("install") + ["auto", host_path(made)],
                   cwd=os.path.join(work, "run"), stdout=subprocess.DEVNULL, check=True)
    shutil.move(made, os.path.join(work, "inst"))


def moved_reasons(err):
    """The reasons on standard error, the line that names a copied
    installation's recorded system directory left out: no failure."""
    return [r for r in err.decode("latin-1").splitlines() if not r.endswith(" stands in its place")]


def prepare_aged_installation(work):
    install_clean(work)
    inst = os.path.join(work, "inst")
    for here, _, files in os.walk(inst):
        for name in files:
            if name != RECORD:  # the record of what the clean run wrote stays true to its text
                age_file(os.path.join(here, name))
    os.chmod(os.path.join(inst, "zvd.exe"), 0o755)
    os.chmod(os.path.join(inst, "data", "prompts.dat"), 0o640)
    os.chmod(os.path.join(inst, "docs", "whatsnew.txt"), 0o600)


def prepare_aged_files(work):
    dest = os.path.join(work, "dest")
    os.mkdir(dest)
    subprocess.run(program("install") + ["extract", "*", "../dest"],
                   cwd=os.path.join(work, "run"), stdout=subprocess.DEVNULL, check=True)
    for i, name in enumerate(sorted(os.listdir(dest))):
        if i % 2:
            os.remove(os.path.join(dest, name))
        else:
            age_file(os.path.join(dest, name))
    os.chmod(os.path.join(dest, "zvd.exe"), 0o755)


# The second release of `upgrade`, made from the sample's tree: a program, a
# display file and a menu changed, a display file added, a script gone.
UPGRADE_VERSION = "1.99 B01"
UPGRADE_CHANGES = {"ROOT/zvd.exe": b"zvd of the next release\r\n", "TEXT/prelogon.ans": b"next release\r\n",
                   "MENUS/main.mnu": b"[N]\nText=News\nCommand=menu news\n", "TEXT/newuser.ans": b"Welcome!\r\n"}
UPGRADE_GONE = "SCRIPT/bulletin.zs"
# The operator's own changes: the menu the release changes too, a display file
# it does not.
OPERATOR_CHANGES = {"themes/default/menus/main.mnu": b"[S]\nText=Our own\nCommand=script ours\n",
                    "themes/default/text/logoff.asc": b"Bye from us\r\n"}


def pack_next_release(version):
    """The archive bytes of the second release, with its checksums of
    `version`, or without (None)."""
    tree = os.path.join(BASE, "next-release")
    shutil.copytree(os.path.join(BUILD, "release-tree"), tree)
    for rel, data in UPGRADE_CHANGES.items():
        with open(os.path.join(tree, rel), "ab") as f:
            f.write(data)
    os.remove(os.path.join(tree, UPGRADE_GONE))
    archive = os.path.join(BASE, "next.zrv")
    subprocess.run(program("zrvpack") + ["create", "--version", version or "1", archive, tree],
                   stdout=subprocess.DEVNULL, check=True)
    shutil.rmtree(tree)
    with open(archive, "rb") as f:
        data = f.read()
    # An older packer's release: its checksums (group SUMS) taken out.
    return data if version else harness.without_sums(data)


def changed_installation(changes, docs_removed):
    """Prepares an installation of the sample release with the operator's
    `changes` appended, zvd.exe's bits 755 and, if `docs_removed`, the
    documentation directory removed (the upgrade makes it again)."""
    def prepare(work):
        install_clean(work)
        inst = os.path.join(work, "inst")
        for rel, data in changes.items():
            with open(os.path.join(inst, rel), "ab") as f:
                f.write(data)
        os.chmod(os.path.join(inst, "zvd.exe"), 0o755)
        if docs_removed:
            shutil.rmtree(os.path.join(inst, "docs"))
    prepare.changes = changes
    prepare.docs_removed = docs_removed
    return prepare


# Paths relative to the working directory, so that every copy of a starting
# tree holds the same bytes (the configuration files record the paths).
def runs(suffix, archive, pipe):
    """auto, replace and extract over `archive`."""
    return [
        Scenario("auto" + suffix, ["auto", "../inst"], ["auto", "../inst"], "inst", None, archive, pipe),
        Scenario("replace" + suffix, ["replace", "../inst"], ["replace", "../inst"], "inst",
                 prepare_aged_installation, archive, pipe),
        Scenario("extract" + suffix, ["extract", "*", "../dest"], ["extract", "*", "../dest"], "dest",
                 prepare_aged_files, archive, pipe),
    ]


DAMAGE = ["signature", "negative-size", "name-length", "group-length", "cut"]
SCENARIOS = ([
    Scenario("auto", ["auto", "../inst"], ["auto", "../inst"], "inst", None),
    Scenario("overwrite", ["auto", "../inst", "overwrite"], ["auto", "../inst", "overwrite"], "inst",
             prepare_aged_installation),
    Scenario("replace", ["replace", "../inst"], ["replace", "../inst"], "inst", prepare_aged_installation),
    Scenario("extract", ["extract", "*", "../dest"], ["extract", "*", "../dest"], "dest", prepare_aged_files),
    Scenario("upgrade", ["upgrade", "../inst"], ["upgrade", "../inst"], "inst",
             changed_installation(OPERATOR_CHANGES, True), "next"),
    # A release without checksums: each installed file's data is staged to
    # be hashed, and the record goes. With no record to tell the operator's
    # changes, one to a file the release did not change would get a .new
    # copy on the next run: only the menu is changed here.
    Scenario("upgrade-unsummed", ["upgrade", "../inst"], ["upgrade", "../inst"], "inst",
             changed_installation({p: d for p, d in OPERATOR_CHANGES.items() if p.endswith("main.mnu")}, False),
             "next-unsummed"),
] + [s for damage in DAMAGE for s in runs("-" + damage, damage, False)]
  + runs("-pipe", "whole", True))

ARCHIVES = {}  # name: the archive's bytes


def make_archives(whole):
    """The sample archive, and one damaged copy of each kind: its fifth
    header damaged, or cut inside the data of its thirteenth entry; the
    second release."""
    pos, at = 11, []
    while pos + 98 <= len(whole):
        at.append((pos, int.from_bytes(whole[pos + 86:pos + 90], "little", signed=True)))
        pos += 98 + at[-1][1]
    fifth = at[4][0]

    def poked(offset, data):
        return whole[:offset] + data + whole[offset + len(data):]

    ARCHIVES.update({
        "whole": whole,
        "signature": poked(fifth + 1, b"X"),
        "negative-size": poked(fifth + 86, b"\xff\xff\xff\xff"),
        "name-length": poked(fifth + 5, b"\x51"),
        "group-length": poked(fifth + 91, b"\x07"),
        "cut": whole[:at[12][0] + 98 + at[12][1] // 2],
        "next": pack_next_release(UPGRADE_VERSION),
        "next-unsummed": pack_next_release(None),
    })


def make_template(scenario):
    work = os.path.join(BASE, "template-" + scenario.name)
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    for name in ["install_data.zrv"] + NOTES:
        shutil.copy2(os.path.join(BUILD, "release", name), run_dir)
    if scenario.prepare:
        scenario.prepare(work)
    archive = os.path.join(run_dir, "install_data.zrv")
    os.remove(archive)
    if scenario.pipe:
        os.symlink("/proc/self/fd/0", archive)  # the archive comes on standard input
    else:
        with open(archive, "wb") as f:
            f.write(ARCHIVES[scenario.archive])
    return work


def command(args):
    return program("install") + args


def wine_failed(code, err):
    """Whether wine itself failed to start or carry a run (its own error, or
    a signal): the program's doing is unknown, so the run does not count."""
    return WINDOWS and (code < 0 or b"wine client error" in err)


def run_point(argv, work, inject, stdin, root, template):
    """The run of a point. Under wine, a run that wine failed is made again
    from a fresh copy of the tree, and a killed run's lock file is waited
    for: the wine server closes a killed process's handles, and so deletes
    its lock file, a moment after the process is seen to end."""
    for attempt in range(3):
        code, out, err = run(argv, work, inject, stdin=stdin)
        if not wine_failed(code, err):
            break
        shutil.rmtree(work)
        shutil.copytree(template, work, symlinks=True)
    if WINDOWS and code == win32_calls.ENDED:
        lock = os.path.join(root, win32_calls.LOCK)
        for _ in range(250):
            if not os.path.exists(lock):
                break
            time.sleep(0.02)
    return code, out, err


def rerun(scenario, work):
    """The same command again over a point's tree; a run that wine failed
    to start changed nothing, and is made again."""
    for attempt in range(3):
        code, out, err = run(command(scenario.rerun_args), work, None, "out2", stdin_of(scenario))
        if not (WINDOWS and b"wine client error" in err):
            break
    return code, out, err


def stdin_of(scenario):
    """What the scenario's runs get on standard input: the archive of a pipe."""
    return ARCHIVES[scenario.archive] if scenario.pipe else None


def run(argv, work, inject=None, stdout_name="out", stdin=None, trace=None):
    """Runs in work/run; returns (exit code or -signal, stdout bytes, stderr
    bytes). `inject`: strace's arguments, or on Windows the faults of the
    fault build; `trace`: where the Windows build writes its trace."""
    out_path = os.path.join(work, stdout_name)
    env = dict(os.environ)
    env.pop("ZARVEK_CALL_FAULTS", None)
    env.pop("ZARVEK_CALL_TRACE", None)
    prefix = []
    if WINDOWS:
        if inject:
            env["ZARVEK_CALL_FAULTS"] = inject
        if trace:
            env["ZARVEK_CALL_TRACE"] = trace
    elif inject:
        prefix = ["strace", "-f", "-qq", "-o", "/dev/null"] + inject + ["--"]
    with open(out_path, "wb") as out:
        done = subprocess.run(prefix + argv, cwd=os.path.join(work, "run"), stdout=out,
                              stderr=subprocess.PIPE, timeout=60, env=env,
                              input=stdin if stdin is not None else b"")
    with open(out_path, "rb") as f:
        return done.returncode, f.read(), done.stderr


# ---------------------------------------------------------------- the clean run's trace

LINE = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
# The calls that name a file by a name in a directory's descriptor, and
# such a descriptor and name as strace -yy shows them.
AT_CALLS = {"openat", "openat2", "linkat", "renameat", "renameat2", "unlinkat", "mkdirat", "newfstatat",
            "faccessat", "faccessat2", "fchmodat", "fchownat", "utimensat"}
AT_NAME = re.compile(r'(\d+)<([^>]*)>, "((?:[^"\\]|\\.)*)"')
# What a call does, whichever form of it the program uses.
SAME_AS = {"renameat": "rename", "renameat2": "rename", "mkdirat": "mkdir", "openat2": "openat", "fchmod": "chmod",
           "fchown": "chown"}
# The calls that change a file by its descriptor, whose path strace -yy shows.
BY_DESCRIPTOR = {"fchmod", "fchown"}
DESCRIPTOR = re.compile(r"^\d+<([^>]*)>")


def call_strings(name, args, run_dir):
    """The paths and other strings of a logged call; a name in a
    directory's descriptor is given as the path relative to run_dir, as
    the program spells its paths."""
    if name in BY_DESCRIPTOR:
        fd = DESCRIPTOR.match(args)
        return [os.path.relpath(fd.group(1), run_dir)] if fd else []
    if name not in AT_CALLS:
        return STRING.findall(args)

    def joined(m):
        path = m.group(2) if m.group(3) == "" else os.path.join(m.group(2), m.group(3))
        return '"%s"' % os.path.relpath(path, run_dir)
    return STRING.findall(AT_NAME.sub(joined, args))


def what_call(name, args):
    """The call's kind for the steps: unlinkat removing a directory is rmdir."""
    if name == "unlinkat":
        return "rmdir" if "AT_REMOVEDIR" in args else "unlink"
    return SAME_AS.get(name, name)


def passed_through(name, args):
    """A directory opened below another only to name files in (O_PATH): its
    step is the step of the call that uses it."""
    return name in ("openat", "openat2") and "O_PATH" in args and not args.startswith("AT_FDCWD")


def looked_at(name, args):
    """A file or directory opened by its path only to be looked at or named
    from (O_PATH: a directory the operator named; the owners' opens are
    OwnerSteps'): failed only by a kill, as a look at a name is."""
    return name in ("openat", "openat2") and "O_PATH" in args and args.startswith("AT_FDCWD")


class Step:
    """What one system call of the clean run is part of."""

    def __init__(self, kind, detail=None, order=0):
        self.kind, self.detail, self.order = kind, detail, order


class LockSteps:
    """The calls that take the run's lock, before anything else: the open of
    the directory (O_DIRECTORY, without the O_NONBLOCK of a listing) and its
    flock."""

    def __init__(self):
        self.fd, self.taken = None, False

    def step(self, name, args, result):
        """Whether the call is one of the lock's."""
        if self.taken:
            return False
        if self.fd is None and name == "openat" and "O_DIRECTORY" in args and "O_NONBLOCK" not in args:
            self.fd = result
            return True
        if self.fd is not None and name == "flock" and args.startswith(self.fd + "<"):
            self.taken = True
            return True
        return False


class OwnerSteps:
    """The calls that read whose installation it is, run as root: after the
    first geteuid, each place opened with O_PATH, its fstat and its close. A
    place whose owner cannot be read has none: its failure changes nothing
    the run prints or writes (the file's own later use reports its own)."""

    def __init__(self):
        self.active, self.done, self.fd = False, False, None

    def step(self, name, args, result):
        """Whether the call is one of the owner probes'."""
        if self.done:
            return False
        if not self.active:
            self.active = name == "geteuid"
            return False
        if name == "openat" and "O_PATH" in args:
            self.fd = result
            return True
        if name in ("newfstatat", "close") and self.fd and args.startswith(self.fd + "<"):
            return True
        self.done = True
        return False


class UpgradeSteps:
    """The step of each call of a clean `upgrade`, by its phases: staging
    and checking the places (a failure refuses; removing a stopped run's
    leftovers fails harmlessly), publishing the record under way (a failure
    refuses), publishing the staged files, flushing their directories and
    listing the obsolete ones, publishing the record, flushing its name,
    removing the record under way, the output."""

    def __init__(self):
        self.phase, self.fd, self.archive_fd, self.dir, self.record = "stage", None, None, None, None
        self.waiting = []  # the steps of the next staged file's publishing, named by its rename

    def publish_step(self, name, strings):
        step = Step("publish")
        self.waiting.append(step)
        if name == "rename" and strings[0].endswith(STAGED):
            for each in self.waiting:
                each.detail = strings[1]
            self.waiting = []
        return step

    def step(self, name, args, result, strings):
        path = strings[0] if strings else ""
        if name == "write" and args.startswith("1<"):
            return Step("stdout")
        if name == "write" and args.startswith("2<"):
            return Step("stderr")
        if self.phase == "stage":
            if name == "close" and self.archive_fd and args.startswith(self.archive_fd + "<"):
                self.phase = "check"  # the release is read: every place is checked
            if name == "openat" and path.endswith("install_data.zrv"):
                self.archive_fd = result
            if name in READ_SIDE and self.archive_fd and args.startswith(self.archive_fd + "<"):
                return Step("archive-read")
            if name == "unlink" or (name == "openat" and "O_DIRECTORY" in args):
                return Step("stage-tidy")
            return Step("stage")
        if self.phase == "check":
            if name == "openat" and "O_TMPFILE" in args:
                self.phase = "under-way"  # the record under way, before any file takes its name
            else:
                return Step("stage")
        if self.phase == "under-way":
            if name == "openat" and "O_DIRECTORY" in args:
                self.dir = result
            elif name == "close" and self.dir and args.startswith(self.dir + "<"):
                self.phase = "publish"  # its name is on the disk
            return Step("under-way", "../inst/" + UNDER_WAY)
        if self.phase == "publish":
            if name == "openat" and "O_DIRECTORY" in args:
                self.phase = "flush"
            else:
                return self.publish_step(name, strings)
        if self.phase == "flush":
            if name == "openat" and "O_TMPFILE" in args:
                self.phase, self.fd = "record", result
            elif name == "unlink" and os.path.basename(path) == RECORD:  # a release without checksums
                self.phase = "end"
                return Step("record", path)
            elif name == "openat" and "O_DIRECTORY" not in args:
                return Step("obsolete", path)
            else:
                self.dir = path if name == "openat" else self.dir
                return Step("flush", self.dir)
        if self.phase == "record":
            if name in ("rename", "linkat") and os.path.basename(strings[-1]) == RECORD and result == "0":
                self.phase, self.record = "record-flush", strings[-1]
            return Step("record", self.record)
        if self.phase == "record-flush" and name == "close" and args.startswith(self.fd + "<"):
            self.phase = "end"
        if self.phase == "end" and name == "unlink" and os.path.basename(path) == UNDER_WAY:
            return Step("under-way-remove", path)
        return Step(self.phase, self.record)


def trace_windows(scenario, work):
    """The counts, steps and renames tried again of the Windows build's clean run."""
    log = os.path.join(work, "trace")
    run(command(scenario.args), work, None, "out-traced", stdin_of(scenario), trace=log)
    with open(log, encoding="latin-1") as f:
        # A path in a fresh tree's staging directory is told as the one it is to be.
        lines = re.sub(r"\.([^/\\\"]+)\.zvstage~\d+", r"\1", f.read()).splitlines()
    if scenario.mode == "upgrade":
        return win32_calls.classify_upgrade(lines, Step, RECORD)
    counts, steps, retried = win32_calls.classify(lines, Step, RECORD, CONFIG_FILES, NOTES)
    if scenario.mode == "auto":  # no root to lock: the lock is the staging directory's, made with it
        for key, step in steps.items():
            if step.kind in ("lock", "lock-held"):
                steps[key] = Step("mkdir", "../inst/")
    return counts, steps, retried


class FreshSteps:
    """The calls of a fresh `auto` on its staging directory, each by its one
    name in the directory that holds it: its making and its lock are the
    root's creation ("Unable to create"), its mode and its move the move of
    the whole ("Unable to create" at the end); the flush of its file system
    and, after the move, of the directory that holds the root are flushes of
    the root. Its own opens: the lock's first, then the mode's and the
    flush's, which refuse a link at the name (O_NOFOLLOW); a listing of it
    is none of these."""

    def __init__(self):
        self.opens, self.fds, self.moved, self.locked = 0, {}, False, False

    def step(self, name, args, result, raw):
        tops = [s for s in raw if STAGING.fullmatch(os.path.basename(s.rstrip("/")))]
        of_fd = next((fd for fd in self.fds if args.startswith(fd + "<")), None)
        if name == "rename" and tops:
            self.moved = True
            return Step("move", "../inst/")
        if self.moved and name == "openat" and "O_DIRECTORY" in args:
            self.fds[result] = "flush"
            return Step("flush", "../inst/")
        if of_fd:
            kind = self.fds.pop(of_fd) if name == "close" else self.fds[of_fd]
            return Step(kind, "../inst/")
        # A file of the root's published there.
        if not tops or self.moved or "O_TMPFILE" in args:
            return None
        if name == "openat" and not self.locked:
            self.locked = True
            self.fds[result] = "mkdir"
            return Step("mkdir", "../inst/")
        if name == "openat" and "O_NOFOLLOW" in args:
            self.opens += 1
            self.fds[result] = "move" if self.opens == 1 else "flush"
            return Step(self.fds[result], "../inst/")
        if name == "openat":  # the directory listed
            return None
        return Step("move" if name == "chmod" else "mkdir", "../inst/")


def trace(scenario, work):
    """Counts of each system call of a clean run, and for each call (name,
    n-th) the step it belongs to."""
    log = os.path.join(work, "trace")
    argv = command(scenario.args)
    subprocess.run(["strace", "-f", "-qq", "-yy", "-s", "512", "-o", log, "--"] + argv,
                   cwd=os.path.join(work, "run"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   input=stdin_of(scenario) or b"")
    counts, steps = {}, {}
    unlinks_before = {}  # rename n: the unlink calls before it
    archive_opens, archive_fd, entries = 0, None, 0
    scratch_fd = None  # the copy of a stream archive
    lock = LockSteps()
    owner = OwnerSteps()
    publish = None  # (fd, step) of the file being published
    started = False
    with open(log, encoding="latin-1") as f:
        lines = f.read().splitlines()
    upgrade = UpgradeSteps() if scenario.mode == "upgrade" else None
    fresh = FreshSteps() if scenario.mode == "auto" else None
    if fresh:
        lock.taken = True  # no root: nothing to lock
    run_dir = os.path.join(work, "run")
    pending = {}  # a passed-through directory's descriptor: the keys of its opens
    held = {}  # a passed-through open not closed (yet): a base held for the run
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        real, args, result = m.group(1), m.group(2), m.group(3)
        counts[real] = counts.get(real, 0) + 1
        key = (real, counts[real])
        if real in ("rename", "renameat", "renameat2"):
            unlinks_before[key] = counts.get("unlink" if real == "rename" else "unlinkat", 0)
        name = what_call(real, args)
        raw = call_strings(real, args, run_dir)
        # A path in the staging directory is told as the one it is to be.
        strings = [STAGING.sub(r"\1", s) for s in raw]
        path = strings[0] if strings else ""
        # Failed as no other look is: a place whose owner cannot be read has none.
        if owner.step(name, args, result):
            steps[key] = Step("owner")
            continue
        if looked_at(real, args):
            steps[key] = Step("lookup")
            continue
        if real == "close":
            held.pop(args.split("<", 1)[0], None)
        if passed_through(real, args):
            if result.isdigit():
                pending.setdefault(result, []).append(key)
                if not any(STAGING.search(r) for r in raw):  # a fresh tree's directories are its files'
                    held[result] = key
            else:  # a look at what is not there (an owner, a level of a tree to make)
                steps[key] = Step("lookup")
            continue
        # The call that names a file in a passed-through directory gives
        # that directory's open its step.
        users = [fd for fd in pending if re.search(r"\b%s<" % fd, args)]
        if name not in STARTUP:
            started = True  # main has begun: what came before is the C runtime's
        if not started:
            steps[key] = Step("startup")
            continue
        if lock.step(name, args, result):
            steps[key] = Step("stage" if upgrade else "lock")
            continue
        if upgrade:
            steps[key] = upgrade.step(name, args, result, strings)
            adopt(steps, key, real, users, pending)
            continue
        staging = fresh.step(name, args, result, raw) if fresh else None
        if staging:
            steps[key] = staging
            adopt(steps, key, real, users, pending)
            continue
        if publish is not None:
            fd, step = publish
            steps[key] = step
            if name == "linkat" and len(strings) >= 2 and TEMP_PREFIX not in strings[1]:
                step.detail = strings[1]
            if name == "rename" and len(strings) >= 2:
                step.detail = strings[1]
                # What follows flushes the new name: the file is in place.
                publish = (fd, Step("flush", strings[1], step.order))
            if name == "close" and args.startswith(fd + "<"):
                publish = None
            adopt(steps, key, real, users, pending)
            continue
        if name == "openat" and "O_TMPFILE" in args and path.rstrip("/") == TMPDIR.rstrip("/"):
            scratch_fd = result
            steps[key] = Step("archive", None, archive_opens)
        elif name == "write" and scratch_fd and args.startswith(scratch_fd + "<"):
            steps[key] = Step("archive", None, archive_opens)
        elif name in READ_SIDE and archive_fd and args.startswith(archive_fd + "<"):
            steps[key] = Step("archive-read")
        elif name == "openat" and ("O_TMPFILE" in args or "O_EXCL" in args):
            # Made at its name (in a fresh tree's staging directory), or
            # named by its link later.
            step = Step("publish", path if "O_EXCL" in args else None, entries if archive_fd else -1)
            if archive_fd:
                entries += 1
            publish = (result, step)
            steps[key] = step
        elif name == "openat" and path.endswith("install_data.zrv"):
            archive_opens += 1
            archive_fd = result
            steps[key] = Step("archive", None, archive_opens)
        elif name == "close" and archive_fd and args.startswith(archive_fd + "<"):
            # A stream's copy is the archive from now on.
            archive_fd = scratch_fd if scratch_fd and archive_fd != scratch_fd else None
            steps[key] = Step("other")
        elif name == "openat" and os.path.basename(path) == RECORD:
            steps[key] = Step("record-read", path)
        elif name in ("unlink", "unlinkat") and os.path.basename(path) in (RECORD, UNDER_WAY):
            steps[key] = Step("record-drop", path)
        elif name == "openat" and os.path.basename(path) in CONFIG_FILES and "O_PATH" not in args:
            steps[key] = Step("config-read", path)
        elif name == "openat" and path in NOTES:
            steps[key] = Step("note-read", path)
        elif name == "mkdir":
            steps[key] = Step("mkdir", path)
        elif name in ("rename", "chmod") and path.endswith("theme.ini"):
            steps[key] = Step("theme")
        elif name == "write" and args.startswith("1<"):
            steps[key] = Step("stdout")
        elif name == "write" and args.startswith("2<"):
            steps[key] = Step("stderr")
        else:
            steps[key] = Step("other")
        adopt(steps, key, real, users, pending)
    for keys in pending.values():  # opened and never used
        for k in keys:
            steps[k] = Step("other")
    # A directory made a base below another and held to the end: where its
    # open fails, what is below it is reached beneath the base above.
    for k in held.values():
        steps[k] = Step("other")
    return counts, steps, unlinks_before


def adopt(steps, key, name, users, pending):
    """The opens of the passed-through directories the call `name` at `key`
    used take its step; those of a call that only looks (a stat) are
    lookups, failed only by a kill, as the look itself is."""
    for fd in users:
        for k in pending.pop(fd):
            steps[k] = steps[key] if name in WRITE_SIDE else Step("lookup")


def tree_dirs(root):
    """The fifteen directories of an installation, in creation order."""
    rel = ["", "data/", "logs/", "msgs/", "semaphore/", "themes/", "themes/default/scripts/",
           "themes/default/text/", "themes/default/menus/", "localqwk/", "docs/", "files/uploads/",
           "echomail/in/", "echomail/out/primary/", "echomail/in/unsecure/"]
    return [root + sep_path("/" + r) for r in rel]


def expected(scenario, step, clean):
    """(exit code, output lines) of a run whose call in `step` failed, or
    None when the call's failure may go either way (it is only checked for
    torn files and the rerun)."""
    code, lines = clean
    kind = step.kind
    root = "../inst"
    if kind in ("other", "owner", "theme", "note-read", "flush"):
        return clean
    if kind in ("startup", "stderr"):  # a reason lost on standard error is not told
        return None
    if kind == "stdout":
        return "stdout"
    # The record is published after every file it names: its failure is
    # told just before the closing lines.
    if kind == "publish" and step.detail and base_name(step.detail) == RECORD:
        return code, lines[:-2] + ["Unable to write: " + step.detail] + lines[-2:]
    # The lock is taken before anything is read or changed; extract locks
    # its destination.
    # (Windows: a sharing violation at the lock file is another run's lock;
    # replace names the installation as it found it.)
    if kind in ("lock", "lock-held"):
        dest = ("../dest" if scenario.mode == "extract" else root) + sep_path("/")
        if scenario.mode == "replace":
            dest = sep_path(dest)
        said = "another install run is working on " if kind == "lock-held" else "Unable to lock: "
        return (1 if scenario.mode in ("auto", "overwrite") else 0,
                lines[:2 if scenario.mode == "extract" else 3] + [said + dest])
    if kind == "move":  # a fresh tree moved in last, after the update
        return 1, lines[:-2] + ["Unable to create: " + step.detail]
    if scenario.mode in ("auto", "overwrite"):
        # The records there (the installation's, an upgrade's under way) go before the first file.
        if kind == "record-drop":
            return 1, lines[:5] + ["Unable to remove: " + step.detail]
        if kind == "mkdir":
            level = step.detail.rstrip("/\\") + sep_path("/")
            entry = next(d for d in tree_dirs(root) if d.startswith(level))
            return 1, lines[:5] + ["Unable to create: " + entry]
        # The archive is opened and checked once, before the tree.
        if kind == "archive":
            return 1, lines[:5] + ["Unable to find install_data.zrv"]
        if kind == "archive-read":
            return 1, lines[:5] + ["Unable to read install_data.zrv"]
        # An entry's file; the notes and configuration files published
        # after the groups are told by name, whatever the archive's state.
        if kind == "publish" and step.order >= 0 and base_name(step.detail) not in NOTES + CONFIG_FILES:
            group = group_of(step.detail, root)
            at = lines.index("Extracting: " + LABELS[group])
            return 1, lines[:at + 1] + [EXTRACT_FAILED]
        if base_name(step.detail) in CONFIG_FILES:
            at = lines.index("Updating data files...")
            return code, lines[:at + 1] + ["Unable to update: " + step.detail] + lines[at + 1:]
        return clean  # a release note: not reported
    # replace and extract
    if kind == "record-read":  # replace reads the record before the archive
        return 0, lines[:3] + ["Unable to read: " + step.detail]
    if kind == "archive":
        return 0, (lines[:3] if scenario.mode == "replace" else []) + ["Unable to open install_data.zrv"]
    if kind == "archive-read":
        # extract reads headers as its walk goes: where it stops depends on
        # the read; replace checks first.
        if scenario.mode == "extract":
            return None
        return 0, lines[:3] + ["Unable to read install_data.zrv", "", "Operations complete"]
    if kind == "config-read":  # replace: no data directory, prompts.dat goes to the working directory
        prefix = "Replacing: "
        out = []
        for l in lines:
            if l.startswith(prefix) and "prompts.dat" in l:
                l = prefix + fit("prompts.dat") + "OK"
            out.append(l)
        return 0, out
    if kind == "publish":
        prefix = "Replacing: " if scenario.mode == "replace" else "Extracting: "
        rows = [i for i, l in enumerate(lines) if l.startswith(prefix)]
        row = rows[step.order]
        return 0, lines[:row] + [lines[row][:-2] + ENTRY_ERROR[0]] + ENTRY_ERROR[1:] + lines[row + 1:]
    return clean


def group_of(target, root):
    rel = os.path.relpath(os.path.dirname(target.replace("\\", "/")), root)
    return {".": 0, "data": 1, "themes/default/text": 2, "themes/default/menus": 3,
            "themes/default/scripts": 4, "docs": 5}[rel]


def first_difference(got, want):
    for i, (g, w) in enumerate(zip(got + [None] * len(want), want + [None] * len(got))):
        if g != w:
            return "line %d: %r, want %r" % (i + 1, g, w)
    return "same lines"


def lines_of(data):
    """The lines of an output; on Windows each ends in CR LF (a bare LF stays
    in its line, and so differs)."""
    text = data.decode("latin-1")
    end = "\r\n" if WINDOWS else "\n"
    return text[:-len(end)].split(end) if text else []


# The outcomes an upgrade may have when the call of a step fails.
# A read of the archive may fail where the reader reads ahead and then
# reads again what it needs.
# A place whose owner cannot be read has none: the upgrade goes on.
UPGRADE_OUTCOMES = {"stage": {"refused"}, "owner": {"done"}, "archive-read": {"refused", "done"}, "stage-tidy": {"done"},
                    "publish": {"stopped"}, "flush": {"done"}, "obsolete": {"done"},
                    "record": {"unrecorded"}, "record-flush": {"done"}, "end": {"done"},
                    "under-way": {"refused"}, "under-way-remove": {"done"},
                    # Windows: a directory flushed where the system allows it; a rename tried again.
                    "dir-flush": {"done"}, "other": {"done"}}


def upgrade_outcome(step, code, lines, tree, ref):
    """What an upgrade whose call in `step` failed did, by its output and
    tree: done (the clean run's), refused (nothing changed), stopped
    part-way at the step's file, or stopped before its record."""
    clean = lines_of(ref["out"])
    if step.kind == "under-way-remove":  # left, it holds what the record holds
        tree = {p: item for p, item in tree.items() if p != UNDER_WAY}
    if code == 0 and lines == clean and tree == ref["new"]:
        return "done"
    if code == 1 and lines[:-2] == clean[:len(lines) - 2] and lines[-2:] == ["Unable to upgrade %s" % step.detail,
                                                                              UPGRADE_STOPPED]:
        return "stopped"
    if code == 1 and lines == clean[:-2] + ["Unable to write: " + sep_path("../inst/" + RECORD), UPGRADE_UNRECORDED]:
        return "unrecorded"
    # 1: refused after the header named both releases; 2: it could not start
    # (the first lines of the header, a blank line, the failure).
    header, refusal = (clean[:5], [UPGRADE_REFUSED]) if code == 1 else (clean[:3], [])
    if code in (1, 2) and len(lines) == len(header) + 1 + len(refusal) and lines[:len(header)] == header \
            and lines[len(header) + 1:] == refusal:
        return "refused" if tree == ref["old"] else "refused, but the tree changed: " + difference(tree, ref["old"])
    return "exit %d, %s" % (code, first_difference(lines, clean))


def upgrade_findings(step, code, out, err, tree, ref):
    """Findings of an upgrade run that ended on its own."""
    reasons = moved_reasons(err)
    if step.kind == "stdout":
        if code != 1 or not reasons or not reasons[-1].startswith("install: write error: ") or tree != ref["new"]:
            return ["standard output failed: exit %d, stderr %r" % (code, err)]
        return []
    if step.kind in ("startup", "stderr"):  # a reason lost on standard error is not told
        return []
    findings = []
    lines = lines_of(out)
    outcome = upgrade_outcome(step, code, lines, tree, ref)
    if outcome not in UPGRADE_OUTCOMES[step.kind]:
        findings.append("%s failed: %s, want %s" % (step.kind, outcome, "/".join(sorted(UPGRADE_OUTCOMES[step.kind]))))
    # A failed flush of a name is no failure: one line says so.
    said = [r for r in reasons if POWER_CUT in r]
    if step.kind in ("flush", "record-flush") and (len(said) != 1 or step.detail not in said[0]):
        findings.append("no line says that %s may not survive a power cut" % step.detail)
    # A record under way that cannot be removed is told and stays: it holds the record.
    if step.kind == "under-way-remove":
        said += [r for r in reasons if r.startswith("install: " + step.detail + ": ")][:1]
    reasons = [r for r in reasons if r not in said]
    failures = [l for l in lines if l.startswith(FAILURE_STARTS + ("No installation to upgrade",))]
    if len(reasons) != len(failures) or not all(r.startswith("install: ") for r in reasons):
        findings.append("reasons on standard error %r for the failures %r" % (reasons, failures))
    return findings


def noticed(scenario, step, clean):
    """The files a fresh run went past, which the run again over its whole
    root leaves as they are: those a notice names ("Unable to update",
    "Unable to write"), with the record that then differs, and a release
    note or theme.ini the run does not report; none when the point's
    outcome holds no such file."""
    if step.kind == "theme":
        return {"themes/default/text/theme.ini", "themes/default/theme.ini", RECORD}
    detail = (step.detail or "").replace("\\", "/")
    if step.kind in ("publish", "note-read") and os.path.basename(detail) in NOTES:
        return {"docs/" + os.path.basename(detail)}
    want = expected(scenario, step, clean)
    if not isinstance(want, tuple) or want[0] != 0 or want == clean:
        return None
    named = [l.split(": ", 1)[1].replace("\\", "/") for l in want[1]
             if l.startswith(("Unable to update: ", "Unable to write: "))]
    return {os.path.relpath(n, "../inst") for n in named} | {RECORD} if named else None


def fresh_findings(step, code, tree, new, beside):
    """A fresh run that ended on its own: a whole root, or none and nothing beside it."""
    findings = []
    if beside:
        findings.append("left beside the root: %s" % beside)
    if code != 0 and tree and step.kind != "stdout":  # a lost line is told after the move
        findings.append("a failed fresh install left its root: %s" % ", ".join(sorted(tree)[:4]))
    return findings


# ---------------------------------------------------------------- one point

def check_point(job):
    """Runs one point; returns a list of findings (texts)."""
    scenario_name, point, inject, step_kind, step_detail, step_order = job
    scenario = next(s for s in SCENARIOS if s.name == scenario_name)
    ref = REFERENCE[scenario_name]
    work = tempfile.mkdtemp(prefix="p-", dir=BASE)
    try:
        shutil.copytree(ref["template"], work, dirs_exist_ok=True, symlinks=True)
        target_root = os.path.join(work, scenario.target)
        code, out, err = run_point(command(scenario.args), work, inject, stdin_of(scenario), target_root,
                                   ref["template"])
        tree = snapshot(target_root)
        findings = []
        killed = code == -9 or code == win32_calls.ENDED
        old, new = ref["old"], ref["new"]
        bad = torn(tree, old, new)
        if bad:
            findings.append("torn: " + ", ".join(bad[:4]))
        step = Step(step_kind, step_detail, step_order)
        if step.kind == "publish" and step.detail is None:
            step.kind = "other"
        double = False
        if killed:
            if not ref["out"].startswith(out):
                findings.append("output of the killed run is no prefix of the clean output")
        else:
            leftovers = temp_files(tree)
            double = "cleanup" in point if WINDOWS else "unlink" in " ".join(inject) and "rename" in " ".join(inject)
            if leftovers and not double:
                findings.append("temporary files left: " + ", ".join(leftovers))
        fresh = scenario.mode == "auto"
        # A file that keeps its temporary name for good (its removal fails
        # too) keeps the staging directory from going: the next run removes both.
        beside = [] if killed or double else [n for n in os.listdir(work) if STAGING.fullmatch(n)]
        notice = None
        if fresh and not killed:
            findings += fresh_findings(step, code, tree, new, beside)
            notice = noticed(scenario, step, (ref["code"], lines_of(ref["out"])))
        if scenario.mode == "upgrade" and not killed:
            findings += upgrade_findings(step, code, out, err, tree, ref)
        elif not killed:
            clean = (ref["code"], lines_of(ref["out"]))
            want = expected(scenario, step, clean)
            if want in ("stdout", clean) and step.kind in ("stdout", "other", "owner", "flush") and tree != new:
                findings.append("the installation differs from a clean run's: " + difference(tree, new))
            if want == "stdout":
                # The write error is the last reason, after those of the run.
                reasons = moved_reasons(err)
                if code != 1 or not reasons or not reasons[-1].startswith("install: write error: "):
                    findings.append("standard output failed: exit %d, stderr %r" % (code, err))
            elif want is not None:
                got = (code, lines_of(out))
                if got != want:
                    findings.append("exit code %d, want %d; " % (code, want[0]) + first_difference(got[1], want[1]))
                reasons = moved_reasons(err)
                if double:  # the staging directory that could not be removed, said
                    reasons = [r for r in reasons if not (STAGING.search(r) and "not removed" in r)]
                failures = [l for l in got[1] if l.endswith("ERROR") or l.startswith(FAILURE_STARTS)]
                # A failed flush of a name is no failure: one line beside the
                # file's says it may not survive a power cut.
                if step.kind == "flush":
                    said = [r for r in reasons if POWER_CUT in r and step.detail in r]
                    if len(said) != 1:
                        findings.append("no line says that %s may not survive a power cut" % step.detail)
                    reasons = [r for r in reasons if r not in said]
                if len(reasons) != len(failures) or not all(r.startswith("install: ") for r in reasons):
                    findings.append("reasons on standard error %r for the failures %r" % (reasons, failures))
        run_files = set(os.listdir(os.path.join(work, "run")))
        allowed = set(["install_data.zrv"] + NOTES)
        if step.kind == "config-read" and not killed:
            allowed.add("prompts.dat")
        if not run_files <= allowed:
            findings.append("files in the working directory: %s" % sorted(run_files - allowed))
        # The same command again finishes the job.
        root_there = os.path.exists(target_root)
        code, out, err = rerun(scenario, work)
        if scenario.mode == "upgrade":  # it does what was left to do
            done = (lines_of(ref["out"])[-1].split(":")[0] + ":", lines_of(ref["rerun_out"])[-1])
            if code != 0 or not lines_of(out) or not lines_of(out)[-1].startswith(done):
                findings.append("rerun: exit %d, %r" % (code, lines_of(out)[-1:]))
        elif fresh and not root_there:  # no root: the rerun installs
            if (code, out) != (ref["code"], ref["out"]):
                findings.append("rerun without a root: exit %d, output differs" % code)
        elif code != ref["rerun_code"] or out != ref["rerun_out"]:
            findings.append("rerun: exit %d, output differs" % code)
        if fresh and [n for n in os.listdir(work) if STAGING.fullmatch(n)]:
            findings.append("rerun: left beside the root: %s" % [n for n in os.listdir(work) if STAGING.fullmatch(n)])
        after = snapshot(target_root)
        if notice:  # the file the run said it could not write or update, and the record
            # (and, where its temporary name could not be removed either, that name)
            after = {p: v for p, v in after.items()
                     if p not in notice and not (double and os.path.basename(p).startswith(("~", TEMP_PREFIX)))}
            new = {p: v for p, v in new.items() if p not in notice}
        diff = difference(after, new)
        if diff:
            findings.append("rerun tree: " + diff)
        return ["%s %s: %s" % (scenario_name, point, f) for f in findings]
    except Exception as e:  # a broken point is a finding, not the end of the sweep
        return ["%s %s: sweep error %r" % (scenario_name, point, e)]
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- main

REFERENCE = {}


def share(build, base, reference, archives, windows):
    """Hands a worker the data main() gathered, whether the worker was forked
    (and holds it already) or started afresh (spawn, forkserver)."""
    global BUILD, BASE, WINDOWS
    BUILD, BASE, WINDOWS = build, base, windows
    REFERENCE.update(reference)
    ARCHIVES.update(archives)


def reference(scenario):
    template = make_template(scenario)
    work = tempfile.mkdtemp(prefix="ref-", dir=BASE)
    shutil.copytree(template, work, dirs_exist_ok=True, symlinks=True)
    root = os.path.join(work, scenario.target)
    old = snapshot(root)
    code, out, _ = run(command(scenario.args), work, stdin=stdin_of(scenario))
    new = snapshot(root)
    rerun_code, rerun_out, _ = run(command(scenario.rerun_args), work, None, "out2", stdin_of(scenario))
    if snapshot(root) != new:
        raise SystemExit("%s: a rerun over a clean run changes the tree" % scenario.name)
    if scenario.mode == "upgrade":
        # The tree every point's rerun must leave: as released but for the
        # operator's changes.
        _, said, _ = run(command(["verify", "../inst"]), work, None, "out3")
        changed = sorted(l for l in lines_of(said) if ": " + sep_path("../inst/") in l)
        # The documentation the operator removed stays removed: the release did not change it.
        removed = ["Missing: " + sep_path("../inst/docs/" + n)
                   for n in os.listdir(os.path.join(BUILD, "release-tree", "DOCS")) if scenario.prepare.docs_removed]
        if changed != sorted(["Changed: " + sep_path("../inst/" + p) for p in scenario.prepare.changes] + removed):
            raise SystemExit("%s: verify after a clean run says %r" % (scenario.name, changed))
    traced = tempfile.mkdtemp(prefix="trace-", dir=BASE)
    shutil.copytree(template, traced, dirs_exist_ok=True, symlinks=True)
    counts, steps, unlinks_before = (trace_windows if WINDOWS else trace)(scenario, traced)
    if snapshot(os.path.join(traced, scenario.target)) != new:
        raise SystemExit("%s: the traced run differs from the clean run" % scenario.name)
    return {"template": template, "old": old, "new": new, "code": code, "out": out,
            "rerun_code": rerun_code, "rerun_out": rerun_out,
            "counts": counts, "unlinks_before": unlinks_before if not WINDOWS else {},
            "retried": sorted([list(k), tag] for k, tag in unlinks_before.items()) if WINDOWS else [],
            "steps": {k: (s.kind, s.detail, s.order) for k, s in steps.items()}}


def points(name, ref):
    """Every point of a run: (scenario, label, strace arguments, step)."""
    jobs = []
    for call, count in sorted(ref["counts"].items()):
        for n in range(1, count + 1):
            kind, detail, order = ref["steps"].get((call, n), ("other", None, 0))
            failing = call in WRITE_SIDE and kind != "lookup"
            tries = [("signal=KILL", "kill")] + ([("error=" + e, e) for e in ERRORS] if failing else [])
            if call in READ_SIDE and kind == "archive-read":
                tries.append(("error=EIO", "EIO"))
            for inject, label in tries:
                jobs.append((name, "%s#%d %s" % (call, n, label),
                             ["-e", "trace=" + call, "-e", "inject=%s:%s:when=%d" % (call, inject, n)],
                             kind, detail, order))
            if call in ("rename", "renameat"):  # the rename fails, and so does removing the temporary name after it
                unlink = "unlink" if call == "rename" else "unlinkat"
                jobs.append((name, "%s#%d EIO+%s EIO" % (call, n, unlink),
                             ["-e", "trace=%s,%s" % (call, unlink), "-e", "inject=%s:error=EIO:when=%d" % (call, n),
                              "-e", "inject=%s:error=EIO:when=%d+" % (unlink, ref["unlinks_before"][(call, n)] + 1)],
                             kind, detail, order))
    return jobs


def main():
    global BUILD, BASE, WINDOWS, STRIDE
    args = sys.argv[1:]
    if args[:1] == ["--stride"] and len(args) >= 2:
        STRIDE, args = int(args[1]), args[2:]
    if not args:
        raise SystemExit(__doc__)
    BUILD = os.path.abspath(args[0])
    WINDOWS = os.path.exists(os.path.join(BUILD, "bin", "install.exe"))
    # wine opens no pipe by a name (the link to standard input).
    known = [s.name for s in SCENARIOS if not (WINDOWS and s.pipe)]
    wanted = args[1:] or known
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    BASE = tempfile.mkdtemp(prefix="zarvek-sweep-", dir=shm)
    started = time.time()
    try:
        with open(os.path.join(BUILD, "release", "install_data.zrv"), "rb") as f:
            make_archives(f.read())
        for s in SCENARIOS:
            if s.name in wanted:
                REFERENCE[s.name] = reference(s)
        jobs = []
        for name in wanted:
            jobs += (win32_calls.points(name, REFERENCE[name])[::STRIDE] if WINDOWS
                     else points(name, REFERENCE[name]))
        findings, covered, retries = [], {}, {}
        # wine runs one server per prefix: more workers than six only wait on it.
        workers = min(os.cpu_count(), 6) if WINDOWS else os.cpu_count()
        with multiprocessing.Pool(workers, initializer=share,
                                  initargs=(BUILD, BASE, REFERENCE, ARCHIVES, WINDOWS)) as pool:
            for job, result in zip(jobs, pool.imap(check_point, jobs, chunksize=4)):
                covered[job[0]] = covered.get(job[0], 0) + 1
                if "retried" in job[1] or "lasting" in job[1]:
                    retries[job[0]] = retries.get(job[0], 0) + 1
                findings += result
        calls_of = "Win32 calls" if WINDOWS else "system calls"
        for name in wanted:
            calls = sum(REFERENCE[name]["counts"].values())
            retry = ", %4d of them retries" % retries.get(name, 0) if WINDOWS else ""
            print("%-21s %4d %s, %5d points%s" % (name, calls, calls_of, covered.get(name, 0), retry))
        sample = " (every %dth point)" % STRIDE if STRIDE > 1 else ""
        print("%d points%s in %.0f s, %d findings" % (len(jobs), sample, time.time() - started, len(findings)))
        for f in findings:
            print("  " + f)
        return 1 if findings else 0
    finally:
        shutil.rmtree(BASE, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
