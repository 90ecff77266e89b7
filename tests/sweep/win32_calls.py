"""The Windows side of the kill and error sweep (sweep.py): the program of
the fault build (CMake option ZARVEK_CALL_FAULTS) under wine, whose table of
Win32 calls fails or ends the call the environment names and traces every
call of a run. This module reads that trace into the steps the oracle
knows, and makes the points: every call of a clean run ended in turn, every
write-side call failed with each of four errors, every read of the archive
with ERROR_READ_FAULT, and every rename over a file refused for good (the
target held past every retry)."""

import os
import re

WRITE_SIDE = {"CreateFileA", "WriteFile", "FlushFileBuffers", "SetFileInformationByHandle", "SetFileTime",
              "SetKernelObjectSecurity", "DeleteFileA", "CreateDirectoryA", "RemoveDirectoryA", "GetTempFileNameA",
              "MoveFileExA"}
ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_FAULT, ERROR_READ_FAULT = 112, 5, 32, 29, 30
ERRORS = {"ERROR_DISK_FULL": ERROR_DISK_FULL, "ERROR_ACCESS_DENIED": ERROR_ACCESS_DENIED,
          "ERROR_SHARING_VIOLATION": ERROR_SHARING_VIOLATION, "ERROR_WRITE_FAULT": ERROR_WRITE_FAULT}
# A rename over an existing file refused with one of these is tried again.
RETRIED = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}
ENDED = 137  # the exit code of a run ended at its point
RENAME_CLASSES = {"3", "22"}  # FileRenameInfo, FileRenameInfoEx
STD_OUTPUT = str(2 ** 32 - 11)
INVALID = "0xffffffffffffffff"
NO_ATTRIBUTES = "0xffffffff"
CREATE_NEW = "1"  # the disposition of a file made at its name
DELETE_ON_CLOSE = 0x04000000  # the scratch copy of a pipe, and the run's lock
LOCK = "install.lock"  # the run's lock file, held open for the whole run
UNDER_WAY = "upgrade.sum"  # the record an upgrade under way is to leave

LINE = re.compile(r"^(\w+)#(\d+)\((.*)\) = (\S+)")
ARG = re.compile(r'"([^"]*)"|([^,\s][^,]*)')


def parse(line):
    """(name, n, [arguments], result) of a line of the trace, or None."""
    m = LINE.match(line)
    if not m:
        return None
    args = [x.group(1) if x.group(1) is not None else x.group(2).strip() for x in ARG.finditer(m.group(3))]
    return m.group(1), int(m.group(2)), args, m.group(4)


def publish_step(publish, name, args, result, key, counts, retried, Step):
    """The step of a call while a new file is written and takes its name
    (publish: [handle, step, replacing]); notes the renames in `retried`."""
    handle, step, replacing = publish
    first = args[0] if args else ""
    if name == "GetFullPathNameA":
        step.detail = first
    elif name == "GetFileAttributesA" and step.kind == "publish":
        publish[2] = result != NO_ATTRIBUTES
    elif name == "SetFileInformationByHandle" and first == handle and args[1] in RENAME_CLASSES:
        if replacing:
            retried[key] = RETRY
        elif result != "0x0":
            retried[key] = RENAME + ":%d" % counts.get("DeleteFileA", 0)
        if result != "0x0":
            # The file holds its name: only its own flush is told.
            publish[1] = Step("flush", step.detail, step.order)
    elif step.kind == "flush" and not (name == "FlushFileBuffers" and first == handle):
        return Step("other")  # the directory's flush: where the system allows it
    return step


def theme_step(theme, name, args, result, Step):
    """The step of a call while theme.ini is moved by its handle (theme:
    [handle, target, renamed]): its flush after the rename is told."""
    handle, target, renamed = theme
    first = args[0] if args else ""
    if name == "GetFullPathNameA":
        theme[1] = first
    if name == "SetFileInformationByHandle" and first == handle and args[1] in RENAME_CLASSES:
        theme[2] = result != "0x0"
    return Step("flush", target) if renamed and name == "FlushFileBuffers" and first == handle else Step("theme")


def classify(lines, step_class, record, config_files, notes):
    """Counts of each call of a clean run, for each call (name, n) its step,
    and the calls whose failure means something else (name, n): tag."""
    counts, steps, retried = {}, {}, {}
    archive = scratch = stdout = None
    archive_opens = entries = 0
    publish = None  # [handle, step, replacing]
    theme = None  # [handle, target, renamed] of theme.ini being moved
    for line in lines:
        parsed = parse(line)
        if not parsed:
            continue
        name, n, args, result = parsed
        counts[name] = n
        key = (name, n)
        first = args[0] if args else ""
        Step = step_class
        if name == "GetStdHandle" and first == STD_OUTPUT:
            stdout = result
        if publish is not None:
            steps[key] = publish_step(publish, name, args, result, key, counts, retried, Step)
            if name == "CloseHandle" and first == publish[0]:
                publish = None
            continue
        if theme is not None:
            steps[key] = theme_step(theme, name, args, result, Step)
            if name == "CloseHandle" and first == theme[0]:
                theme = None
            continue
        if is_query(name, args):
            retried[key] = QUERY
        base = os.path.basename(first.replace("\\", "/"))
        if name == "CreateFileA" and base == LOCK:
            steps[key] = Step("lock")
        elif name == "GetTempFileNameA" or (name == "CreateFileA" and int(args[5]) & DELETE_ON_CLOSE):
            if name == "CreateFileA":
                scratch = result
            steps[key] = Step("archive", None, archive_opens)
        elif name == "WriteFile" and scratch and first == scratch:
            steps[key] = Step("archive", None, archive_opens)
        elif name == "ReadFile" and archive and first == archive:
            steps[key] = Step("archive-read")
        elif name == "CreateFileA" and (re.fullmatch(r"~[0-9a-f]{4}", base) or args[4] == CREATE_NEW):
            # Named later, or made at its name in a fresh tree's staging directory.
            step = Step("publish", None if base.startswith("~") else first, entries if archive else -1)
            if archive:
                entries += 1
            publish = [result, step, False]
            steps[key] = step
        elif name == "CreateFileA" and base == "install_data.zrv":
            archive_opens += 1
            archive = result
            steps[key] = Step("archive", None, archive_opens)
        elif name == "CloseHandle" and archive and first == archive:
            archive = scratch if scratch and archive != scratch else None
            steps[key] = Step("other")
        elif name == "CreateFileA" and base == record:
            steps[key] = Step("record-read", first)
        elif name == "DeleteFileA" and base in (record, UNDER_WAY):
            steps[key] = Step("record-drop", first)
        elif name == "CreateFileA" and base in config_files:
            steps[key] = Step("config-read", first)
        elif name == "CreateFileA" and first in notes:
            steps[key] = Step("note-read", first)
        elif name == "MoveFileExA":  # a fresh tree moved in last, after the update; tried again when refused
            steps[key] = Step("move", args[1].rstrip("\\") + "\\")
            retried[key] = RETRY
        elif name == "CreateDirectoryA":
            steps[key] = Step("mkdir", first)
        elif name == "CreateFileA" and base == "theme.ini":
            theme = [result, None, False] if result != INVALID else None
            steps[key] = Step("theme")
        elif name == "WriteFile" and stdout and first == stdout:
            steps[key] = Step("stdout")
        else:
            steps[key] = Step("other")
    return counts, steps, retried


BACKUP_SEMANTICS = 0x02000000  # a directory opened
TEMP_NAME = re.compile(r"~[0-9a-f]{4}")  # a new file before it takes its name
RETRY, QUERY, RENAME = "retry", "query", "rename"  # RENAME: a new file's, DeleteFileA calls before it


def is_query(name, args):
    """An open that asks for no access: only the file's identity or
    attributes are wanted, as stat gives them on Linux (not failed there)."""
    return name == "CreateFileA" and args[1] == "0"


class UpgradeSteps:
    """The step of each call of a clean `upgrade`, by its phases as on Linux
    (sweep.UpgradeSteps): staging while the archive is open and checking
    the places after it closed (a failure refuses; removing a stopped run's
    leftovers fails harmlessly), the staged files taking their names (each
    moved by its handle: from the open of NAME.upgrading to its close; the
    file's flush after its rename is told, the directory's is where the
    system allows it), the directories' flushes, the obsolete files, the
    record, the output."""

    def __init__(self, step_class, record):
        self.Step, self.record_name = step_class, record
        self.phase, self.archive, self.moving, self.record, self.renamed = "stage", None, None, None, False
        self.replacing = False
        self.retried = {}

    def step(self, name, args, result, key):
        Step = self.Step
        first = args[0] if args else ""
        directory = name == "CreateFileA" and int(args[5]) & BACKUP_SEMANTICS
        if self.moving is not None:  # one file moved by its handle, or the record published
            handle, step = self.moving
            if name == "GetFullPathNameA":
                step.detail = first
                if self.phase == "record":
                    self.record = first
            if name == "GetFileAttributesA" and not self.renamed:
                self.replacing = result != NO_ATTRIBUTES
            renaming = name == "SetFileInformationByHandle" and first == handle and args[1] in RENAME_CLASSES
            if renaming and self.replacing:
                self.retried[key] = RETRY
            if renaming and result != "0x0":
                self.renamed = True
                if self.phase != "under-way":
                    self.moving = (handle, Step("record-flush" if self.phase == "record" else "flush", step.detail))
                return step
            if name == "CloseHandle" and first == handle:
                self.moving = None
                if self.phase == "record":
                    self.phase = "end"
                elif self.phase == "under-way":
                    self.phase = "publish"  # its name is in place: the files take theirs
            if self.renamed and not (name == "FlushFileBuffers" and first == handle):
                return Step("dir-flush")  # where the system lets a directory be flushed: not told
            return step
        if self.phase == "stage":
            if name == "CreateFileA" and os.path.basename(first) == "install_data.zrv":
                self.archive = result
            elif name == "ReadFile" and first == self.archive:
                return Step("archive-read")
            elif name == "CloseHandle" and first == self.archive:
                self.phase = "check"  # the release is read: every place is checked
            elif name == "DeleteFileA":
                return Step("stage-tidy")
            return Step("stage")
        if name == "CreateFileA" and first.endswith(".upgrading"):
            self.phase, self.renamed, self.replacing = "publish", False, False
            step = Step("publish", first[:-len(".upgrading")])
            self.moving = (result, step)
            return step
        if self.phase == "check":
            if name == "CreateFileA" and TEMP_NAME.fullmatch(os.path.basename(first.replace("\\", "/"))):
                # The record under way, before any file takes its name.
                self.phase, self.renamed, self.replacing = "under-way", False, False
                step = Step("under-way", first)
                self.moving = (result, step)
                return step
            return Step("stage")
        if self.phase in ("publish", "flush") and directory:
            self.phase = "flush"
            return Step("dir-flush")
        if self.phase in ("publish", "flush"):
            if name == "CreateFileA" and re.fullmatch(r"~[0-9a-f]{4}", os.path.basename(first.replace("\\", "/"))):
                self.phase, self.renamed, self.replacing = "record", False, False
                step = Step("record", None)
                self.moving = (result, step)
                return step
            if name == "DeleteFileA" and os.path.basename(first.replace("\\", "/")) == self.record_name:
                self.phase = "end"  # a release without checksums
                return Step("record", first)
            if name == "CreateFileA":
                return Step("obsolete", first)
            return Step("dir-flush" if self.phase == "flush" else "publish")
        if name == "DeleteFileA" and os.path.basename(first.replace("\\", "/")) == UNDER_WAY:
            return Step("under-way-remove", first)
        return Step("end", self.record)


def classify_upgrade(lines, step_class, record):
    """As classify, for `upgrade`."""
    counts, steps = {}, {}
    upgrade = UpgradeSteps(step_class, record)
    stdout = None
    calls = [c for c in map(parse, lines) if c]
    for at, (name, n, args, result) in enumerate(calls):
        counts[name] = n
        if name == "GetStdHandle" and args and args[0] == STD_OUTPUT:
            stdout = result
        if name == "WriteFile" and stdout and args[0] == stdout:
            steps[(name, n)] = step_class("stdout")
            continue
        if is_query(name, args):
            upgrade.retried[(name, n)] = QUERY
        steps[(name, n)] = upgrade.step(name, args, result, (name, n))
        # A staged file let go unused (its data only hashed): its deletion
        # mark set again just before its handle closes. Where that fails it
        # is deleted by name: no failure of the staging.
        following = calls[at + 1] if at + 1 < len(calls) else None
        if steps[(name, n)].kind == "stage" and name == "SetFileInformationByHandle" and args[1] == "4" \
                and following and following[0] == "CloseHandle" and following[2][0] == args[0]:
            steps[(name, n)] = step_class("stage-tidy")
    return counts, steps, upgrade.retried


def points(name, ref):
    """Every point of a run: (scenario, label, faults, step kind, detail, order)."""
    jobs = []
    tags = {tuple(k): tag for k, tag in ref["retried"]}
    for call, count in sorted(ref["counts"].items()):
        for n in range(1, count + 1):
            kind, detail, order = ref["steps"].get((call, n), ("other", None, 0))
            tries = [("end", "end", kind)]
            tag = tags.get((call, n))
            if call in WRITE_SIDE and tag != QUERY:
                for label, code in ERRORS.items():
                    # A refused rename over a file is tried again, and then succeeds.
                    tried_again = tag == RETRY and code in RETRIED
                    # A lock file held without sharing is another run's lock.
                    held = kind == "lock" and code == ERROR_SHARING_VIOLATION
                    tries.append((str(code), label + (" retried" if tried_again else ""),
                                  "other" if tried_again else "lock-held" if held else kind))
            if call == "ReadFile" and kind == "archive-read":
                tries.append((str(ERROR_READ_FAULT), "ERROR_READ_FAULT", kind))
            for what, label, point_kind in tries:
                jobs.append((name, "%s#%d %s" % (call, n, label), "%s#%d=%s" % (call, n, what),
                             point_kind, detail, order))
            if tag == RETRY:  # held past every wait
                jobs.append((name, "%s#%d ERROR_SHARING_VIOLATION lasting" % (call, n),
                             "%s#%d+=%d" % (call, n, ERROR_SHARING_VIOLATION), kind, detail, order))
            if tag and tag.startswith(RENAME):
                # The rename fails, and so does every way of removing the
                # temporary file: its deletion mark set again, then its
                # deletion by name. The next run removes it.
                deletes = int(tag.split(":")[1])
                jobs.append((name, "%s#%d ERROR_WRITE_FAULT+cleanup ERROR_WRITE_FAULT" % (call, n),
                             "%s#%d=%d,%s#%d+=%d,DeleteFileA#%d+=%d" % (
                                 call, n, ERROR_WRITE_FAULT, call, n + 1, ERROR_WRITE_FAULT,
                                 deletes + 1, ERROR_WRITE_FAULT), kind, detail, order))
    return jobs
