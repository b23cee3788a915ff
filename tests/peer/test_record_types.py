#!/usr/bin/python3
"""Checks the verdicts of docs/record-types.md on one test workbook.

  test_record_types.py RCDROP GUIDE NAME WORKBOOK

NAME is how the guide's "checked with" column names the workbook. For every
row of the guide's table:
  - the types the column lists for NAME are exactly the types of that low
    byte that the workbook holds (so an "untested" row is one it holds none
    of, and every byte it holds has a row);
  - when it holds the byte and the verdict is safe, loses ... or breaks,
    rcdrop deletes the byte alone, and xlrd and LibreOffice's CSV of every
    sheet judge the copy against the input:
      safe            same cells in both;
      loses cells     both open it, no cell appears that the input lacks;
      loses formats   both open it, xlrd reads the same values;
      loses formulas  xlrd reads the same cells, LibreOffice the same sheets;
      breaks          (nothing to hold);
    and the loss (or break) shows on this workbook exactly when the column
    names it in bold (**NAME**): otherwise both readers show the same cells.
Every row that claims a loss or break names some workbook in bold, and
every row with a tested verdict names some workbook that holds its byte.
"""
import os
import re
import shutil
import subprocess
import sys

import xlrd

import office
import peer_common as pc
from test_libreoffice import CSV_FILTER, csv_by_sheet

TESTED = ("safe", "loses cells", "loses formats", "loses formulas", "breaks")
VERDICTS = TESTED + ("untested", "never deleted")
ROW = re.compile(r"^\| ([0-9A-F]{2}) \|(.*)\|(.*)\|(.*)\|(.*)\|\s*$")


def fail(msg):
    raise AssertionError(msg)


def guide_rows(path):
    """{byte: (verdict, {type: (names, bold names)})} from the guide's table."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if not m:
                continue
            byte = int(m.group(1), 16)
            verdict = m.group(3).strip()
            if verdict not in VERDICTS:
                fail("row %02X: unknown verdict %r" % (byte, verdict))
            checked = {}
            for part in m.group(4).split("<br>"):
                part = part.strip()
                if part in ("none", "—"):
                    continue
                t, _, names = part.partition(":")
                entries = [n.strip() for n in names.split(",")]
                plain = {n.strip("*") for n in entries}
                bold = {n.strip("*") for n in entries if n.startswith("**")}
                checked[int(t, 16)] = (plain, bold)
            if byte in rows:
                fail("row %02X twice" % byte)
            rows[byte] = (verdict, checked)
    if len(rows) < 50:
        fail("the guide's table has only %d rows" % len(rows))
    # A loss or break claimed is one shown: some workbook is named in bold
    # (and that workbook's own run checks that it shows there).
    for byte, (verdict, checked) in rows.items():
        if verdict in TESTED and verdict != "safe" and not any(b for _, b in checked.values()):
            fail("row %02X (%s): no workbook shows it" % (byte, verdict))
        if verdict in TESTED and not checked:
            fail("row %02X (%s): no workbook holds it" % (byte, verdict))
    return rows


def held_types(path):
    """{low byte: {type}} of the workbook's records, CONTINUE left out."""
    walk = pc.read_records(pc.workbook_stream(path))
    if not walk.clean:
        fail("%s: its stream does not end cleanly" % path)
    out = {}
    for r in walk.records:
        if r.low != pc.CONTINUE:
            out.setdefault(r.low, set()).add(r.type)
    return out


def xlrd_view(path):
    """[(sheet, {(row, col): (ctype, value)})] of the non-empty cells, or the error."""
    try:
        book = xlrd.open_workbook(path, logfile=open(os.devnull, "w"))
        out = []
        for sheet in book.sheets():
            cells = {}
            for r in range(sheet.nrows):
                for c in range(sheet.ncols):
                    cell = sheet.cell(r, c)
                    if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                        cells[(r, c)] = (cell.ctype, cell.value)
            out.append((sheet.name, cells))
        return out
    except Exception as e:  # xlrd refusing the copy is an outcome, not a test error
        return "xlrd: %s: %s" % (type(e).__name__, e)


def judge(verdict, want, got, want_csv, got_csv):
    """(allowed, shows) for one deletion: whether the outcome is one the verdict
    allows, and whether it shows the loss or break."""
    csv_same = got_csv == want_csv
    csv_opens = bool(got_csv) and sorted(got_csv) == sorted(want_csv)
    if isinstance(got, str):
        return verdict == "breaks", True
    same = got == want
    if verdict == "safe":
        return same and csv_same, False
    if verdict == "breaks":
        return True, not (same and csv_same)
    if [s for s, _ in got] != [s for s, _ in want] or not csv_opens:
        return False, True
    if verdict == "loses cells":
        invented = any(pos not in w or w[pos] != v
                       for (_, w), (_, g) in zip(want, got) for pos, v in g.items())
        return not invented, not (same and csv_same)
    if verdict == "loses formats":
        def values(view):
            return [{pos: v for pos, (_, v) in cells.items()} for _, cells in view]
        return values(got) == values(want), not (same and csv_same)
    if verdict == "loses formulas":
        return same, not csv_same
    fail("verdict %r" % verdict)


def main():
    binary, guide, name, source = sys.argv[1], sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[4])
    rows = guide_rows(guide)
    held = held_types(source)
    problems = []

    for byte in sorted(held):
        if byte not in rows:
            problems.append("%02X: the workbook holds %s, the guide has no row" %
                            (byte, " ".join("0x%04X" % t for t in sorted(held[byte]))))
    for byte, (verdict, checked) in sorted(rows.items()):
        if verdict == "never deleted":
            continue
        listed = {t for t, (names, _) in checked.items() if name in names}
        if listed != held.get(byte, set()):
            problems.append("%02X: the guide lists %s for %s, it holds %s" % (
                byte, sorted("0x%04X" % t for t in listed) or "none", name,
                sorted("0x%04X" % t for t in held.get(byte, ())) or "none"))

    todo = [b for b, (v, _) in sorted(rows.items()) if v in TESTED and b in held]
    with pc.temp_dir() as work:
        want = xlrd_view(source)
        if isinstance(want, str):
            fail("the input: " + want)
        copies = {}
        for byte in todo:
            d = os.path.join(work, "run%02X" % byte)
            os.mkdir(d)
            run = pc.run_rcdrop(binary, source, d, targets=(byte,))
            if not run.stdout.startswith("record:") or "read biff error." in run.stdout:
                fail("deleting %02X: rcdrop did not end cleanly:\n%s" % (byte, run.stdout))
            copies[byte] = os.path.join(work, "copy%02X.xls" % byte)
            shutil.move(run.output_path, copies[byte])
            shutil.rmtree(d)
        stem_input = os.path.join(work, "input.xls")
        shutil.copyfile(source, stem_input)
        csv_dir = os.path.join(work, "csv")
        os.mkdir(csv_dir)
        proc = subprocess.run(
            ["soffice", office.profile_arg(os.path.join(work, "profile")), "--headless",
             "--norestore", "--nologo", "--convert-to", CSV_FILTER, "--outdir", csv_dir,
             stem_input] + [copies[b] for b in todo],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
        if proc.returncode != 0:
            fail("soffice --convert-to failed: %s" % proc.stdout.decode(errors="replace"))
        want_csv = csv_by_sheet(csv_dir, "input")
        if not want_csv:
            fail("LibreOffice wrote no CSV for the input")
        for byte in todo:
            verdict, checked = rows[byte]
            got = xlrd_view(copies[byte])
            got_csv = csv_by_sheet(csv_dir, "copy%02X" % byte)
            allowed, shows = judge(verdict, want, got, want_csv, got_csv)
            bold = any(name in b for _, b in checked.values())
            outcome = got if isinstance(got, str) else (
                "xlrd %s, LibreOffice %s" % ("same" if got == want else "differs",
                                             "same" if got_csv == want_csv else
                                             "differs" if got_csv else "no CSV"))
            if not allowed:
                problems.append("%02X (%s): not what the verdict allows: %s" %
                                (byte, verdict, outcome))
            elif verdict != "safe" and shows != bold:
                problems.append("%02X (%s): %s, so %s should %sbe bold" %
                                (byte, verdict, outcome, name, "" if shows else "not "))
    if problems:
        fail("\n  ".join(["%s: %d problems" % (name, len(problems))] + problems))
    return "%d bytes deleted one at a time, %d rows checked" % (len(todo), len(rows))


if __name__ == "__main__":
    try:
        print("ok %s: %s" % (sys.argv[3], main()))
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
