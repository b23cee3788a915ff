#!/usr/bin/python3
"""Judges rcdrop-batch --survey and --drop-properties with other readers.

  test_survey.py BATCH survey WORKBOOK...
      --survey --json --delete-all over copies of the workbooks: every count
      (records and bytes by low byte, workbooks, 16-bit types, elements and
      their bytes) equals olefile's streams walked record by record here; a
      workbook whose walk does not end cleanly is listed unread; the bytes
      the survey says the copies would delete equal what this walk's fates
      delete and what the same batch then removes from each Workbook stream.
  test_survey.py BATCH properties WORKBOOK [office]
      --drop-properties with an empty list: olefile and gsf read the copy as
      its input less the two property streams (and the embedded objects,
      which stay behind), the Workbook's records the same; xlrd reads the same
      cells; with "office", LibreOffice's CSV of every sheet is the same.
"""
import json
import os
import re
import shutil
import subprocess
import sys

import olefile

import peer_common as pc

PROPERTY_STREAMS = ("\x05SummaryInformation", "\x05DocumentSummaryInformation")


def fail(msg):
    raise AssertionError(msg)


def run_batch(binary, args, cwd):
    proc = subprocess.run([binary] + args, cwd=cwd, capture_output=True, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "surrogateescape"), proc.stderr.decode()


def elements_with_sizes(path):
    """{name: (kind, bytes)} of the root's elements but Workbook, by olefile."""
    ole = olefile.OleFileIO(path)
    try:
        out = {}
        for entry in ole.listdir(streams=True, storages=True):
            name = entry[0]
            if name == "Workbook":
                continue
            kind = "stream" if len(entry) == 1 and ole.get_type(name) == olefile.STGTY_STREAM \
                else "storage"
            size = ole.get_size(entry) if ole.get_type(entry) == olefile.STGTY_STREAM else 0
            old = out.get(name, (kind, 0))
            out[name] = (kind, old[1] + (size if len(entry) > 1 or kind == "stream" else 0))
        return out
    finally:
        ole.close()


def check_survey(binary, sources):
    deleted_bytes = set(range(256)) - set(pc.ALL_MODE_KEPT)
    with pc.temp_dir() as work:
        books = os.path.join(work, "books")
        os.mkdir(books)
        for s in sources:
            shutil.copyfile(s, os.path.join(books, os.path.basename(s)))
        # The independent count.
        want = {}
        types = set()
        elements = {}
        read, unread = 0, []
        would_delete = 0
        for name in sorted(os.listdir(books)):
            path = os.path.join(books, name)
            walk = pc.read_records(pc.workbook_stream(path))
            if not walk.clean:
                unread.append(os.path.join("books", name))
                continue
            read += 1
            held = set()
            for rec in walk.records:
                w = want.setdefault(rec.low, [0, 0, 0])
                w[1] += 1
                w[2] += 4 + len(rec.data)
                held.add(rec.low)
                types.add(rec.type)
            for low in held:
                want[low][0] += 1
            fates = pc.expected_fates(walk.records, deleted_bytes)
            would_delete += sum(4 + len(r.data) for r, f in zip(walk.records, fates) if f)
            for ename, (kind, size) in elements_with_sizes(path).items():
                e = elements.setdefault(ename, [kind, 0, 0])
                e[1] += 1
                e[2] += size

        status, out, err = run_batch(binary, ["--survey", "--json", "--delete-all", "books"], work)
        if status != (1 if unread else 0) or out.count("\n") != 1:
            fail("exit %d, wrote %r %r" % (status, out[:300], err))
        doc = json.loads(out)
        got = {int(t["byte"], 16): [t["workbooks"], t["records"], t["bytes"]] for t in doc["types"]}
        if got != want:
            diff = {"%02X" % b: (want.get(b), got.get(b)) for b in set(want) | set(got)
                    if want.get(b) != got.get(b)}
            fail("counts (walk, survey) differ: %s" % diff)
        got_types = {int(n["type"], 16) for t in doc["types"] for n in t["names"]}
        if got_types != types:
            fail("16-bit types: walk %s, survey %s" % (sorted(types), sorted(got_types)))
        bytes_order = [t["bytes"] for t in doc["types"]]
        if bytes_order != sorted(bytes_order, reverse=True):
            fail("not sorted by bytes")
        got_elements = {e["name"]: [e["kind"], e["workbooks"], e["bytes"]] for e in doc["elements"]}
        if got_elements != elements:
            fail("elements: olefile %s, survey %s" % (elements, got_elements))
        if doc["read"] != read or [u["input"] for u in doc["unread"]] != unread:
            fail("read %d, unread %s" % (doc["read"], doc["unread"]))
        if doc["saved"]["records"] != would_delete:
            fail("the survey would delete %d bytes, the walk's fates %d"
                 % (doc["saved"]["records"], would_delete))

        # The same batch, cleaning: what it removes from the Workbook streams.
        status, out, err = run_batch(binary, ["--delete-all", "--json", "books"], work)
        removed = 0
        for line in out.splitlines():
            w = json.loads(line)
            if w["status"] == "cleaned":
                removed += len(pc.workbook_stream(os.path.join(work, w["input"]))) - \
                    len(pc.workbook_stream(os.path.join(work, w["output"])))
        if removed != doc["saved"]["records"] + doc["saved"]["past_end"]:
            fail("the batch removed %d bytes, the survey said %d + %d"
                 % (removed, doc["saved"]["records"], doc["saved"]["past_end"]))
        return "%d read, %d unread, %d types, %d bytes deleted" % (
            read, len(unread), len(want), would_delete)


def gsf_names(path):
    listing = subprocess.run(["gsf", "list", path], capture_output=True, check=True).stdout
    names = set()
    for line in listing.decode("utf-8").splitlines()[1:]:
        m = re.match(r"^([df])\s+(\d+) (.*)$", line)
        if m and m.group(3) != "*root*":
            names.add((m.group(3).split("/")[0], m.group(1), int(m.group(2))))
    return names


def check_properties(binary, source, office=False):
    with pc.temp_dir() as work:
        name = os.path.basename(source)
        shutil.copyfile(source, os.path.join(work, name))
        open(os.path.join(work, "empty.ini"), "w").close()
        status, out, err = run_batch(
            binary, ["--list", "empty.ini", "--drop-properties", "--json", name], work)
        line = json.loads(out)
        if status != 0 or line["status"] != "cleaned":
            fail("exit %d: %s %s" % (status, out, err))
        source_path = os.path.join(work, name)
        output = os.path.join(work, line["output"])
        before = pc.top_level_elements(source_path)
        after = pc.top_level_elements(output)
        held = [p for p in PROPERTY_STREAMS if p in before]
        if not held:
            fail("%s holds no property stream: no test" % name)
        if sorted(line["left_out"]) != sorted(held):
            fail("left_out %s, the input holds %s" % (line["left_out"], held))
        want = {k: v for k, v in before.items()
                if k not in PROPERTY_STREAMS and not k.startswith("MBD") and k != "Workbook"}
        if {k: v for k, v in after.items() if k != "Workbook"} != want:
            fail("olefile: the copy holds %s, its input less the properties %s"
                 % (sorted(after), sorted(want)))
        records = [(r.type, r.data) for r in pc.read_records(before["Workbook"][1]).records]
        if [(r.type, r.data) for r in pc.read_records(after["Workbook"][1]).records] != records:
            fail("the Workbook's records differ")
        gone = {n for n in gsf_names(source_path) if n[0] in PROPERTY_STREAMS or
                n[0].startswith("MBD")}
        kept = {n for n in gsf_names(source_path) - gone if n[0] != "Workbook"}
        if {n for n in gsf_names(output) if n[0] != "Workbook"} != kept:
            fail("gsf: %s, its input less the properties %s" % (gsf_names(output), kept))
        if pc.xlrd_cells(output) != pc.xlrd_cells(source_path):
            fail("xlrd reads other cells")
        said = "%s left out; olefile, gsf, xlrd agree" % ", ".join(repr(h) for h in held)
        if office:
            import test_libreoffice as lo
            out_dir = os.path.join(work, "csv")
            os.mkdir(out_dir)
            lo.convert_to_csv([source_path, output], out_dir, os.path.join(work, "profile"))
            stem = os.path.splitext(name)[0]
            w, g = lo.csv_by_sheet(out_dir, stem), lo.csv_by_sheet(out_dir, stem + ".clean")
            if not w or w != g:
                fail("LibreOffice shows other sheets or cells: %s / %s" % (sorted(w), sorted(g)))
            said += ", LibreOffice too (%d sheets)" % len(w)
        if pc.sha256(source_path) != pc.sha256(source):
            fail("input changed")
        return said


def main():
    binary, mode = sys.argv[1], sys.argv[2]
    paths = [os.path.abspath(a) for a in sys.argv[3:] if a != "office"]
    if mode == "survey":
        said = check_survey(binary, paths)
    elif mode == "properties":
        said = check_properties(binary, paths[0], "office" in sys.argv[3:])
    else:
        fail("unknown mode " + mode)
    print("ok %s: %s" % (mode, said))


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL %s: %s" % (" ".join(sys.argv[2:]), e))
        sys.exit(1)
