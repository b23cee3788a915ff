#!/usr/bin/python3
"""Judges rcdrop's output with LibreOffice Calc.

  test_libreoffice.py RCDROP csv      WORKBOOK [LIST_FILE]
      after deleting the harmless types (or those of LIST_FILE),
      `soffice --headless --convert-to csv` (every sheet, values as shown,
      formulas as text) gives the same CSV files for the output as for the
      input.
  test_libreoffice.py RCDROP password WORKBOOK
      an encrypted workbook: rcdrop says it deletes nothing, and LibreOffice,
      given the password over python3-uno, opens the output and shows the same
      sheets, cells and formulas as the input; without the password it opens
      neither.

Every LibreOffice runs with its own profile in a temporary directory.
"""
import os
import subprocess
import sys

import office
import peer_common as pc

# separator, quote, UTF-8, from line 1, no column formats, language, quote all
# text, detect numbers, save as shown, export formulas, trim spaces, all sheets
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,true,false,-1"


def fail(msg):
    raise AssertionError(msg)


def convert_to_csv(paths, out_dir, profile_dir):
    proc = subprocess.run(
        ["soffice", office.profile_arg(profile_dir), "--headless", "--norestore", "--nologo",
         "--convert-to", CSV_FILTER, "--outdir", out_dir] + list(paths),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180)
    if proc.returncode != 0:
        fail("soffice --convert-to failed: %s" % proc.stdout.decode(errors="replace"))


def csv_by_sheet(out_dir, stem):
    """{sheet name: CSV bytes} for the files soffice wrote for one workbook."""
    prefix = stem + "-"
    sheets = {}
    for name in os.listdir(out_dir):
        if name.startswith(prefix) and name.endswith(".csv"):
            with open(os.path.join(out_dir, name), "rb") as f:
                sheets[name[len(prefix):-4]] = f.read()
    return sheets


def check_csv(binary, source, list_file=None):
    with pc.temp_dir() as work:
        run = pc.run_rcdrop(binary, source, work, list_file=list_file)
        if not run.stdout.startswith("record:") or "read biff error." in run.stdout:
            fail("rcdrop did not end cleanly:\n" + run.stdout)
        out_dir = os.path.join(work, "csv")
        os.mkdir(out_dir)
        convert_to_csv([run.input_path, run.output_path], out_dir, os.path.join(work, "profile"))
        stem = os.path.splitext(os.path.basename(source))[0]
        want = csv_by_sheet(out_dir, stem)
        got = csv_by_sheet(out_dir, "rcdrop_out")
        if not want:
            fail("LibreOffice wrote no CSV for the input")
        if sorted(want) != sorted(got):
            fail("sheets differ: input %s, output %s" % (sorted(want), sorted(got)))
        for sheet in sorted(want):
            if want[sheet] != got[sheet]:
                fail("CSV of sheet %r differs" % sheet)
        if pc.sha256(run.input_path) != pc.sha256(source):
            fail("input changed")
        return "%d sheets, %d bytes of CSV" % (len(want), sum(len(v) for v in want.values()))


def sheet_contents(doc):
    out = []
    sheets = doc.Sheets
    for i in range(sheets.Count):
        sheet = sheets.getByIndex(i)
        cursor = sheet.createCursor()
        cursor.gotoEndOfUsedArea(False)
        end = cursor.RangeAddress
        used = sheet.getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow)
        out.append((sheet.Name, used.DataArray, used.FormulaArray))
    return out


def check_password(binary, source):
    with pc.temp_dir() as work:
        run = pc.run_rcdrop(binary, source, work)
        if pc.ENCRYPTED_MESSAGE not in run.stdout:
            fail("no %r in:\n%s" % (pc.ENCRYPTED_MESSAGE, run.stdout))
        if "read biff error." in run.stdout:
            fail("rcdrop did not end cleanly:\n" + run.stdout)
        with office.office_session() as session:
            contents = []
            for path in (run.input_path, run.output_path):
                doc = session.load(path, Password=pc.PASSWORD)
                if doc is None:
                    fail("LibreOffice did not open %s with its password" % path)
                contents.append(sheet_contents(doc))
                doc.close(True)
            want, got = contents
            if [s[0] for s in want] != [s[0] for s in got]:
                fail("sheet names differ: %r / %r" % ([s[0] for s in want], [s[0] for s in got]))
            for w, g in zip(want, got):
                if w != g:
                    fail("sheet %r shows other cells" % w[0])
            if sum(len(s[1]) for s in want) < 10:
                fail("the input shows almost nothing: is the password right?")
            # Still encrypted: without the password LibreOffice opens nothing.
            try:
                doc = session.load(run.output_path)
            except Exception:
                doc = None
            if doc is not None:
                doc.close(True)
                fail("the output opened without its password")
        if pc.sha256(run.input_path) != pc.sha256(source):
            fail("input changed")
        return "%d sheets: %s" % (len(want), ", ".join(s[0] for s in want))


def main():
    binary, mode, source = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    checks = {"csv": check_csv, "password": check_password}
    if mode not in checks:
        fail("unknown mode " + mode)
    extra = [os.path.abspath(a) for a in sys.argv[4:5]]
    print("ok %s %s: %s" % (mode, os.path.basename(source), checks[mode](binary, source, *extra)))


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL %s: %s" % (" ".join(sys.argv[2:]), e))
        sys.exit(1)
