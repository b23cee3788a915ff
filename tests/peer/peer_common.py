"""Shared pieces of the peer tests: running rcdrop on a copy of a workbook in
a fresh directory, walking BIFF8 records, and reading workbooks with olefile
and xlrd. None of it uses rcdrop's own code: these are the independent judges.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile

import olefile
import xlrd

# Types that carry no cell content: INTERFACEHDR, INTERFACEEND, WRITEACCESS,
# COUNTRY, BOOKBOOL, and the drawing records MSODRAWING, OBJ, TXO.
HARMLESS_TARGETS = (0xE1, 0xE2, 0x5C, 0x8C, 0xDA, 0xEC, 0x5D, 0xB6)

# Never deleted in either mode.
ALWAYS_KEPT = (0x09, 0x0A, 0x12, 0x13, 0x2F, 0x85, 0x87)

# What "/d" keeps, besides FILEPASS.
ALL_MODE_KEPT = (
    0x00, 0x01, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
    0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1D, 0x1E,
    0x21, 0x22, 0x25, 0x2A, 0x2B, 0x31, 0x3C, 0x3D, 0x3E, 0x40, 0x42, 0x55,
    0x59, 0x5A, 0x5C, 0x5F, 0x60, 0x61, 0x7D, 0x7E, 0x80, 0x81, 0x82, 0x83,
    0x84, 0x85, 0x87, 0x8C, 0x8D, 0x93, 0x9C, 0xA1, 0xAE, 0xAF, 0xB7, 0xBA,
    0xBC, 0xBD, 0xBE, 0xC0, 0xC1, 0xD7, 0xDA, 0xE0, 0xE1, 0xE2, 0xEF, 0xFC,
    0xFD, 0xFF)

BOF, EOF, CONTINUE, FILEPASS = 0x0809, 0x000A, 0x3C, 0x002F
BOUNDSHEET, INDEX, DBCELL = 0x85, 0x0B, 0xD7

ENCRYPTED_MESSAGE = "encrypted workbook: nothing deleted.\n"
PASSWORD = "rcdrop"  # the one the LibreOffice fixture was saved with

def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class run_result:
    def __init__(self, stdout, returncode, input_path, output_path, workdir):
        self.stdout = stdout
        self.returncode = returncode
        self.input_path = input_path
        self.output_path = output_path
        self.workdir = workdir


def run_rcdrop(binary, source, workdir, targets=HARMLESS_TARGETS, delete_all=False,
               list_file=None):
    """Copies source into workdir, writes rcdrop.ini there (list mode; a copy
    of list_file when given), runs rcdrop in workdir and checks that the input
    copy stayed byte-identical."""
    name = os.path.basename(source)
    input_path = os.path.join(workdir, name)
    shutil.copyfile(source, input_path)
    if list_file:
        shutil.copyfile(list_file, os.path.join(workdir, "rcdrop.ini"))
    elif not delete_all:
        with open(os.path.join(workdir, "rcdrop.ini"), "w") as f:
            f.write("".join("%02X\n" % t for t in targets))
    before = sha256(input_path)
    args = [binary, name] + (["/d"] if delete_all else [])
    proc = subprocess.run(args, cwd=workdir, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    if proc.stderr:
        raise AssertionError("rcdrop wrote to standard error: %r" % proc.stderr[:200])
    after = sha256(input_path)
    if before != after:
        raise AssertionError("rcdrop changed its input file %s" % name)
    if before != sha256(source):
        raise AssertionError("copy of %s differs from the fixture" % name)
    return run_result(proc.stdout.decode("latin-1"), proc.returncode, input_path,
                      os.path.join(workdir, "rcdrop_out.xls"), workdir)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="rcdrop_peer_")


# ---------------------------------------------------------------- BIFF8 walk

class record:
    __slots__ = ("pos", "type", "data")

    def __init__(self, pos, rtype, data):
        self.pos = pos
        self.type = rtype
        self.data = data

    @property
    def low(self):
        return self.type & 0xFF

    def __repr__(self):
        return "record(%d, 0x%04X, %d bytes)" % (self.pos, self.type, len(self.data))


MAX_LENGTH = 12288


class walk_result:
    def __init__(self, records, end, bad_type=None, bad_length=None):
        self.records = records      # every record read whole, in order
        self.end = end              # "clean", "inside", "too_long", "short"
        self.bad_type = bad_type    # header of the record that ended the walk
        self.bad_length = bad_length

    @property
    def clean(self):
        return self.end == "clean"


def read_records(stream):
    """Records of a Workbook stream as a reader sees them: from the first BOF
    through the EOF that closes the last substream. A non-BOF record outside
    every substream (such as a zero-filled tail) ends the walk cleanly; so does
    the end of the stream outside a substream. It ends badly inside one, at a
    length above 12288, or at a record whose data runs past the stream."""
    out = []
    pos = 0
    depth = 0
    while True:
        if pos + 2 > len(stream):
            return walk_result(out, "inside" if depth > 0 else "clean")
        rtype = struct.unpack_from("<H", stream, pos)[0]
        if depth == 0 and rtype != BOF:
            return walk_result(out, "clean")
        if pos + 4 > len(stream):
            return walk_result(out, "short", rtype)
        length = struct.unpack_from("<H", stream, pos + 2)[0]
        if length > MAX_LENGTH:
            return walk_result(out, "too_long", rtype, length)
        if pos + 4 + length > len(stream):
            return walk_result(out, "short", rtype, length)
        if rtype == BOF:
            depth += 1
        elif rtype == EOF:
            depth -= 1
        out.append(record(pos, rtype, stream[pos + 4:pos + 4 + length]))
        pos += 4 + length


def expected_fates(records, targets):
    """For each input record, whether rcdrop is to delete it: its own low byte,
    or for a CONTINUE its predecessor's, is targeted, and no FILEPASS record
    came before it."""
    fates = []
    continued = None
    encrypted = False
    for rec in records:
        low = rec.low
        if low == CONTINUE:
            low = continued
        else:
            continued = low
        if rec.type == FILEPASS:
            encrypted = True
        fates.append(not encrypted and low in targets)
    return fates


def effective_low_bytes(records):
    """The low byte each record is judged by (CONTINUE inherits)."""
    lows = []
    continued = None
    for rec in records:
        if rec.low == CONTINUE:
            lows.append(continued)
        else:
            continued = rec.low
            lows.append(rec.low)
    return lows


def workbook_stream(path):
    ole = olefile.OleFileIO(path)
    try:
        return ole.openstream("Workbook").read()
    finally:
        ole.close()


# ---------------------------------------------------------------- elements

def top_level_elements(path):
    """{name: ("stream", bytes) or ("storage", {subpath: bytes}, {subpath: clsid})}"""
    ole = olefile.OleFileIO(path)
    try:
        out = {}
        entries = ole.listdir(streams=True, storages=True)
        for entry in entries:
            if len(entry) != 1:
                continue
            name = entry[0]
            if ole.get_type(name) == olefile.STGTY_STREAM:
                out[name] = ("stream", ole.openstream(name).read())
            else:
                streams = {}
                clsids = {"": ole.getclsid(name)}
                for sub in entries:
                    if len(sub) > 1 and sub[0] == name:
                        key = "/".join(sub[1:])
                        if ole.get_type(sub) == olefile.STGTY_STREAM:
                            streams[key] = ole.openstream(sub).read()
                        else:
                            clsids[key] = ole.getclsid(sub)
                            streams[key + "/"] = None  # an (empty) storage
                out[name] = ("storage", streams, clsids)
        return out
    finally:
        ole.close()


# ---------------------------------------------------------------- xlrd

def xlrd_cells(path):
    """Sheet names and every cell's (type, value, xf index), as xlrd reads
    them (formatting_info on, so the XF records are parsed too)."""
    book = xlrd.open_workbook(path, formatting_info=True, on_demand=False,
                              logfile=open(os.devnull, "w"))
    sheets = []
    for sheet in book.sheets():
        cells = []
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                cells.append((r, c, cell.ctype, cell.value, cell.xf_index))
        sheets.append((sheet.name, sheet.nrows, sheet.ncols, cells))
    return book.datemode, sheets


def xlrd_opens(path):
    book = xlrd.open_workbook(path, logfile=open(os.devnull, "w"))
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            sheet.row_values(r)
    return book.sheet_names()


# ---------------------------------------------------------------- report

def type_table_lines(lows):
    """The report's layout of one table: up to 20 two-digit entries a line."""
    lows = sorted(set(lows))
    return [" ".join("%02X" % t for t in lows[i:i + 20]) for i in range(0, len(lows), 20)]


def expected_report(seen, targets, deleted, delete_all, clean=True, head=""):
    lines = [head] if head else []
    if not clean:
        lines.append("read biff error.")
    lines.append("record:")
    lines += type_table_lines(seen)
    if not delete_all:
        lines += ["", "target:"] + type_table_lines(targets)
    lines += ["", "deleted:"] + type_table_lines(deleted)
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- expected copy

def expected_copy(records, fates):
    """The Workbook stream rcdrop should write: the kept records in order,
    each BOUNDSHEET's sheet offset and each substream's first INDEX's first
    DBCELL offset moved to where their records now stand. An offset whose
    record was not written keeps its input value."""
    new_pos = {}
    pos = 0
    for rec, deleted in zip(records, fates):
        if not deleted:
            new_pos[rec.pos] = pos
            pos += 4 + len(rec.data)
    by_pos = {rec.pos: rec for rec in records}

    out = bytearray()
    depth = 0
    index_seen = False
    for rec, deleted in zip(records, fates):
        if rec.type == BOF:
            if depth == 0:
                index_seen = False
            depth += 1
        elif rec.type == EOF:
            depth -= 1
        data = bytearray(rec.data)
        if rec.low == BOUNDSHEET and len(data) >= 4:
            target = struct.unpack_from("<I", data, 0)[0]
            if target in new_pos:
                assert by_pos[target].type == BOF, "BOUNDSHEET names no BOF"
                struct.pack_into("<I", data, 0, new_pos[target])
        if rec.low == INDEX and len(data) >= 20 and not deleted and not index_seen:
            index_seen = True
            target = struct.unpack_from("<I", data, 16)[0]
            # The readers' files name their sheet's first DBCELL here.
            assert target not in by_pos or target == first_dbcell_after(records, rec.pos), \
                "INDEX at %d does not name its sheet's first DBCELL" % rec.pos
            if target in new_pos:
                struct.pack_into("<I", data, 16, new_pos[target])
        if not deleted:
            out += struct.pack("<HH", rec.type, len(data)) + data
    return bytes(out)


def first_dbcell_after(records, index_pos):
    depth = 1
    for rec in records:
        if rec.pos <= index_pos:
            continue
        if rec.type == BOF:
            depth += 1
        elif rec.type == EOF:
            depth -= 1
            if depth == 0:
                return None
        elif rec.low == DBCELL and depth == 1:
            return rec.pos
    return None


def first_difference(expected, actual):
    """Where two record streams first part, for a readable failure."""
    exp = read_records(expected).records
    act = read_records(actual).records
    for i, (e, a) in enumerate(zip(exp, act)):
        if e.type != a.type or e.data != a.data:
            return "record %d: expected %r, got %r" % (i, e, a)
    return "expected %d records (%d bytes), got %d records (%d bytes)" % (
        len(exp), len(expected), len(act), len(actual))
