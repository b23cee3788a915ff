"""Our reader against olefile on workbooks from independent writers.

Makes workbooks with xlwt and with Perl's Spreadsheet::WriteExcel (one large
enough for DIFAT sectors), takes every *.xls in the fixtures folder, and checks
for each that `cfbtool list` shows exactly the elements (names, kinds, sizes)
olefile shows and that `cfbtool cat` delivers the bytes olefile reads. Then
`cfbtool copy` hands every top-level element to a new document, and olefile
(raise_defects=DEFECT_INCORRECT) must find there the same elements, bytes,
class ids and state bits.

Spreadsheet::WriteExcel, given document properties, writes a mini stream whose
chain runs on past its size into the sectors of the "Workbook" stream: at
least one such workbook must be among those read.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys

import olefile


def escape(name):
    return "".join("\\x%02X" % ord(ch) if ord(ch) < 0x20 or ord(ch) == 0x7F or ch in "\\/" else ch
                   for ch in name)


def make_xlwt(work):
    import xlwt
    made = []
    wb = xlwt.Workbook()
    wb.add_sheet("One").write(0, 0, "hello")
    made.append(os.path.join(work, "xlwt_tiny.xls"))
    wb.save(made[-1])

    wb = xlwt.Workbook(encoding="utf-8")
    for s, name in enumerate(["Données", "Ελληνικά", "Русский", "Plain"]):
        ws = wb.add_sheet(name)
        for r in range(1500):
            ws.write(r, 0, r * s)
            ws.write(r, 1, "text %d %s" % (r, name))
            ws.write(r, 2, r / 7.0)
    made.append(os.path.join(work, "xlwt_sheets.xls"))
    wb.save(made[-1])
    return made


PERL = r'''
use strict;
use Spreadsheet::WriteExcel;
my ($path, $sheets, $rows, $cols) = @ARGV;
my $wb = Spreadsheet::WriteExcel->new($path) or die "cannot create $path";
$wb->set_properties(title => 'storage test', author => 'rcdrop tests');
for my $s (1 .. $sheets) {
    my $ws = $wb->add_worksheet("Sheet$s");
    for my $r (0 .. $rows - 1) {
        $ws->write_number($r, 0, $r * $s);
        $ws->write_number($r, 1, $r + 0.5);
        $ws->write_string($r, 2, "row $r");
        # Values that need full NUMBER records, to make a large stream quickly.
        $ws->write_number($r, 2 + $_, $r * 1.1 + $_ * 0.37) for 1 .. $cols;
    }
}
$wb->close() or die "cannot close $path";
'''


def make_writeexcel(work):
    script = os.path.join(work, "make.pl")
    with open(script, "w") as f:
        f.write(PERL)
    made = []
    # Small (mini stream for the properties), several sheets, and one over
    # 7 MB, which needs DIFAT sectors.
    for name, sheets, rows, cols in [("we_small.xls", 1, 10, 0), ("we_sheets.xls", 6, 800, 1),
                                     ("we_difat.xls", 1, 65000, 7)]:
        path = os.path.join(work, name)
        subprocess.run(["perl", script, path, str(sheets), str(rows), str(cols)], check=True)
        made.append(path)
    return made


def olefile_view(path, defects):
    """{path: ("stream", bytes) or ("storage", clsid, state bits)}"""
    ole = olefile.OleFileIO(path, raise_defects=defects)
    view = {}
    try:
        for parts in ole.listdir(streams=True, storages=True):
            joined = "/".join(parts)
            key = "/".join(escape(n) for n in parts)
            if ole.get_type(joined) == olefile.STGTY_STORAGE:
                e = ole.direntries[ole._find(parts)]
                view[key] = ("storage", e.clsid, e.dwUserFlags)
            else:
                view[key] = ("stream", ole.openstream(joined).read())
        view[""] = ("root", ole.root.clsid, ole.root.dwUserFlags)
        return view, ole.num_difat_sectors
    finally:
        ole.close()


def mini_chain_runs_into_a_stream(path):
    """Whether the mini stream's chain goes on past the sectors its size needs
    into sectors that another stream's size needs."""
    ole = olefile.OleFileIO(path)
    try:
        def chain(first, limit):
            out = []
            seen = set()
            while first < 0xFFFFFFFA and len(out) < limit and first not in seen:
                out.append(first)
                seen.add(first)
                first = ole.fat[first]
            return out

        size = ole.sectorsize
        root = ole.root
        past = set(chain(root.isectStart, len(ole.fat))[-(-root.size // size):])
        for e in ole.direntries:
            if e is None or e.entry_type != olefile.STGTY_STREAM or e.size < ole.minisectorcutoff:
                continue
            if past & set(chain(e.isectStart, -(-e.size // size))):
                return True
        return False
    finally:
        ole.close()


def cfbtool_view(cfbtool, path, problems):
    out = subprocess.run([cfbtool, "list", path], capture_output=True)
    if out.returncode != 0:
        problems.append("%s: cfbtool list failed: %s" % (path, out.stderr.decode()))
        return {}
    view = {}
    for line in out.stdout.decode("utf-8").splitlines():
        kind, size, p = line.split("\t")
        if kind == "storage":
            view[p] = ("storage",)
            continue
        data = subprocess.run([cfbtool, "cat", path, p], capture_output=True)
        if data.returncode != 0:
            problems.append("%s: cfbtool cat %s failed: %s" % (path, p, data.stderr.decode()))
        if len(data.stdout) != int(size):
            problems.append("%s: %s listed with %s bytes, cat gave %d" % (path, p, size, len(data.stdout)))
        view[p] = ("stream", data.stdout)
    return view


def describe(v):
    if v is None:
        return "nothing"
    if v[0] == "stream":
        return "stream of %d bytes" % len(v[1])
    return repr(v)


def compare(where, want, got, problems):
    for k in sorted(set(want) | set(got)):
        a, b = want.get(k), got.get(k)
        if a != b and a and b and a[0] == b[0] == "stream" and len(a[1]) == len(b[1]):
            at = next(i for i in range(len(a[1])) if a[1][i] != b[1][i])
            problems.append("%s: %r: bytes differ from offset %d" % (where, k, at))
        elif a != b:
            problems.append("%s: %r: olefile has %s, we have %s" % (where, k, describe(want.get(k)), describe(got.get(k))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cfbtool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    files = make_xlwt(args.work) + make_writeexcel(args.work) + sorted(glob.glob(os.path.join(args.fixtures, "*.xls")))
    problems = []
    difat_seen = False
    runs_on_seen = False
    for path in files:
        want, difat = olefile_view(path, olefile.DEFECT_FATAL)
        difat_seen = difat_seen or difat > 0
        runs_on_seen = runs_on_seen or mini_chain_runs_into_a_stream(path)
        # cfbtool shows no class ids; compare names, kinds and bytes.
        reduced = {k: v[:1] if v[0] == "storage" else v for k, v in want.items() if k}
        compare(path, reduced, cfbtool_view(args.cfbtool, path, problems), problems)

        copy = os.path.join(args.work, "copy_" + os.path.basename(path))
        done = subprocess.run([args.cfbtool, "copy", path, copy], capture_output=True)
        if done.returncode != 0:
            problems.append("%s: cfbtool copy failed: %s" % (path, done.stderr.decode()))
            continue
        got, _ = olefile_view(copy, olefile.DEFECT_INCORRECT)
        # The copy's root is new: its class id is not handed over.
        want_copy = {k: v for k, v in want.items() if k}
        got_copy = {k: v for k, v in got.items() if k}
        compare(copy, want_copy, got_copy, problems)
    if not difat_seen:
        problems.append("no workbook with DIFAT sectors was read")
    if not runs_on_seen:
        problems.append("no workbook whose mini stream's chain runs on into a stream was read")
    for p in problems:
        print(p)
    print("%d workbooks checked, %d problems" % (len(files), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
