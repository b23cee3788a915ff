#!/usr/bin/python3
"""Writes a valid Excel 97-2003 workbook (.xls) of any size.

The "Workbook" stream is written record by record (BIFF8) and wrapped in a
compound document (version 3, 512-byte sectors) written here from the published
format, so that a workbook of hundreds of megabytes takes seconds and little
memory. Each sheet holds row blocks of 32 rows (ROW records, cells, DBCELL) and
an INDEX record that points at its DBCELL records; the globals hold a shared
string table long enough to need CONTINUE records, and the records that carry
no cell content (INTERFACEHDR, WRITEACCESS, COUNTRY, BOOKBOOL, ...) that a user
typically removes. Every row ends with a BLANK cell (formatting only), so that
deleting BLANK records removes records without changing any value.

The functions are also used by fuzz/make_seeds.py and by the tests.

    make_large_workbook.py OUT [--size MIB] [--sheets N] [--cols N] [--strings N]
                           [--mix numbers|alternate] [--elements N]
"""

import argparse
import math
import struct
import sys

# --- compound document ------------------------------------------------------

MINI_SECTOR = 64
MINI_CUTOFF = 4096
FREESECT = 0xFFFFFFFF
ENDOFCHAIN = 0xFFFFFFFE
FATSECT = 0xFFFFFFFD
DIFSECT = 0xFFFFFFFC
NOSTREAM = 0xFFFFFFFF


class Stream:
    """A stream: either its bytes, or a writer(f) that writes them at the
    current position of f and returns their count (large streams only)."""

    def __init__(self, name, data=None, writer=None):
        self.name, self.data, self.writer = name, data, writer


class Storage:
    def __init__(self, name, children, clsid=b"\0" * 16, state_bits=0):
        self.name, self.children = name, children
        self.clsid, self.state_bits = clsid, state_bits


def name_key(name):
    # Sibling order of the format: shorter first, then upper-cased code units.
    units = name.encode("utf-16-le")
    return (len(units) // 2, name.upper().encode("utf-16-le"))


def _chain(fat, start, count):
    for i in range(count):
        fat[start + i] = start + i + 1 if i + 1 < count else ENDOFCHAIN


def _tree(ids, depth, max_depth, left, right, color):
    """Links sorted sibling ids into a balanced tree; nodes on the deepest level
    are red, all others black, which satisfies the red-black rules."""
    if not ids:
        return NOSTREAM
    mid = len(ids) // 2
    node = ids[mid]
    color[node] = 0 if depth == max_depth and max_depth > 0 else 1
    left[node] = _tree(ids[:mid], depth + 1, max_depth, left, right, color)
    right[node] = _tree(ids[mid + 1:], depth + 1, max_depth, left, right, color)
    return node


def write_cfb(f, children, root_clsid=b"\0" * 16, version=3):
    """Writes a compound document holding `children` (Stream and Storage
    objects) to the binary file f, which must be empty and seekable; version
    3 has 512-byte sectors, version 4 4096-byte ones."""
    SECTOR = 512 if version == 3 else 4096
    IDS = SECTOR // 4
    f.write(b"\0" * SECTOR)  # header, written last
    fat = {}
    next_sector = 0
    mini = bytearray()
    minifat = []

    # Directory entries in depth-first order; the root is entry 0. Each entry:
    # [name, type, clsid, state_bits, start, size, child_ids]
    entries = [["Root Entry", 5, root_clsid, 0, ENDOFCHAIN, 0, []]]
    pending = [(0, children)]
    while pending:
        parent, kids = pending.pop()
        for kid in sorted(kids, key=lambda k: name_key(k.name)):
            if len(kid.name) > 31:
                raise ValueError("name longer than 31 characters: %r" % kid.name)
            eid = len(entries)
            entries[parent][6].append(eid)
            if isinstance(kid, Storage):
                entries.append([kid.name, 1, kid.clsid, kid.state_bits, 0, 0, []])
                pending.append((eid, kid.children))
                continue
            entries.append([kid.name, 2, b"\0" * 16, 0, ENDOFCHAIN, 0, []])
            if kid.writer is None and len(kid.data) < MINI_CUTOFF:
                n = len(kid.data)
                if n:
                    first = len(minifat)
                    count = (n + MINI_SECTOR - 1) // MINI_SECTOR
                    minifat.extend(first + i + 1 for i in range(count))
                    minifat[-1] = ENDOFCHAIN
                    mini += kid.data + b"\0" * (count * MINI_SECTOR - n)
                    entries[eid][4] = first
                entries[eid][5] = n
                continue
            if kid.writer is not None:
                size = kid.writer(f)
            else:
                f.write(kid.data)
                size = len(kid.data)
            if size < MINI_CUTOFF:
                raise ValueError("a written stream must hold at least 4096 bytes")
            count = (size + SECTOR - 1) // SECTOR
            f.write(b"\0" * (count * SECTOR - size))
            _chain(fat, next_sector, count)
            entries[eid][4], entries[eid][5] = next_sector, size
            next_sector += count

    def put_sectors(data):
        nonlocal next_sector
        count = (len(data) + SECTOR - 1) // SECTOR
        if count == 0:
            return ENDOFCHAIN, 0
        f.write(data + b"\0" * (count * SECTOR - len(data)))
        start = next_sector
        _chain(fat, start, count)
        next_sector += count
        return start, count

    if mini:
        entries[0][4], _ = put_sectors(bytes(mini))
        entries[0][5] = len(mini)
    if minifat:
        minifat += [FREESECT] * (-len(minifat) % IDS)
    minifat_start, minifat_count = put_sectors(
        struct.pack("<%dI" % len(minifat), *minifat) if minifat else b"")

    left = [NOSTREAM] * len(entries)
    right = [NOSTREAM] * len(entries)
    color = [1] * len(entries)
    child = [NOSTREAM] * len(entries)
    for eid, e in enumerate(entries):
        ids = e[6]
        if ids:
            depth = max(0, math.ceil(math.log2(len(ids) + 1)) - 1)
            full = (1 << (depth + 1)) - 1 == len(ids)
            child[eid] = _tree(ids, 0, depth if not full else -1, left, right, color)
    directory = bytearray()
    for eid, (name, kind, clsid, bits, start, size, _) in enumerate(entries):
        units = name.encode("utf-16-le")
        directory += units + b"\0" * (64 - len(units))
        directory += struct.pack("<HBBIII", len(units) + 2, kind, color[eid],
                                 left[eid], right[eid], child[eid])
        directory += clsid + struct.pack("<IQQIQ", bits, 0, 0,
                                         start if kind != 1 else 0, size)
    while len(directory) % SECTOR:
        directory += (b"\0" * 64 + struct.pack("<HBBIII", 0, 0, 0, NOSTREAM, NOSTREAM, NOSTREAM)
                      + b"\0" * 48)
    dir_start, dir_count = put_sectors(bytes(directory))

    # FAT and DIFAT sectors come last; their own number depends on the total.
    data_sectors = next_sector
    fat_count = difat_count = 0
    while True:
        total = data_sectors + fat_count + difat_count
        need_fat = (total + IDS - 1) // IDS
        need_difat = max(0, (need_fat - 109 + IDS - 2) // (IDS - 1))
        if need_fat == fat_count and need_difat == difat_count:
            break
        fat_count, difat_count = need_fat, need_difat
    fat_ids = list(range(data_sectors, data_sectors + fat_count))
    difat_ids = list(range(data_sectors + fat_count, data_sectors + fat_count + difat_count))
    for s in fat_ids:
        fat[s] = FATSECT
    for s in difat_ids:
        fat[s] = DIFSECT
    table = [FREESECT] * (fat_count * IDS)
    for s, v in fat.items():
        table[s] = v
    f.write(struct.pack("<%dI" % len(table), *table))
    rest = fat_ids[109:]
    for i, s in enumerate(difat_ids):
        part = rest[i * (IDS - 1):(i + 1) * (IDS - 1)]
        part += [FREESECT] * (IDS - 1 - len(part))
        nxt = difat_ids[i + 1] if i + 1 < len(difat_ids) else ENDOFCHAIN
        f.write(struct.pack("<%dI" % IDS, *part, nxt))

    head_difat = fat_ids[:109] + [FREESECT] * (109 - min(109, len(fat_ids)))
    header = struct.pack(
        "<8s16sHHHHH6sIIIIIIIII", b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", b"\0" * 16,
        0x3E, version, 0xFFFE, 9 if version == 3 else 12, 6, b"\0" * 6,
        0 if version == 3 else dir_count, fat_count, dir_start, 0, MINI_CUTOFF,
        minifat_start if minifat_count else ENDOFCHAIN, minifat_count,
        difat_ids[0] if difat_ids else ENDOFCHAIN, difat_count)
    header += struct.pack("<109I", *head_difat)
    header += b"\0" * (SECTOR - len(header))
    f.seek(0)
    f.write(header)
    f.seek(0, 2)


# --- BIFF8 records -----------------------------------------------------------

def rec(rtype, data=b""):
    if len(data) > 0xFFFF:
        raise ValueError("record data too long")
    return struct.pack("<HH", rtype, len(data)) + data


def bof(dt):
    return rec(0x0809, struct.pack("<HHHHII", 0x0600, dt, 0x0DBB, 0x07CC, 0, 6))


def short_string(s):
    return struct.pack("<BB", len(s), 0) + s.encode("latin-1")


def sheet_string(i):
    # Strings of varied length, so that the table needs CONTINUE records.
    return "s%05d-%s" % (i, "abcdefghij" * (i % 6))


def build_sst(strings, total_refs, start_pos):
    """The SST record and its CONTINUE records, splitting only between strings,
    and the EXTSST record that indexes them; start_pos is the stream offset at
    which the SST record begins."""
    dsst = max(8, len(strings) // 128 + 1)
    out = bytearray()
    buckets = []
    body = bytearray(struct.pack("<II", total_refs, len(strings)))
    rtype = 0x00FC
    rec_start = start_pos
    for i, s in enumerate(strings):
        piece = struct.pack("<HB", len(s), 0) + s.encode("latin-1")
        if len(body) + len(piece) > 8224:
            out += rec(rtype, bytes(body))
            rec_start = start_pos + len(out)
            body = bytearray()
            rtype = 0x003C
        if i % dsst == 0:
            buckets.append((rec_start + 4 + len(body), 4 + len(body)))
        body += piece
    out += rec(rtype, bytes(body))
    ext = struct.pack("<H", dsst) + b"".join(struct.pack("<IHH", ib, cb, 0) for ib, cb in buckets)
    return bytes(out), rec(0x00FF, ext)


def build_globals(sheet_names, strings, total_refs):
    """The workbook globals with placeholder BOUNDSHEET offsets; returns the
    bytes and the offset in them of each BOUNDSHEET's offset field."""
    g = bytearray()
    g += bof(0x0005)
    g += rec(0x00E1, struct.pack("<H", 1200))               # INTERFACEHDR
    g += rec(0x00C1, b"\0\0")                                # MMS
    g += rec(0x00E2)                                         # INTERFACEEND
    user = b"\x06\x00\x00rcdrop"
    g += rec(0x005C, user + b" " * (112 - len(user)))        # WRITEACCESS
    g += rec(0x0042, struct.pack("<H", 1200))               # CODEPAGE
    g += rec(0x0161, b"\0\0")                                # DSF
    g += rec(0x013D, b"".join(struct.pack("<H", i + 1) for i in range(len(sheet_names))))
    g += rec(0x009C, struct.pack("<H", 14))                 # FNGROUPCOUNT
    for t in (0x0019, 0x0012, 0x0063, 0x0013, 0x01AF, 0x01BC, 0x0040, 0x008D):
        g += rec(t, b"\0\0")                                 # protection, BACKUP, HIDEOBJ
    g += rec(0x003D, struct.pack("<HHHHHHHHH", 0x01E0, 0x005A, 0x3FCF, 0x2A4E, 0x38, 0, 0, 1, 0x0258))
    g += rec(0x0022, b"\0\0")                                # DATEMODE
    g += rec(0x000E, struct.pack("<H", 1))                  # PRECISION
    g += rec(0x01B7, b"\0\0")                                # REFRESHALL
    g += rec(0x00DA, b"\0\0")                                # BOOKBOOL
    for _ in range(5):
        g += rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0)
                 + short_string("Arial"))
    g += rec(0x041E, struct.pack("<HH", 0xA4, 7) + b"\0" + b"General")
    for i in range(16):
        style = 0xFFF5 if i < 15 else 0x0001                 # 15 style XFs, one cell XF
        attr = 0xF4 if i < 15 else 0xF8
        g += rec(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, style, 0x20, 0, 0, attr, 0, 0, 0x20C0))
    g += rec(0x0293, struct.pack("<HBB", 0x8000, 0, 0xFF))   # STYLE: Normal
    g += rec(0x0160, struct.pack("<H", 1))                  # USESELFS
    fields = []
    for name in sheet_names:
        fields.append(len(g) + 4)
        g += rec(0x0085, struct.pack("<IBB", 0, 0, 0) + short_string(name))
    g += rec(0x008C, struct.pack("<HH", 1, 1))              # COUNTRY
    sst, extsst = build_sst(strings, total_refs, len(g))
    g += sst + extsst
    g += rec(0x000A)
    return g, fields


CELL_XF = 15
ROW_FLAGS = 0x000F0100


MIXES = ("numbers", "alternate")


def cell_kinds(cols, mix):
    """The kind of each cell before the row's RK and BLANK: "numbers" has a
    LABELSST and then NUMBER cells, "alternate" LABELSST and NUMBER cells by
    turns (a mix where "/d", which deletes NUMBER, deletes every other cell)."""
    if mix == "alternate":
        return ["sst" if c % 2 == 0 else "num" for c in range(cols - 2)]
    return ["sst"] + ["num"] * (cols - 3)


def number_value(sheet, row, cols, col):
    return (sheet * 1000003 + row * cols + col) / 4.0


def row_values(sheet, row, cols):
    return [number_value(sheet, row, cols, c) for c in range(1, cols - 2)]


def rk_value(sheet, row):
    return (sheet * 7 + row) % (1 << 28)


def sst_index(sheet, row, nstrings, col=0):
    return (row * 7 + sheet + col) % nstrings


def build_sheet(sheet, rows, cols, nstrings, start_pos, selected, mix="numbers"):
    """One worksheet substream starting at stream offset start_pos."""
    blocks = (rows + 31) // 32
    head = bytearray(bof(0x0010))
    index_at = len(head)
    head += rec(0x020B, b"\0" * (16 + 4 * blocks))
    head += rec(0x000D, struct.pack("<H", 1))               # CALCMODE
    head += rec(0x000C, struct.pack("<H", 100))             # CALCCOUNT
    head += rec(0x000F, struct.pack("<H", 1))               # REFMODE
    head += rec(0x0011, b"\0\0")                             # ITERATION
    head += rec(0x0010, struct.pack("<d", 0.001))           # DELTA
    head += rec(0x005F, b"\0\0")                             # SAVERECALC
    head += rec(0x002A, b"\0\0")                             # PRINTHEADERS
    head += rec(0x002B, b"\0\0")                             # PRINTGRIDLINES
    head += rec(0x0082, struct.pack("<H", 1))               # GRIDSET
    head += rec(0x0080, b"\0" * 8)                           # GUTS
    head += rec(0x0225, struct.pack("<HH", 0, 0xFF))        # DEFAULTROWHEIGHT
    head += rec(0x0081, struct.pack("<H", 0x0C01))          # WSBOOL
    defcolwidth_at = len(head)
    head += rec(0x0055, struct.pack("<H", 8))               # DEFCOLWIDTH
    head += rec(0x0200, struct.pack("<IIHHH", 0, rows, 0, cols, 0))

    kinds = cell_kinds(cols, mix)
    cells = struct.Struct("<" + "".join("HHHHHI" if k == "sst" else "HHHHHd" for k in kinds)
                          + "HHHHHI" + "HHHHH")
    row_rec = struct.Struct("<HHHHHHHHI")
    out = bytearray(head)
    dbcells = []
    for b in range(blocks):
        first = b * 32
        last = min(rows, first + 32)
        block_start = start_pos + len(out)
        for r in range(first, last):
            out += row_rec.pack(0x0208, 16, r, 0, cols, 0xFF, 0, 0, ROW_FLAGS)
        cell_starts = []
        for r in range(first, last):
            cell_starts.append(start_pos + len(out))
            args = []
            for c, k in enumerate(kinds):
                if k == "sst":
                    args += (0x00FD, 10, r, c, CELL_XF, sst_index(sheet, r, nstrings, c))
                else:
                    args += (0x0203, 14, r, c, CELL_XF, number_value(sheet, r, cols, c))
            args += (0x027E, 10, r, cols - 2, CELL_XF, (rk_value(sheet, r) << 2) | 2)
            args += (0x0201, 6, r, cols - 1, CELL_XF)
            out += cells.pack(*args)
        dbcell_pos = start_pos + len(out)
        dbcells.append(dbcell_pos)
        offs = [cell_starts[0] - (block_start + 20)]
        offs += [cell_starts[i] - cell_starts[i - 1] for i in range(1, len(cell_starts))]
        out += rec(0x00D7, struct.pack("<I%dH" % len(offs), dbcell_pos - block_start, *offs))
    out += rec(0x023E, struct.pack("<HHHHHHHHH", 0x06B6 if selected else 0x00B6, 0, 0, 0x40, 0, 0, 0, 0, 0))
    out += rec(0x000A)
    struct.pack_into("<IIII", out, index_at + 4, 0, 0, rows, start_pos + defcolwidth_at)
    struct.pack_into("<%dI" % blocks, out, index_at + 4 + 16, *dbcells)
    return out


def sheet_rows_for(budget, cols, mix="numbers"):
    cell_bytes = sum(14 if k == "sst" else 18 for k in cell_kinds(cols, mix))
    row_bytes = 20 + cell_bytes + 14 + 10
    per_block = 32 * row_bytes + 4 + 4 + 64 + 4  # DBCELL, INDEX entry
    return max(1, int(budget * 32 // per_block))


def count_records(stream):
    n = at = 0
    while at + 4 <= len(stream):
        n += 1
        at += 4 + struct.unpack_from("<H", stream, at + 2)[0]
    return n


SHEET_FIXED_RECORDS = 18  # BOF, INDEX, 12 settings, DEFCOLWIDTH, DIMENSIONS, WINDOW2, EOF


def workbook_writer(size, sheets, cols, nstrings, layout=None, stats=None, mix="numbers"):
    """A Stream writer producing the "Workbook" stream of about `size` bytes.
    layout, if given, receives (sheet name, rows, BOF offset) per sheet;
    stats, a dict, the stream's size and record count; mix, the cells of a
    row (cell_kinds)."""
    names = ["Sheet%d" % (i + 1) for i in range(sheets)]
    strings = [sheet_string(i) for i in range(nstrings)]

    def write(f):
        base = f.tell()
        globals_size = len(build_globals(names, strings, 0)[0])
        rows = sheet_rows_for(max(0, size - globals_size) / sheets, cols, mix)
        if rows > 65536:
            raise SystemExit("too few sheets for this size: a sheet holds at most 65536 rows")
        g, fields = build_globals(names, strings, rows * sheets * cell_kinds(cols, mix).count("sst"))
        f.write(g)
        pos = len(g)
        offsets = []
        for s in range(sheets):
            body = build_sheet(s, rows, cols, nstrings, pos, s == 0, mix)
            offsets.append(pos)
            f.write(body)
            if layout is not None:
                layout.append((names[s], rows, pos))
            pos += len(body)
        if stats is not None:
            per_sheet = SHEET_FIXED_RECORDS + rows * (1 + cols) + (rows + 31) // 32
            stats.update(bytes=pos, records=count_records(g) + sheets * per_sheet,
                         sheets=sheets, rows=rows * sheets)
        if pos < MINI_CUTOFF:
            # Zero padding after the last EOF, as other writers do, keeps the
            # stream out of the mini stream.
            f.write(b"\0" * (MINI_CUTOFF - pos))
            pos = MINI_CUTOFF
        end = f.tell()
        for field, off in zip(fields, offsets):
            f.seek(base + field)
            f.write(struct.pack("<I", off))
        f.seek(end)
        return pos

    return write


def expected_cells(sheet, rows, cols, nstrings, mix="numbers"):
    """The values a reader must see in one sheet (blank cells excluded)."""
    strings = [sheet_string(i) for i in range(nstrings)]
    kinds = cell_kinds(cols, mix)
    for r in range(rows):
        for c, k in enumerate(kinds):
            if k == "sst":
                yield (r, c, strings[sst_index(sheet, r, nstrings, c)])
            else:
                yield (r, c, number_value(sheet, r, cols, c))
        yield (r, cols - 2, float(rk_value(sheet, r)))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out")
    p.add_argument("--size", type=float, default=150.0, help="Workbook stream size in MiB (default 150)")
    p.add_argument("--sheets", type=int, default=0, help="sheet count (default: one per MiB)")
    p.add_argument("--cols", type=int, default=16, help="columns per row, 4..256 (default 16)")
    p.add_argument("--strings", type=int, default=2000, help="shared strings (default 2000)")
    p.add_argument("--mix", choices=MIXES, default="numbers",
                   help="cells of a row before its RK and BLANK: a LABELSST, then NUMBER cells"
                   " (numbers, the default), or LABELSST and NUMBER by turns (alternate)")
    p.add_argument("--no-extra", action="store_true", help="no second stream beside Workbook")
    p.add_argument("--elements", type=int, default=0,
                   help="N more small streams beside Workbook, for documents of many elements")
    p.add_argument("--stats", action="store_true", help="print the Workbook stream's size and record count")
    a = p.parse_args(argv)
    size = int(a.size * 1048576)
    sheets = a.sheets or max(1, round(a.size))
    if not 4 <= a.cols <= 256 or sheets < 1 or a.strings < 1:
        p.error("bad --cols, --sheets or --strings")
    stats = {}
    children = [Stream("Workbook", writer=workbook_writer(size, sheets, a.cols, a.strings, stats=stats,
                                                        mix=a.mix))]
    if not a.no_extra:
        # A small stream beside the workbook, carried over by the tool.
        children.append(Stream("ExtraData", data=bytes(range(256)) * 3))
    children += [Stream("Element%06d" % i, data=struct.pack("<I", i) * (1 + i % 8))
                 for i in range(a.elements)]
    with open(a.out, "wb") as f:
        write_cfb(f, children)
    if a.stats:
        print("Workbook stream: %(bytes)d bytes, %(records)d records, %(sheets)d sheets, %(rows)d rows" % stats)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
