#!/usr/bin/python3
"""Documents built to cost: streams that share sectors, FAT sectors listed many
times, long directories of unused entries, tables beyond the reader's budget.
Each is made at run time, small on disk (the data the document claims lies in
the holes of a sparse file), and run through rcdrop with an empty list file.

    hostile_documents.py check RCDROP [--scale test|issue]
        Runs rcdrop on every document in a directory of its own and checks its
        verdict (the message, or a report and the `transfer error:` lines)
        and that the output holds no more bytes than the input. Exit status 0
        when every document gives its verdict.
    hostile_documents.py make DIR [--scale test|issue]
        Writes the documents to DIR as NAME.xls, for scripts/bench.sh.

`issue` makes them as large as the reports that found them; `test` (the
default) smaller where the size only multiplies the cost. Nothing is timed
here: scripts/bench.sh measures what each costs.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from array import array

import olefile

FREE = 0xFFFFFFFF
END = 0xFFFFFFFE
FATSECT = 0xFFFFFFFD
DIFSECT = 0xFFFFFFFC
NOSTREAM = 0xFFFFFFFF
HEADER_SLOTS = 109
RUN_TIMEOUT = 300  # a guard against a run that never ends, not a measure


def record(rtype, data):
    return struct.pack("<HH", rtype, len(data)) + data


# A valid "Workbook" stream past the mini stream's cutoff: BOF, two records
# that nothing treats specially, EOF.
WORKBOOK = (record(0x0809, struct.pack("<HH", 0x0600, 0x0005) + bytes(12)) +
            record(0x00EB, b"\x5a" * 4000) + record(0x00EB, b"\xa5" * 4000) + record(0x000A, b""))
WB = -(-len(WORKBOOK) // 512)  # its sectors of 512 bytes


class document:
    """A compound document laid out as: FAT sectors, DIFAT sectors, then the
    regions the case asks for, in order. Only what is written lands on disk;
    the rest of the file is holes (zero bytes). `listed` FAT sectors (by
    default the document's own) are named by the header and the DIFAT: a
    case that lists more sets fat_ids to them."""

    def __init__(self, shift, regions, listed=0):
        self.ss = 1 << shift
        self.shift = shift
        self.per = self.ss // 4
        body = sum(regions.values())
        fat = 1
        while True:
            difat = max(0, -(-(max(fat, listed) - HEADER_SLOTS) // (self.per - 1)))
            if fat * self.per >= fat + difat + body:
                break
            fat += 1
        self.fat_count = fat
        self.difat_count = difat
        self.used = fat + difat + body
        self.at = {}
        nxt = fat + difat
        for name, count in regions.items():
            self.at[name] = nxt
            nxt += count
        self.fat = array("I", [FREE]) * (fat * self.per)
        for i in range(fat):
            self.fat[i] = FATSECT
        for i in range(difat):
            self.fat[fat + i] = DIFSECT
        # The FAT sector ids the header and the DIFAT list; a case may list others.
        self.fat_ids = list(range(fat))
        self.writes = []  # (offset, bytes)
        self.entries = []
        self.file_sectors = self.used
        self.mini_fat_first, self.mini_fat_count = END, 0

    def offset(self, sector):
        return (sector + 1) * self.ss

    def chain(self, ids):
        for a, b in zip(ids, ids[1:]):
            self.fat[a] = b
        if ids:
            self.fat[ids[-1]] = END

    def run(self, first, count):
        """A chain of count adjacent sectors from first on."""
        for i in range(first, first + count - 1):
            self.fat[i] = i + 1
        self.fat[first + count - 1] = END

    def write(self, sector, data):
        self.writes.append((self.offset(sector), bytes(data)))

    def entry(self, name, kind, start=END, size=0, child=NOSTREAM, right=NOSTREAM, left=NOSTREAM):
        encoded = name.encode("utf-16-le")
        e = bytearray(128)
        e[0:len(encoded)] = encoded
        struct.pack_into("<HBB", e, 64, len(encoded) + 2, kind, 1)
        struct.pack_into("<III", e, 68, left, right, child)
        struct.pack_into("<IQ", e, 116, start, size)
        self.entries.append(bytes(e))
        return len(self.entries) - 1

    def save(self, path, dir_first):
        h = bytearray(512)
        h[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
        struct.pack_into("<HHHHH", h, 24, 0x3E, 3 if self.shift == 9 else 4, 0xFFFE, self.shift, 6)
        dir_sectors = -(-len(self.entries) * 128 // self.ss)
        struct.pack_into("<IIIIIIII", h, 40, 0 if self.shift == 9 else dir_sectors,
                         len(self.fat_ids), dir_first, 0, 4096, self.mini_fat_first,
                         self.mini_fat_count, END)
        ids = self.fat_ids
        for i in range(HEADER_SLOTS):
            struct.pack_into("<I", h, 76 + 4 * i, ids[i] if i < len(ids) else FREE)
        rest = ids[HEADER_SLOTS:]
        assert -(-len(rest) // (self.per - 1)) <= self.difat_count
        first_difat = self.fat_count if rest else END
        struct.pack_into("<II", h, 68, first_difat, -(-len(rest) // (self.per - 1)))
        with open(path, "wb") as f:
            f.write(h)
            if self.ss > 512:
                f.write(bytes(self.ss - 512))
            for i in range(0, len(rest), self.per - 1):
                part = rest[i:i + self.per - 1]
                n = i // (self.per - 1)
                last = i + self.per - 1 >= len(rest)
                sector = array("I", part + [FREE] * (self.per - 1 - len(part)) +
                               [END if last else self.fat_count + n + 1])
                f.seek(self.offset(self.fat_count + n))
                f.write(sector.tobytes())
            for i in range(self.fat_count):
                # FAT sectors of free entries only are left as holes where the
                # case says nothing lies there (entries 0: no chain uses them).
                part = self.fat[i * self.per:(i + 1) * self.per]
                if i < len(self.fat_ids) and part.count(FREE) != self.per:
                    f.seek(self.offset(self.fat_ids[i]))
                    f.write(part.tobytes())
            f.seek(self.offset(dir_first))
            f.write(b"".join(self.entries))
            for at, data in self.writes:
                f.seek(at)
                f.write(data)
            f.truncate(self.offset(self.file_sectors))


def siblings(doc, names, **fields):
    """Entries linked as a chain of right links; returns the first's index."""
    first = len(doc.entries)
    for i, name in enumerate(names):
        doc.entry(name, 2, right=first + i + 1 if i + 1 < len(names) else NOSTREAM, **fields)
    return first


def names(count):
    return ["s%05d" % i for i in range(count)]


def sectors_for(nbytes, size):
    return -(-nbytes // size)


def small_document(d):
    """Directory and Workbook in the regions "dir" (one sector) and "wb"."""
    d.run(d.at["dir"], 1)
    d.run(d.at["wb"], sectors_for(len(WORKBOOK), d.ss))
    d.write(d.at["wb"], WORKBOOK)
    d.entry("Root Entry", 5, child=1)
    d.entry("Workbook", 2, start=d.at["wb"], size=len(WORKBOOK))


def shared_chain(entries, chain_bytes):
    """Many entries over one chain of adjacent sectors, its data in holes."""
    def make(path):
        shift = 12
        ss = 1 << shift
        chain = chain_bytes // ss
        wb = sectors_for(len(WORKBOOK), ss)
        dir_sectors = sectors_for((entries + 2) * 128, ss)
        d = document(shift, {"dir": dir_sectors, "wb": wb, "chain": chain})
        d.run(d.at["dir"], dir_sectors)
        d.run(d.at["wb"], wb)
        d.run(d.at["chain"], chain)
        d.write(d.at["wb"], WORKBOOK)
        d.entry("Root Entry", 5, child=1)
        d.entry("Workbook", 2, start=d.at["wb"], size=len(WORKBOOK), right=2)
        siblings(d, names(entries), start=d.at["chain"], size=chain * ss)
        d.save(path, d.at["dir"])
    return make


def over_workbook(entries):
    """Many entries over the Workbook stream's own sectors."""
    def make(path):
        dir_sectors = sectors_for(entries + 2, 4)
        d = document(9, {"dir": dir_sectors, "wb": WB})
        d.run(d.at["dir"], dir_sectors)
        d.run(d.at["wb"], WB)
        d.write(d.at["wb"], WORKBOOK)
        d.entry("Root Entry", 5, child=1)
        d.entry("Workbook", 2, start=d.at["wb"], size=len(WORKBOOK), right=2)
        siblings(d, names(entries), start=d.at["wb"], size=len(WORKBOOK))
        d.save(path, d.at["dir"])
    return make


def shared_chain_cut_short(entries, sectors):
    """Many entries over one chain that ends a sector before their size: it
    runs backwards through the file, so that every step is one sector."""
    def make(path):
        dir_sectors = sectors_for(entries + 2, 4)
        d = document(9, {"dir": dir_sectors, "wb": WB, "chain": sectors})
        d.run(d.at["dir"], dir_sectors)
        d.run(d.at["wb"], WB)
        base = d.at["chain"]
        d.chain(list(range(base + sectors - 1, base - 1, -1)))
        d.write(d.at["wb"], WORKBOOK)
        d.entry("Root Entry", 5, child=1)
        d.entry("Workbook", 2, start=d.at["wb"], size=len(WORKBOOK), right=2)
        siblings(d, names(entries), start=base + sectors - 1, size=(sectors + 1) * 512)
        d.save(path, d.at["dir"])
    return make


def fat_listed_many_times(file_bytes):
    """A file of file_bytes (sparse) whose header and DIFAT name one FAT
    sector as every FAT sector the file's size needs."""
    def make(path):
        sectors = file_bytes // 512 - 1
        need = sectors_for(sectors, 128)
        d = document(9, {"dir": 1, "wb": WB}, listed=need)
        small_document(d)
        d.fat_ids = [0] * need
        d.file_sectors = sectors
        d.save(path, d.at["dir"])
    return make


def fat_in_holes(file_bytes):
    """A file of file_bytes (sparse) whose FAT has every sector its size
    needs, all but the first in the file's holes: entries of one value."""
    def make(path):
        sectors = file_bytes // 512 - 1
        need = sectors_for(sectors, 128)
        d = document(9, {"dir": 1, "wb": WB}, listed=need)
        small_document(d)
        far = sectors // 2  # the other FAT sectors, far into the holes
        d.fat_ids = [0] + list(range(far, far + need - 1))
        d.file_sectors = sectors
        d.save(path, d.at["dir"])
    return make


def sparse_directory(dir_sectors):
    """A directory of dir_sectors sectors, all but the first in the holes:
    unused entries that nothing links to."""
    def make(path):
        d = document(9, {"dir": dir_sectors, "wb": WB})
        d.run(d.at["dir"], dir_sectors)
        d.run(d.at["wb"], WB)
        d.write(d.at["wb"], WORKBOOK)
        d.entry("Root Entry", 5, child=1)
        d.entry("Workbook", 2, start=d.at["wb"], size=len(WORKBOOK))
        d.save(path, d.at["dir"])
    return make


def fat_beyond_budget(runs, workbook=True):
    """A FAT in which every entry past the document's own is a run of its
    own (free and end-of-chain by turns), runs of them. Without the
    workbook the root has no children and there is no mini stream: only the
    FAT's own reading can see the budget passed."""
    def make(path):
        d = document(9, {"dir": 1, "wb": WB, "rest": runs})
        if workbook:
            small_document(d)
        else:
            d.run(d.at["dir"], 1)
            d.entry("Root Entry", 5)
        for i in range(runs):
            d.fat[d.at["rest"] + i] = END if i % 2 else FREE
        d.save(path, d.at["dir"])
    return make


def shared_mini(entries):
    """Many small streams over one chain of mini sectors."""
    def make(path):
        dir_sectors = sectors_for(entries + 2, 4)
        mini = 1000  # bytes of each small stream: 16 mini sectors
        units = sectors_for(mini, 64)
        d = document(9, {"dir": dir_sectors, "wb": WB, "minifat": 1,
                         "mini": units * 64 // 512})
        d.run(d.at["dir"], dir_sectors)
        d.run(d.at["wb"], WB)
        d.run(d.at["minifat"], 1)
        d.run(d.at["mini"], units * 64 // 512)
        d.write(d.at["wb"], WORKBOOK)
        d.write(d.at["minifat"], array("I", list(range(1, units)) + [END] +
                                       [FREE] * (128 - units)).tobytes())
        d.write(d.at["mini"], bytes((i * 7) & 0xFF for i in range(units * 64)))
        d.mini_fat_first, d.mini_fat_count = d.at["minifat"], 1
        d.entry("Root Entry", 5, child=1, start=d.at["mini"], size=units * 64)
        d.entry("Workbook", 2, start=d.at["wb"], size=len(WORKBOOK), right=2)
        siblings(d, names(entries), start=0, size=mini)
        d.save(path, d.at["dir"])
    return make


def workbook_over_mini_stream():
    """The Workbook's chain starts in the mini stream's sectors (the mini
    stream's chain running on into the Workbook's own): without owners it
    would read, the mini stream's bytes first."""
    def make(path):
        d = document(9, {"dir": 1, "minifat": 1, "mini": 1, "wb": WB})
        d.run(d.at["dir"], 1)
        d.run(d.at["minifat"], 1)
        d.chain([d.at["mini"]] + list(range(d.at["wb"], d.at["wb"] + WB)))
        d.write(d.at["wb"], WORKBOOK)
        d.write(d.at["minifat"], array("I", [END] + [FREE] * 127).tobytes())
        d.write(d.at["mini"], bytes(range(64)))
        d.mini_fat_first, d.mini_fat_count = d.at["minifat"], 1
        d.entry("Root Entry", 5, child=1, start=d.at["mini"], size=64)
        d.entry("Workbook", 2, start=d.at["mini"], size=len(WORKBOOK), right=2)
        d.entry("small", 2, start=0, size=64)
        d.save(path, d.at["dir"])
    return make


GIB = 1 << 30
MIB = 1 << 20

# name: (maker at test scale, maker at issue scale, verdict). A verdict is the
# message the run ends with, or ("report", n, k): a clean report after n
# `transfer error:` lines, and k elements besides the Workbook handed over.
CASES = [
    ("shared_chain",
     shared_chain(2000, 1 * MIB), shared_chain(2000, 128 * MIB), ("report", 1999, 1)),
    ("shared_chain_many",
     shared_chain(4000, 64 * 1024), shared_chain(4000, 1 * MIB), ("report", 3999, 1)),
    ("over_the_workbook",
     over_workbook(2000), over_workbook(2000), ("report", 2000, 0)),
    ("shared_chain_cut_short",
     shared_chain_cut_short(2000, 10000), shared_chain_cut_short(2000, 10000), ("report", 2000, 0)),
    ("shared_chain_cut_short_long",
     shared_chain_cut_short(4000, 20000), shared_chain_cut_short(4000, 200000), ("report", 4000, 0)),
    ("shared_mini_chain",
     shared_mini(2000), shared_mini(2000), ("report", 1999, 1)),
    ("workbook_over_the_mini_stream",
     workbook_over_mini_stream(), workbook_over_mini_stream(), "open stream error"),
    ("fat_sector_listed_many_times",
     fat_listed_many_times(1 * GIB), fat_listed_many_times(64 * GIB), "open error"),
    ("fat_in_the_holes",
     fat_in_holes(1 * GIB), fat_in_holes(64 * GIB), ("report", 0, 0)),
    ("sparse_directory",
     sparse_directory(100000), sparse_directory(1 << 20), ("report", 0, 0)),
    # The reader's tables may take 24 MiB: a million and a half runs of 16 bytes.
    ("fat_beyond_the_budget",
     fat_beyond_budget(1700000), fat_beyond_budget(1700000), "open error"),
    ("fat_beyond_the_budget_alone",
     fat_beyond_budget(1700000, False), fat_beyond_budget(1700000, False), "open error"),
]


def run_case(rcdrop, work, name, make, verdict):
    """Returns a list of problems."""
    run = os.path.join(work, name)
    os.makedirs(run)
    path = os.path.join(run, "in.xls")
    make(path)
    open(os.path.join(run, "rcdrop.ini"), "wb").close()
    before = os.stat(path)
    try:
        proc = subprocess.run([rcdrop, "in.xls"], cwd=run, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return ["%s: no end within %d s" % (name, RUN_TIMEOUT)]
    out = proc.stdout.decode("latin-1")
    problems = []
    if proc.returncode != 0:
        problems.append("%s: exit status %d" % (name, proc.returncode))
    after = os.stat(path)
    if (after.st_size, after.st_mtime_ns) != (before.st_size, before.st_mtime_ns):
        problems.append("%s: the input changed" % name)
    output = os.path.join(run, "rcdrop_out.xls")
    if isinstance(verdict, str):
        if out != "%s: in.xls\n" % verdict:
            problems.append("%s: printed %r, expected %r" % (name, out[:200], verdict))
        if os.path.exists(output):
            problems.append("%s: an output was left after %r" % (name, verdict))
        return problems
    lines = out.split("\n")
    transfer = [l for l in lines if l.startswith("transfer error: ")]
    rest = lines[len(transfer):]
    if lines[:len(transfer)] != transfer or not rest or rest[0] != "record:":
        problems.append("%s: not a clean report after the transfer errors: %r" % (name, out[:200]))
    if len(transfer) != verdict[1]:
        problems.append("%s: %d transfer errors, expected %d" % (name, len(transfer), verdict[1]))
    if not os.path.exists(output):
        return problems + ["%s: no output" % name]
    if os.path.getsize(output) > after.st_size:
        problems.append("%s: the output holds %d bytes, the input %d"
                        % (name, os.path.getsize(output), after.st_size))
    try:
        with olefile.OleFileIO(output) as o:
            if o.openstream("Workbook").read() != WORKBOOK:
                problems.append("%s: the output's Workbook is not the input's" % name)
            others = [e for e in o.listdir() if e != ["Workbook"]]
            if len(others) != verdict[2]:
                problems.append("%s: %d elements besides the Workbook, expected %d: %r"
                                % (name, len(others), verdict[2], others[:5]))
    except Exception as e:  # an output olefile cannot read is a failure of ours
        problems.append("%s: olefile cannot read the output: %s" % (name, e))
    print("%-32s report, %d transfer errors, input %d bytes (%d on disk), output %d bytes"
          % (name, len(transfer), after.st_size, after.st_blocks * 512, os.path.getsize(output)))
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["check", "make"])
    ap.add_argument("target", help="rcdrop (check) or the directory to write to (make)")
    ap.add_argument("--scale", choices=["test", "issue"], default="test")
    args = ap.parse_args()
    index = 1 if args.scale == "test" else 2
    if args.command == "make":
        os.makedirs(args.target, exist_ok=True)
        for case in CASES:
            case[index](os.path.join(args.target, case[0] + ".xls"))
        return 0
    rcdrop = os.path.abspath(args.target)
    work = tempfile.mkdtemp(prefix="rcdrop-hostile.")
    try:
        problems = []
        for case in CASES:
            found = run_case(rcdrop, work, case[0], case[index], case[3])
            if isinstance(case[3], str) and not found:
                print("%-32s %s" % (case[0], case[3]))
            problems += found
            shutil.rmtree(os.path.join(work, case[0]), ignore_errors=True)
        for p in problems:
            print("FAIL: " + p)
        print("%d hostile documents, %d problems" % (len(CASES), len(problems)))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
