#!/usr/bin/python3
"""Runs rcdrop on one workbook made by another writer and judges the result
with olefile and xlrd.

  test_workbooks.py RCDROP list    WORKBOOK [LIST_FILE]
      list mode (the harmless drawing and interface types, or LIST_FILE
      itself as rcdrop.ini): exact report; the output Workbook stream is the input's
      records in order minus the deleted ones, with the sheet offsets and the
      first DBCELL offsets moved to the records' new places; no targeted
      record remains; every other top-level element arrives whole, MBD*
      storages do not; xlrd reads the same sheets and cells.
  test_workbooks.py RCDROP all     WORKBOOK
      "/d": the same stream and element checks with the delete-all keep list;
      the output still opens in xlrd.
  test_workbooks.py RCDROP corrupt WORKBOOK
      a damaged workbook: the report is headed by "read biff error.", the
      output stream holds what was copied before the damage, and the output
      holds no element but its Workbook stream.

Every run also checks that the input file is byte-identical afterwards and
that nothing went to standard error. Exits non-zero on the first failure.
"""
import os
import sys

import xlrd

import peer_common as pc


def fail(msg):
    raise AssertionError(msg)


def check_equal(what, expected, actual):
    if expected != actual:
        fail("%s differs:\n--- expected\n%s\n--- got\n%s" % (what, expected, actual))


def read_list_file(path):
    targets = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if len(line) == 2:
                targets.append(int(line, 16))
    return tuple(targets)


def target_set(targets, delete_all):
    if delete_all:
        chosen = set(range(256)) - set(pc.ALL_MODE_KEPT)
    else:
        chosen = set(targets)
    return chosen - set(pc.ALWAYS_KEPT)


def judge_stream(source, output, targets, expect_clean):
    """Compares the output Workbook stream with what the input's records give;
    returns the parts of the expected report."""
    walk = pc.read_records(pc.workbook_stream(source))
    if walk.clean != expect_clean:
        fail("fixture %s: walk ended %s" % (source, walk.end))
    fates = pc.expected_fates(walk.records, targets)
    lows = pc.effective_low_bytes(walk.records)
    encrypted = any(r.type == pc.FILEPASS for r in walk.records)

    seen = [r.low for r in walk.records]
    deleted = [low for low, gone in zip(lows, fates) if gone]
    head = []
    if encrypted:
        head.append(pc.ENCRYPTED_MESSAGE.rstrip("\n"))
    if walk.end == "too_long":
        head.append("record length error: %d, %d" % (walk.bad_type, walk.bad_length))
    elif walk.end == "short" and walk.bad_length is not None:
        seen.append(walk.bad_type & 0xFF)
        if (walk.bad_type & 0xFF) in targets:
            fail("fixture %s: its short record is a target" % source)

    actual = pc.workbook_stream(output)
    expected = pc.expected_copy(walk.records, fates)
    if actual != expected:
        fail("output Workbook stream: " + pc.first_difference(expected, actual))

    out_walk = pc.read_records(actual)
    if expect_clean and not out_walk.clean:
        fail("output Workbook stream ends %s" % out_walk.end)
    if not encrypted:
        left = sorted({low for low in pc.effective_low_bytes(out_walk.records)
                       if low in targets})
        if left:
            fail("targeted types remain in the output: %s" % " ".join("%02X" % t for t in left))
    # Readers find sheets through BOUNDSHEET: each must name a BOF of the output.
    out_by_pos = {r.pos: r for r in out_walk.records}
    for r in out_walk.records:
        if r.low == pc.BOUNDSHEET and len(r.data) >= 4:
            at = int.from_bytes(r.data[:4], "little")
            if expect_clean and (at not in out_by_pos or out_by_pos[at].type != pc.BOF):
                fail("BOUNDSHEET at %d names offset %d, which holds no BOF" % (r.pos, at))
    return seen, deleted, "\n".join(head), walk, fates


def judge_elements(source, output, clean):
    have = pc.top_level_elements(source)
    got = pc.top_level_elements(output)
    if not clean:
        check_equal("elements after a failure end", ["Workbook"], sorted(got))
        return sorted(have)
    want = sorted(n for n in have if not n.startswith("MBD") or n == "Workbook")
    check_equal("top-level elements", want, sorted(got))
    for name in want:
        if name == "Workbook":
            continue
        if have[name] != got[name]:
            fail("element %r did not arrive whole" % name)
    return sorted(have)


def judge_xlrd(source, output, encrypted, delete_all):
    if encrypted:
        # xlrd reads no encrypted workbooks; it must still see the output as one.
        errors = []
        for path in (source, output):
            try:
                xlrd.open_workbook(path, logfile=open(os.devnull, "w"))
                errors.append(None)
            except xlrd.XLRDError as e:
                errors.append(str(e))
        check_equal("xlrd's verdict", errors[0], errors[1])
        if errors[0] is None:
            fail("xlrd opened an encrypted workbook?")
        return
    if delete_all:
        # "/d" drops many cell kinds, but BOUNDSHEET is always kept.
        check_equal("xlrd sheet names after /d", pc.xlrd_opens(source), pc.xlrd_opens(output))
        return
    want = pc.xlrd_cells(source)
    got = pc.xlrd_cells(output)
    check_equal("xlrd sheet names", [s[0] for s in want[1]], [s[0] for s in got[1]])
    check_equal("xlrd date mode", want[0], got[0])
    for w, g in zip(want[1], got[1]):
        check_equal("xlrd size of sheet %r" % w[0], w[1:3], g[1:3])
        for wc, gc in zip(w[3], g[3]):
            if wc != gc:
                fail("sheet %r cell %r: expected %r, got %r" % (w[0], wc[:2], wc[2:], gc[2:]))


def main():
    binary, mode, source = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    if mode not in ("list", "all", "corrupt"):
        fail("unknown mode " + mode)
    delete_all = mode == "all"
    clean = mode != "corrupt"
    list_file = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    listed = read_list_file(list_file) if list_file else pc.HARMLESS_TARGETS
    targets = target_set(listed, delete_all)

    with pc.temp_dir() as work:
        # The list file itself goes to rcdrop; the expected report is built
        # from how read_list_file reads it.
        run = pc.run_rcdrop(binary, source, work, listed, delete_all, list_file=list_file)
        check_equal("exit status", 0, run.returncode)
        if not os.path.exists(run.output_path):
            fail("no rcdrop_out.xls; output was:\n" + run.stdout)

        seen, deleted, head, walk, fates = judge_stream(source, run.output_path, targets, clean)
        report = pc.expected_report(seen, targets, deleted, delete_all, clean, head)
        check_equal("printed output", report, run.stdout)

        elements = judge_elements(source, run.output_path, clean)
        encrypted = any(r.type == pc.FILEPASS for r in walk.records)
        if clean:
            judge_xlrd(source, run.output_path, encrypted, delete_all)
        if pc.sha256(run.input_path) != pc.sha256(source):
            fail("input changed")

    print("ok %s %s: %d records, %d deleted, elements %s" % (
        mode, os.path.basename(source), len(walk.records), sum(fates),
        [e for e in elements]))


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL %s: %s" % (" ".join(sys.argv[2:]), e))
        sys.exit(1)
