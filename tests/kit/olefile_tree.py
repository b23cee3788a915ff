#!/usr/bin/python3
"""Prints every element of a compound document as olefile sees it, with its
strictest defect level: one line per element, its path (names in UTF-8 with
characters below 0x20 as \\xNN, joined by '/', as the test kit names them), a
tab, then the stream's bytes in hex or "<storage>". Exits non-zero when
olefile refuses the file."""

import sys

import olefile


def key(parts):
    return "/".join("".join(c if ord(c) >= 0x20 else "\\x%02X" % ord(c) for c in p)
                    for p in parts)


def main(path):
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    out = []
    for parts in ole.listdir(streams=True, storages=True):
        if ole.get_type(parts) == olefile.STGTY_STORAGE:
            out.append("%s\t<storage>" % key(parts))
        else:
            out.append("%s\t%s" % (key(parts), ole.openstream(parts).read().hex()))
    sys.stdout.buffer.write("".join(line + "\n" for line in out).encode("utf-8", "replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
