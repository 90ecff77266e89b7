"""Builds package archives for the end-to-end tests with the built zrvpack."""

import os

import harness


def make_tree(root, groups):
    """groups: list of (group folder, {file name: bytes})."""
    for group, files in groups:
        folder = os.path.join(root, group)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


def pack(test, groups, into):
    """Packs `groups` into `into`/install_data.zrv; `test` is a ScratchTestCase."""
    src = test.path("src")
    make_tree(src, groups)
    os.makedirs(into, exist_ok=True)
    archive = os.path.join(into, "install_data.zrv")
    result = harness.run("zrvpack", ["create", harness.native_path(archive), "src"], cwd=test.dir)
    test.assertEqual(result.returncode, 0, result.stderr)
    return archive


def fit(path, width=62):
    """A path fitted to `width` columns: padded, or ".." and its tail."""
    return ".." + path[-(width - 2):] if len(path) > width else path.ljust(width)


EXTRACT_ERROR = ["ERROR", "", "Error occured extracting file. Disk full or access denied?", ""]
