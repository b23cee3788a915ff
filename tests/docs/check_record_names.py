#!/usr/bin/python3
"""Holds the record-type guide and the code's table of names to each other.

  check_record_names.py SOURCE_DIR

The survey names record types from src/run/record_names.cpp; the guide,
docs/record-types.md, names them in its table's "types sharing it" column
("0x005C WRITEACCESS: ..."). Both must give the same numbers with the same
names, each number under the row of its low byte, and the code's table must
be in ascending order (it is searched by halving).
"""
import os
import re
import sys


def fail(msg):
    print("FAIL " + msg)
    sys.exit(1)


def main():
    source_dir = sys.argv[1]
    with open(os.path.join(source_dir, "src", "run", "record_names.cpp")) as f:
        code = [(int(n, 16), name)
                for n, name in re.findall(r'^\s*\{0x([0-9A-F]{4}), "([^"]+)"\},$', f.read(), re.M)]
    numbers = [n for n, _ in code]
    if len(code) < 150 or numbers != sorted(set(numbers)):
        fail("src/run/record_names.cpp: %d entries, in order: %s"
             % (len(code), numbers == sorted(set(numbers))))
    with open(os.path.join(source_dir, "docs", "record-types.md"), encoding="utf-8") as f:
        rows = [line.split("|") for line in f if re.match(r"^\| [0-9A-F]{2} \|", line)]
    guide = []
    for cells in rows:
        byte = int(cells[1].strip(), 16)
        for part in cells[2].split("<br>"):
            m = re.match(r"\s*0x([0-9A-F]{4}) ([^:]+):", part)
            if not m:
                fail("docs/record-types.md, row %02X: %r names no type" % (byte, part))
            number = int(m.group(1), 16)
            if number & 0xFF != byte:
                fail("docs/record-types.md: 0x%04X under the row of %02X" % (number, byte))
            guide.append((number, m.group(2).strip()))
    only_code = sorted(set(code) - set(guide))
    only_guide = sorted(set(guide) - set(code))
    if only_code or only_guide:
        fail("names only in the code: %s; only in the guide: %s"
             % (["0x%04X %s" % e for e in only_code], ["0x%04X %s" % e for e in only_guide]))
    print("ok: %d record names, the guide's and the code's" % len(code))


if __name__ == "__main__":
    main()
