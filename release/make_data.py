#!/usr/bin/env python3
"""Writes the binary files of the sample release into a release tree:
ROOT/zarvek.dat (one 8192-byte configuration record), DATA/mbases.dat
(768-byte message base records), DATA/fbases.dat (640-byte file base
records), DATA/prompts.dat and small stand-ins for the nine programs.

The records carry paths of an older installation (c:\\bbs\\...) so that the
installer's rewrite is visible, and recognisable bytes in the fields it must
leave alone.

Usage: make_data.py TREE VERSION (the release version, cmake/version.cmake)
"""

import os
import struct
import sys

OLD_ROOT = "c:\\bbs\\zarvek\\previous_installation_kept_for_reference\\"
PROGRAMS = ["zvd", "zutil", "zarvek", "nodemon", "zmigrate", "netpoll", "pktpoll", "zsc", "zide"]


def put_string(record, offset, width, text):
    """A string[width] field: length byte, text, the rest of the field left as is."""
    data = text.encode("latin-1")[:width]
    record[offset] = len(data)
    record[offset + 1:offset + 1 + len(data)] = data


def filler(size, seed):
    """Bytes that are not zero, so a field written where it should not be shows."""
    return bytearray((seed + i * 7) % 251 + 1 for i in range(size))


def config_record():
    record = filler(8192, 3)
    put_string(record, 0, 8, "1.11 B12")
    record[9:13] = struct.pack("<i", 1234)
    paths = {
        17: "", 98: "data\\", 179: "logs\\", 260: "msgs\\", 341: "themes\\",
        584: "semaphore\\", 665: "echomail\\in\\", 746: "echomail\\in\\unsecure\\",
        827: "echomail\\out\\primary\\", 4974: "localqwk\\", 5055: "localqwk\\",
    }
    for offset, rel in paths.items():
        # Old paths longer than the new ones, so the kept tail is visible.
        put_string(record, offset, 80, OLD_ROOT + rel)
    put_string(record, 422, 40, "Zarvek Sample BBS")
    put_string(record, 463, 30, "The Sysop")
    record[1247] = 5
    return record


def msg_base_record(number, name):
    record = filler(768, number)
    put_string(record, 0, 40, name)
    put_string(record, 41, 40, "msgbase%d" % number)
    put_string(record, 179, 80, OLD_ROOT + "msgs\\")
    return record


def file_base_record(number, title, dirname):
    record = filler(640, 100 + number)
    put_string(record, 0, 40, title)
    put_string(record, 124, 40, dirname)
    put_string(record, 424, 80, OLD_ROOT + "files\\" + dirname + "\\")
    return record


def prompts():
    texts = [
        "Enter your name: ",
        "Password: ",
        "Continue? [Y/n] ",
        "Select a message base: ",
        "Select a file base: ",
        "Thanks for calling!",
    ]
    data = bytearray()
    for text in texts:
        record = bytearray(256)
        put_string(record, 0, 255, text)
        data += record
    return data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(tree, version):
    write(os.path.join(tree, "ROOT", "zarvek.dat"), config_record())
    for name in PROGRAMS:
        text = "%s %s: stand-in for the program of this name in a real release.\r\n" % (name, version)
        write(os.path.join(tree, "ROOT", name + ".exe"), text.encode("latin-1"))
    bases = ["General", "Local news", "Help desk", "Trading post"]
    write(os.path.join(tree, "DATA", "mbases.dat"),
          b"".join(msg_base_record(i + 1, n) for i, n in enumerate(bases)))
    files = [("Uploads", "uploads"), ("Utilities", "utils"), ("Games", "games")]
    write(os.path.join(tree, "DATA", "fbases.dat"),
          b"".join(file_base_record(i + 1, t, d) for i, (t, d) in enumerate(files)))
    write(os.path.join(tree, "DATA", "prompts.dat"), prompts())


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_data.py TREE VERSION")
    main(sys.argv[1], sys.argv[2])
