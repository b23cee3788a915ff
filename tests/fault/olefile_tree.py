#!/usr/bin/python3
"""Prints every element of a compound document as olefile sees it, with its
strictest defect level: one line per element, its path (code units outside
printable ASCII as \\uXXXX), a tab, then the stream's bytes in hex or
"<storage>". Exits non-zero when olefile refuses the file."""

import sys

import olefile


def key(parts):
    return "/".join("".join(c if 0x20 <= ord(c) < 0x7F else "\\u%04x" % ord(c) for c in p)
                    for p in parts)


def main(path):
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    out = []
    for parts in ole.listdir(streams=True, storages=True):
        if ole.get_type(parts) == olefile.STGTY_STORAGE:
            out.append("%s\t<storage>" % key(parts))
        else:
            out.append("%s\t%s" % (key(parts), ole.openstream(parts).read().hex()))
    sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
