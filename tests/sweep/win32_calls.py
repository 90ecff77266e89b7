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
              "SetKernelObjectSecurity", "DeleteFileA", "CreateDirectoryA", "RemoveDirectoryA", "GetTempFileNameA"}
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
DELETE_ON_CLOSE = 0x04000000  # the scratch copy of a pipe

LINE = re.compile(r"^(\w+)#(\d+)\((.*)\) = (\S+)")
ARG = re.compile(r'"([^"]*)"|([^,\s][^,]*)')


def parse(line):
    """(name, n, [arguments], result) of a line of the trace, or None."""
    m = LINE.match(line)
    if not m:
        return None
    args = [x.group(1) if x.group(1) is not None else x.group(2).strip() for x in ARG.finditer(m.group(3))]
    return m.group(1), int(m.group(2)), args, m.group(4)


def classify(lines, step_class, record, config_files, notes):
    """Counts of each call of a clean run, for each call (name, n) its step,
    and the renames that the program tries again when refused (name, n)."""
    counts, steps, retried = {}, {}, set()
    archive = scratch = stdout = None
    archive_opens = entries = 0
    publish = None  # [handle, step, replacing]
    theme = None  # the handle of theme.ini being moved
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
            handle, step, replacing = publish
            steps[key] = step
            if name == "GetFullPathNameA":
                step.detail = first
            elif name == "GetFileAttributesA" and step.kind == "publish":
                publish[2] = result != NO_ATTRIBUTES
            elif name == "SetFileInformationByHandle" and first == handle and args[1] in RENAME_CLASSES:
                if replacing:
                    retried.add(key)
                if result != "0x0":
                    # The file holds its name: only its own flush is told.
                    publish[1] = Step("flush", step.detail, step.order)
            elif step.kind == "flush" and not (name == "FlushFileBuffers" and first == handle):
                steps[key] = Step("other")  # the directory's flush: where the system allows it
            if name == "CloseHandle" and first == handle:
                publish = None
            continue
        if theme is not None:
            steps[key] = Step("theme")
            if name == "CloseHandle" and first == theme:
                theme = None
            continue
        base = os.path.basename(first.replace("\\", "/"))
        if name == "GetTempFileNameA" or (name == "CreateFileA" and int(args[5]) & DELETE_ON_CLOSE):
            if name == "CreateFileA":
                scratch = result
            steps[key] = Step("archive", None, archive_opens)
        elif name == "WriteFile" and scratch and first == scratch:
            steps[key] = Step("archive", None, archive_opens)
        elif name == "ReadFile" and archive and first == archive:
            steps[key] = Step("archive-read")
        elif name == "CreateFileA" and re.fullmatch(r"~[0-9a-f]{4}", base):
            step = Step("publish", None, entries if archive else -1)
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
        elif name == "DeleteFileA" and base == record:
            steps[key] = Step("record-drop", first)
        elif name == "CreateFileA" and base in config_files:
            steps[key] = Step("config-read", first)
        elif name == "CreateFileA" and first in notes:
            steps[key] = Step("note-read", first)
        elif name == "CreateDirectoryA":
            steps[key] = Step("mkdir", first)
        elif name == "CreateFileA" and base == "theme.ini":
            theme = result if result != INVALID else None
            steps[key] = Step("theme")
        elif name == "WriteFile" and stdout and first == stdout:
            steps[key] = Step("stdout")
        else:
            steps[key] = Step("other")
    return counts, steps, retried


def points(name, ref):
    """Every point of a run: (scenario, label, faults, step kind, detail, order)."""
    jobs = []
    retried = set(tuple(k) for k in ref["retried"])
    for call, count in sorted(ref["counts"].items()):
        for n in range(1, count + 1):
            kind, detail, order = ref["steps"].get((call, n), ("other", None, 0))
            tries = [("end", "end", kind)]
            if call in WRITE_SIDE:
                for label, code in ERRORS.items():
                    # A refused rename over a file is tried again, and then succeeds.
                    tried_again = (call, n) in retried and code in RETRIED
                    tries.append((str(code), label + (" retried" if tried_again else ""),
                                  "other" if tried_again else kind))
            if call == "ReadFile" and kind == "archive-read":
                tries.append((str(ERROR_READ_FAULT), "ERROR_READ_FAULT", kind))
            for what, label, point_kind in tries:
                jobs.append((name, "%s#%d %s" % (call, n, label), "%s#%d=%s" % (call, n, what),
                             point_kind, detail, order))
            if (call, n) in retried:  # held past every wait
                jobs.append((name, "%s#%d ERROR_SHARING_VIOLATION lasting" % (call, n),
                             "%s#%d+=%d" % (call, n, ERROR_SHARING_VIOLATION), kind, detail, order))
    return jobs


def stride_sample(jobs, stride):
    """Every stride-th point, the same ones on every run."""
    return jobs[::stride] if stride > 1 else jobs
