#!/usr/bin/env python3
"""The sweep's own test: a throwaway copy of the source whose extraction
reports a failed publish as done (the entry's file never takes its name, and
the run says OK) is built and swept; the sweep must have findings, on Linux
(the native build, strace) and on Windows (the fault build under wine).

Usage: self_test.py linux|windows   (exit code 0 when the sweep caught it)"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BROKEN_FILE = os.path.join("src", "archive", "package_archive.cc")
# The line that abandons an entry whose file did not take its name.
SOUND = re.compile(r"^  if \(published != 0\) return AbandonEntry\(.*\);$", re.M)
BUILDS = {"linux": [], "windows": ["--toolchain", os.path.join(SOURCE, "cmake", "mingw-w64.cmake"),
                                   "-DZARVEK_CALL_FAULTS=ON"]}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in BUILDS:
        raise SystemExit(__doc__)
    work = tempfile.mkdtemp(prefix="zarvek-sweep-self-test-")
    try:
        tree = os.path.join(work, "src")
        files = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, check=True,
                               stdout=subprocess.PIPE).stdout.decode().split("\0")
        for rel in filter(None, files):
            os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, rel), os.path.join(tree, rel))
        path = os.path.join(tree, BROKEN_FILE)
        with open(path) as f:
            text = f.read()
        broken, found = SOUND.subn("  (void)published;  // broken on purpose: a failed publish reads as done", text)
        if found != 1:
            raise SystemExit("self_test.py: the publish to break is not in " + BROKEN_FILE)
        with open(path, "w") as f:
            f.write(broken)
        build = os.path.join(work, "build")
        subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DZARVEK_TESTS=OFF"] + BUILDS[sys.argv[1]],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", "6"], check=True, stdout=subprocess.DEVNULL)
        swept = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "sweep", "sweep.py"), "--stride", "5",
                                build, "extract"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        said = swept.stdout.decode("latin-1")
        caught = swept.returncode == 1 and " 0 findings" not in said
        print(said.splitlines()[-1] if said else "(no output)")
        print("%s: the broken publish %s" % (sys.argv[1], "is caught" if caught else "is NOT caught"))
        return 0 if caught else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
