#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into OUTDIR/open_document,
OUTDIR/run_tool, OUTDIR/path_reader (standard input's paths, one a line or
NUL-ended, after the target's two bytes of flags) and OUTDIR/batch_report:
small valid documents (from python3-xlwt, from the workbook generator in
scripts/, and hand-built BIFF8 streams), in the input layouts the targets
expect (see fuzz/run_tool_fuzzer.cpp), and paths and element names for the
batch's printers (fuzz/batch_report_fuzzer.cpp).

    make_seeds.py OUTDIR
"""

import io
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import make_large_workbook as gen  # noqa: E402

rec = gen.rec
S, T = gen.Stream, gen.Storage


def cfb(children, version=3):
    f = io.BytesIO()
    gen.write_cfb(f, children, version=version)
    return f.getvalue()


def xlwt_workbook(sheets, rows, long_text=False):
    import xlwt
    wb = xlwt.Workbook()
    for s in range(sheets):
        sh = wb.add_sheet("S%d" % s)
        for r in range(rows):
            sh.write(r, 0, r * 1.5)
            sh.write(r, 1, "text %d" % (r % 5))
            sh.write(r, 2, xlwt.Formula("A%d*2" % (r + 1)))
        if long_text:
            sh.write(rows, 0, "long " * 2000)  # a shared string past one record
    f = io.BytesIO()
    wb.save(f)
    return f.getvalue()


def generated_workbook(sheets, cols, strings, size):
    f = io.BytesIO()
    gen.write_cfb(f, [S("Workbook", writer=gen.workbook_writer(size, sheets, cols, strings)),
                      S("ExtraData", data=b"extra" * 20)])
    return f.getvalue()


def bof16():
    return gen.bof(0x0005)


def sheet_bof():
    return gen.bof(0x0010)


def boundsheet(offset, name="S"):
    return rec(0x0085, struct.pack("<IBB", offset, 0, 0) + gen.short_string(name))


def layout(parts):
    """Joins records; a part that is a callable gets the offsets of the named
    positions (a dict) so that BOUNDSHEET and INDEX can point forward."""
    # Two passes: sizes do not depend on the offsets the records hold.
    marks = {}
    for _ in range(2):
        out = bytearray()
        for p in parts:
            if isinstance(p, str):
                marks[p] = len(out)
                continue
            out += p(marks) if callable(p) else p
    return bytes(out)


def streams():
    """Bare "Workbook" streams for the wrapped layout, each with a list file."""
    e1 = rec(0x00E1, b"\xb0\x04")
    yield "worked_example", b"E1\n", layout([
        gen.bof(0x0005)[:4] + b"\0" * 16, e1,
        lambda m: boundsheet(m.get("sheet", 0), "Shee"), rec(0x000A),
        "sheet", sheet_bof(),
        lambda m: rec(0x020B, b"\0" * 16 + struct.pack("<I", m.get("dbcell", 0))),
        "dbcell", rec(0x00D7, b"\x11" * 4), rec(0x000A)])
    yield "embedded_chart", b"E1\nEC\n", layout([
        bof16(), e1, lambda m: boundsheet(m.get("sheet", 0)), rec(0x000A),
        "sheet", sheet_bof(), rec(0x00EC, b"\0" * 8),
        gen.bof(0x0020), rec(0x1001, b"\0\0"), rec(0x000A),
        rec(0x0203, struct.pack("<HHHd", 0, 0, 15, 1.0)), rec(0x000A)])
    yield "filepass", b"E1\n5C\n", layout([
        bof16(), rec(0x002F, struct.pack("<HHH", 1, 1, 1) + b"\x55" * 48), e1,
        rec(0x005C, b" " * 112), lambda m: boundsheet(m.get("sheet", 0)), rec(0x000A),
        "sheet", sheet_bof(), rec(0x000A)])
    yield "continue_after_deleted", b"E1\n3C\n", bof16() + e1 + rec(0x003C, b"\1\2\3") + \
        rec(0x00FC, b"\0" * 8) + rec(0x003C, b"\4\5") + rec(0x000A)
    yield "longest_record", b"EC\n", bof16() + rec(0x00EC, b"\x5a" * 12288) + \
        rec(0x00EB, b"\xa5" * 12288) + rec(0x000A)
    yield "record_too_long", b"", bof16() + struct.pack("<HH", 0x00EB, 12289) + b"\0" * 64
    yield "offset_near_top", b"E1\n", bof16() + e1 + boundsheet(0x7FFFFFF0) + \
        boundsheet(0x80000000) + rec(0x000A) + sheet_bof() + rec(0x000A)
    yield "short_boundsheet_index", b"E1\n", layout([
        bof16(), e1, rec(0x0085, b"\1\2"), lambda m: boundsheet(m.get("sheet", 0)),
        rec(0x000A), "sheet", sheet_bof(), rec(0x020B, b"\0" * 12), rec(0x00D7, b"\0" * 4),
        rec(0x000A)])
    yield "ends_inside", b"E1\n", bof16() + e1 + rec(0x0203, b"\0" * 14)
    yield "old_bofs_and_tail", b"09\n0A\n", bof16() + rec(0x0209, b"\0" * 4) + \
        rec(0x000A) + rec(0x0409, b"\0" * 4) + b"\0" * 40
    yield "many_sheets", b"E1\n0B\n", layout(
        [bof16(), e1] + [(lambda i: lambda m: boundsheet(m.get("s%d" % i, 0), "S%d" % i))(i)
                         for i in range(12)] + [rec(0x000A)] +
        sum([["s%d" % i, sheet_bof(), rec(0x0208, b"\0" * 16), rec(0x000A)] for i in range(12)], []))


LISTS = [b"E1\n", b"0a \r\n E2\r\n5c\n", b"E1\x1a41\n", b" " * 79 + b"3C\n01\n",
         b"zz\n0x0A\n\t0A\nFD\n", b""]


def run_input(flags, listing, doc):
    return bytes([flags, len(listing)]) + listing + doc


def batch_input(flags, copy_flags, out_dir, path, names):
    data = bytes([flags, copy_flags, len(out_dir)]) + out_dir + bytes([len(path)]) + path
    for name in names:
        units = name.encode("utf-16-le", "surrogatepass")
        data += bytes([len(units) // 2]) + units
    return data


# (name, flags, copy flags, out-dir, path, element names): see the layout in
# fuzz/batch_report_fuzzer.cpp.
BATCH_SEEDS = [
    ("cleaned", 0x08, 0x01, b"", b"reports/2024/a.xls", []),
    ("out_dir", 0x0C, 0x01, b"clean", b"../reports/./b.XLS", []),
    ("windows_drive", 0x0F, 0x01, b"D:\\out", b"C:\\reports\\..\\c.xls", []),
    ("drive_relative", 0x05, 0x01, b"c:..", b"C:..\\d.xls", []),
    ("drive_alone", 0x05, 0x01, b"c:..", b"c:..", []),  # a folder: taken as no workbook
    ("not_found", 0x20, 0x00, b"", b"gone\x80\xff.xls", []),
    ("controls", 0x08, 0x01, b"", b"a\x1b]2;t\x07\n== x\xc2\x9b.xls", ["\x01Ole", "\u2028"]),
    ("broken_elements", 0x18, 0x01, b"", b"e.xls", ["Big", "\udc00x", "caf\u00e9", "q\"\\"]),
    ("record_too_long", 0x00, 0x12, b"", b"f.xls", []),
    ("output_taken", 0xC4, 0x00, b"o", b"/abs/g.xls", []),
    ("stopped", 0xE0, 0x00, b"", b"h.xls", []),
]


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[0]
    docs = {
        "xlwt_small": xlwt_workbook(1, 3),
        "xlwt_strings": xlwt_workbook(3, 40, long_text=True),
        "generated": generated_workbook(2, 5, 30, 6000),
        "mini_workbook": cfb([S("Workbook", data=streams_by_name("worked_example")),
                              S("\x05SummaryInformation", data=b"\xfe\xff" + b"\0" * 46),
                              T("MBD0001", [S("\x01Ole", data=b"o" * 20),
                                            T("inner", [S("Workbook", data=b"w" * 4100)])])]),
        "version4": cfb([S("Workbook", data=streams_by_name("embedded_chart") + b"\0" * 5000),
                         S("tiny", data=b"t")], version=4),
    }
    for name in ("sample.xls", "lo_encrypted.xls"):
        for base in (os.path.join(HERE, "..", "samples"), os.path.join(HERE, "..", "tests", "fixtures")):
            path = os.path.join(base, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    docs[name[:-4]] = f.read()
    for target in ("open_document", "run_tool", "path_reader", "batch_report"):
        os.makedirs(os.path.join(out, target), exist_ok=True)

    def put(target, name, data):
        with open(os.path.join(out, target, name), "wb") as f:
            f.write(data)

    for i, (name, doc) in enumerate(sorted(docs.items())):
        put("open_document", name, doc)
        put("run_tool", name, run_input(0, LISTS[i % len(LISTS)], doc))
        put("run_tool", name + "_all", run_input(1, b"", doc))
    for i, (name, listing, stream) in enumerate(streams()):
        put("run_tool", "bare_" + name, run_input(4, listing, stream))
        put("run_tool", "bare_%s_list%d" % (name, i % len(LISTS)), run_input(4, LISTS[i % len(LISTS)], stream))
        put("run_tool", "bare_" + name + "_all", run_input(5, b"", stream))
    put("run_tool", "no_list_file", run_input(6, b"", b""))
    lines = b"a.xls\r\n\nd\n-\nb c.xls"
    put("path_reader", "lines", b"\x00\x07" + lines)
    put("path_reader", "nul_ended", b"\x01\x03" + lines.replace(b"\n", b"\0"))
    put("path_reader", "nul_in_line", b"\x00\x00a\0b\nd\n")
    put("path_reader", "overlong", b"\x00\xff" + b"p" * 4096 + b"\na.xls\n")
    put("path_reader", "windows", b"\x02\x10" + "d\\\u00e9.xls\r\n".encode())
    for name, flags, copy_flags, out_dir, path, names in BATCH_SEEDS:
        put("batch_report", name, batch_input(flags, copy_flags, out_dir, path, names))
    return 0


def streams_by_name(wanted):
    for name, _, stream in streams():
        if name == wanted:
            return stream
    raise KeyError(wanted)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
