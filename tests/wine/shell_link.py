#!/usr/bin/env python3
"""Prints the fields of a Windows shell link (.lnk) that a package's Shortcut
line sets: target, arguments, working folder, description, icon; one per line as
NAME=VALUE. Used by module_system_tests.sh.

The file: a 76-byte header (its flags say which parts follow), the item id
list (skipped), the location block (whose local base path and common suffix
give the target), then counted strings in a fixed order: description,
relative path, working folder, arguments, icon location; UTF-16 when the
header's unicode flag is set.
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def c_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode("mbcs" if sys.platform == "win32" else "latin-1")


def main(path):
    data = open(path, "rb").read()
    size, = struct.unpack_from("<I", data, 0)
    if size != 0x4C:
        raise SystemExit("not a shell link: header size %d" % size)
    flags, = struct.unpack_from("<I", data, 0x14)
    at = size
    if flags & HAS_ID_LIST:
        id_size, = struct.unpack_from("<H", data, at)
        at += 2 + id_size
    target = ""
    if flags & HAS_LINK_INFO:
        info_size, header_size, info_flags, _volume, base, _net, suffix = struct.unpack_from(
            "<7I", data, at)
        if info_flags & 1:
            target = c_string(data, at + base) + c_string(data, at + suffix)
        at += info_size
    strings = {}
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative"),
                       (HAS_WORKING_DIR, "working"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON, "icon")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, at)
            at += 2
            if flags & IS_UNICODE:
                strings[name] = data[at:at + 2 * count].decode("utf-16-le")
                at += 2 * count
            else:
                strings[name] = data[at:at + count].decode("latin-1")
                at += count
    # Some writers count the terminator in.
    strings = {name: text.rstrip("\0") for name, text in strings.items()}
    print("target=" + target)
    print("arguments=" + strings.get("arguments", ""))
    print("working=" + strings.get("working", ""))
    print("description=" + strings.get("description", ""))
    print("icon=" + strings.get("icon", ""))


if __name__ == "__main__":
    main(sys.argv[1])
