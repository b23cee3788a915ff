"""The rcdrop package judged by the programs: every fixture and the sample,
with a list and with delete_all, through clean() and clean_file(), must give
rcdrop's report and output bytes and rcdrop-batch --json's line, and with
leave_out and drop_properties rcdrop-batch's with --leave-out and
--drop-properties; each kind of
bytes-like input the same result; eight threads on different workbooks the
results of one by one; wrong arguments TypeError or ValueError; files that
cannot be read OSError; damaged and encrypted workbooks their statuses."""
import array
import concurrent.futures
import glob
import mmap
import os
import pathlib
import shutil
import subprocess
import sys

import olefile
import pytest

import rcdrop

SOURCE = os.environ["RCDROP_SOURCE_DIR"]
RCDROP = os.environ["RCDROP_BIN"]
BATCH = os.environ["RCDROP_BATCH_BIN"]
SAMPLE_LIST = "E1\nE2\n5C\n8C\nDA\n"
WORKBOOKS = [os.path.join(SOURCE, "samples", "sample.xls")] + sorted(
    glob.glob(os.path.join(SOURCE, "tests", "fixtures", "*.xls")))
MODES = {"list": dict(list_text=SAMPLE_LIST), "delete_all": dict(delete_all=True)}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_rcdrop(folder, data, mode):
    """rcdrop's report and output (None when it left none) for the workbook."""
    folder.mkdir()
    (folder / "in.xls").write_bytes(data)
    args = [RCDROP, "in.xls"]
    if mode == "delete_all":
        args.append("/d")
    else:
        (folder / "rcdrop.ini").write_text(SAMPLE_LIST)
    report = subprocess.run(args, cwd=folder, capture_output=True, check=True).stdout
    out = folder / "rcdrop_out.xls"
    return report.decode(), out.read_bytes() if out.exists() else None


def run_batch(folder, data, mode):
    """rcdrop-batch --json's line and output for the workbook."""
    folder.mkdir()
    (folder / "in.xls").write_bytes(data)
    (folder / "list.ini").write_text(SAMPLE_LIST)
    args = [BATCH, "--json"] + (["--delete-all"] if mode == "delete_all" else
                                ["--list", "list.ini"]) + ["in.xls"]
    line = subprocess.run(args, cwd=folder, capture_output=True).stdout
    out = folder / "in.clean.xls"
    return line.decode(), out.read_bytes() if out.exists() else None


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("workbook", WORKBOOKS, ids=os.path.basename)
def test_clean_and_clean_file_give_the_programs_outputs(tmp_path, monkeypatch, workbook, mode):
    data = read(workbook)
    report, output = run_rcdrop(tmp_path / "tool", data, mode)
    line, batch_output = run_batch(tmp_path / "batch", data, mode)

    kept = rcdrop.clean(data, name="in.xls", keep_partial=True, **MODES[mode])
    assert kept.report == report
    assert kept.output == output
    plain = rcdrop.clean(data, name="in.xls", **MODES[mode])
    assert plain.output == batch_output
    assert plain.json == line.replace('"output":"in.clean.xls"', '"output":null')
    assert plain.ok == (batch_output is not None)

    monkeypatch.chdir(tmp_path)
    (tmp_path / "in.xls").write_bytes(data)
    (tmp_path / "list.ini").write_text(SAMPLE_LIST)
    file_mode = dict(list_file=pathlib.Path("list.ini")) if mode == "list" else MODES[mode]
    kept = rcdrop.clean_file("in.xls", b"rcdrop_out.xls", keep_partial=True, **file_mode)
    assert kept.report == report and kept.output is None
    assert (read("rcdrop_out.xls") if output is not None else None) == output
    assert os.path.exists("rcdrop_out.xls") == (output is not None)
    plain = rcdrop.clean_file(pathlib.Path("in.xls"), "in.clean.xls", **file_mode)
    assert plain.json == line
    assert os.path.exists("in.clean.xls") == (batch_output is not None)
    assert read("in.xls") == data


def top_level_names(path):
    """The names at a document's root, as olefile (Debian's scripts/deps.sh
    installs it) reads them."""
    with olefile.OleFileIO(path) as ole:
        return {parts[0] for parts in ole.listdir(streams=True, storages=True)}


# Elements left out: the names as the package takes them (exactly) and as
# rcdrop-batch's command line writes them (escaped); what the fixture holds
# of those left out.
LEAVE_OUT = [
    pytest.param(dict(drop_properties=True), ["--drop-properties"],
     {"\x05SummaryInformation", "\x05DocumentSummaryInformation"}, id="drop_properties"),
    pytest.param(dict(leave_out=["\x05summaryINFORMATION", "\x01CompObj", "\x05summaryINFORMATION"]),
     ["--leave-out", "\\005summaryINFORMATION", "--leave-out=\\x01CompObj",
      "--leave-out", "\\x05summaryINFORMATION"],
     {"\x05SummaryInformation", "\x01CompObj"}, id="by name, any case, twice"),
    pytest.param(dict(leave_out=("Nowhere", "Workbook"), drop_properties=False),
                 ["--leave-out", "Nowhere", "--leave-out", "Workbook"], set(),
                 id="held nowhere, and the Workbook stream"),
]


@pytest.mark.parametrize("what, options, left", LEAVE_OUT)
@pytest.mark.parametrize("workbook", ["lo_objects.xls", "gnumeric_index.xls"])
def test_leave_out_and_drop_properties_give_the_batchs_outputs(tmp_path, monkeypatch, workbook,
                                                               what, options, left):
    data = read(os.path.join(SOURCE, "tests", "fixtures", workbook))
    monkeypatch.chdir(tmp_path)
    (tmp_path / "in.xls").write_bytes(data)
    (tmp_path / "list.ini").write_text(SAMPLE_LIST)
    args = [BATCH, "--list", "list.ini"] + options + ["in.xls"]
    text = subprocess.run(args, capture_output=True, check=True).stdout.decode()
    batch_output = read("in.clean.xls")
    line = subprocess.run(args + ["--json"], capture_output=True, check=True).stdout.decode()
    heading = "== in.xls\n"
    assert text.startswith(heading) and "\nleft out:\n" in text

    r = rcdrop.clean(data, list_text=SAMPLE_LIST, name="in.xls", **what)
    assert r.report == text[len(heading):]
    assert r.json == line.replace('"output":"in.clean.xls"', '"output":null')
    assert r.output == batch_output
    assert set(r.left_out) == left & top_level_names("in.xls")
    assert not set(r.left_out) & top_level_names("in.clean.xls")

    os.remove("in.clean.xls")
    f = rcdrop.clean_file("in.xls", "in.clean.xls", list_file="list.ini", **what)
    assert (f.report, f.json, f.left_out) == (r.report, line, r.left_out)
    assert read("in.clean.xls") == batch_output


def test_without_leave_out_the_report_and_line_say_nothing_of_it():
    r = rcdrop.clean(read(os.path.join(SOURCE, "tests", "fixtures", "lo_objects.xls")),
                     leave_out=[], drop_properties=False)
    assert r.left_out == () and "left out:" not in r.report and "left_out" not in r.json
    assert "\x05SummaryInformation" not in r.json  # handed over, so named nowhere


def test_the_extension_refuses_names_the_library_cannot_take():
    # What rcdrop.clean refuses before it: the extension's own checks, and
    # the library's RCDROP_E_ARGUMENT for an empty name.
    def call(leave_out):
        return rcdrop._rcdrop._clean(b"", None, None, None, None, False, False, leave_out, False)
    for leave_out, error in (((b"",), ValueError), ((b"a\0b",), ValueError),
                             ((b"\xc3(",), ValueError), (["a"], TypeError), (("a",), TypeError)):
        with pytest.raises(error):
            call(leave_out)
    assert call((b"a",))[1] == "open_error"


def test_every_kind_of_bytes_like_input_gives_one_result(tmp_path):
    data = read(WORKBOOKS[0])
    (tmp_path / "w.xls").write_bytes(data)
    expected = rcdrop.clean(data, delete=[0x5C, 0xE1])
    assert expected.ok and expected.deleted == (0x5C, 0xE1)
    with open(tmp_path / "w.xls", "rb") as f, mmap.mmap(f.fileno(), 0,
                                                        access=mmap.ACCESS_READ) as mapped:
        inputs = {"bytearray": bytearray(data), "memoryview": memoryview(data),
                  "memoryview slice": memoryview(b"xx" + data)[2:], "mmap": mapped,
                  "array": array.array("B", data)}
        for kind, value in inputs.items():
            r = rcdrop.clean(value, delete=[0x5C, 0xE1])
            assert (r.output, r.report, r.json) == (expected.output, expected.report,
                                                  expected.json), kind


def test_eight_threads_give_the_results_of_one_by_one():
    datas = [read(w) for w in WORKBOOKS][:8]
    assert len(datas) == 8

    def outcome(data):
        r = rcdrop.clean(data, list_text="E1\nE2\n5C\nFC\nFD\n0B\n")
        return r.status, r.output, r.report, r.json

    alone = [outcome(d) for d in datas]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(outcome, datas)) == alone


@pytest.mark.parametrize("args, kwargs, error", [
    (("text",), {}, TypeError),
    ((12,), {}, TypeError),
    ((memoryview(b"abcd")[::2],), {}, ValueError),
    ((b"",), dict(delete=[256]), ValueError),
    ((b"",), dict(delete=[-1]), ValueError),
    ((b"",), dict(delete=["5C"]), TypeError),
    ((b"",), dict(delete="5C"), TypeError),
    ((b"",), dict(delete=5), TypeError),
    ((b"",), dict(delete=[1], list_text="E1"), ValueError),
    ((b"",), dict(list_text="E1", delete_all=True), ValueError),
    ((b"",), dict(list_text=5), TypeError),
    ((b"",), dict(delete_all="yes"), TypeError),
    ((b"",), dict(leave_out="Workbook"), TypeError),
    ((b"",), dict(leave_out=[b"Workbook"]), TypeError),
    ((b"",), dict(leave_out=None), TypeError),
    ((b"",), dict(leave_out=[""]), ValueError),
    ((b"",), dict(leave_out=["a\0b"]), ValueError),
    ((b"",), dict(leave_out=["\ud800"]), ValueError),
    ((b"",), dict(drop_properties=1), TypeError),
    ((b"",), dict(name=b"x"), TypeError),
    ((b"",), dict(unknown=1), TypeError),
], ids=repr)
def test_wrong_arguments(args, kwargs, error):
    with pytest.raises(error):
        rcdrop.clean(*args, **kwargs)


def test_files_that_cannot_be_read_raise_oserror(tmp_path):
    data = read(WORKBOOKS[0])
    with pytest.raises(FileNotFoundError):
        rcdrop.clean_file(tmp_path / "none.xls", tmp_path / "out.xls")
    with pytest.raises(IsADirectoryError):
        rcdrop.clean_file(tmp_path, tmp_path / "out.xls")
    with pytest.raises(FileNotFoundError):
        rcdrop.clean(data, list_file=tmp_path / "none.ini")
    with pytest.raises(TypeError):
        rcdrop.clean_file(3, "out.xls")
    assert not (tmp_path / "out.xls").exists()


def test_damaged_encrypted_and_no_workbook():
    damaged = rcdrop.clean(read(os.path.join(SOURCE, "tests", "fixtures", "corrupt_length.xls")),
                           delete_all=True)
    assert damaged.status == "copy_failed" and damaged.output is None
    assert damaged.messages[-1] == "read biff error."
    with pytest.raises(rcdrop.NotCleanedError) as caught:
        damaged.raise_for_status()
    assert isinstance(caught.value, rcdrop.Error) and caught.value.result is damaged
    assert caught.value.status == "copy_failed"

    encrypted = rcdrop.clean(read(os.path.join(SOURCE, "tests", "fixtures", "lo_encrypted.xls")),
                             delete_all=True)
    assert encrypted.status == "cleaned" and encrypted.deleted == ()
    assert encrypted.messages == ("encrypted workbook: nothing deleted.",)
    assert encrypted.raise_for_status() is encrypted

    for junk in (b"", b"E1\n", read(WORKBOOKS[0])[:700]):
        r = rcdrop.clean(junk, name="junk.xls")
        assert (r.status, r.messages, r.output) == ("open_error", ("open error: junk.xls",), None)
        assert r.report == "open error: junk.xls\n"


def test_the_package_as_installed():
    assert rcdrop.__version__ == os.environ["RCDROP_VERSION"]
    r = rcdrop.clean(read(WORKBOOKS[0]))
    assert r.target == () and r.deleted == () and len(r.seen) == 62  # nothing named: a look
    assert rcdrop.clean(read(WORKBOOKS[0]), delete_all=True).target is None
    with pytest.raises(AttributeError):
        r.status = "cleaned"
    folder = os.path.dirname(rcdrop.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    assert os.path.exists(os.path.join(folder, "__init__.pyi"))
    text = subprocess.run([sys.executable, "-c", "import rcdrop; help(rcdrop)"], capture_output=True,
                          text=True, env=dict(os.environ, PAGER="cat")).stdout
    for words in ("Cleans the workbook held in data", "Cleans the workbook at src into dst",
                  "raise_for_status", "NotCleanedError", "drop_properties=True"):
        assert words in text


def seeds(tmp_path_factory):
    """The fuzz targets' seed documents (fuzz/make_seeds.py), and those of the
    whole-run target that hold a whole document (not a bare stream), with
    their list file and mode."""
    out = tmp_path_factory.mktemp("seeds")
    subprocess.run([sys.executable, os.path.join(SOURCE, "fuzz", "make_seeds.py"), str(out)],
                   check=True, capture_output=True)
    cases = [("open_document-" + p.name, p.read_bytes(), SAMPLE_LIST, False)
             for p in sorted((out / "open_document").iterdir())]
    for p in sorted((out / "run_tool").iterdir()):
        raw = p.read_bytes()
        if len(raw) < 2 or raw[0] & 6:  # a bare stream, or no list file
            continue
        size = raw[1]
        cases.append(("run_tool-" + p.name, raw[2 + size:], raw[2:2 + size].decode("latin-1"),
                      bool(raw[0] & 1)))
    return cases


def test_the_fuzz_seeds_give_rcdrops_report_and_bytes(tmp_path, tmp_path_factory):
    cases = seeds(tmp_path_factory)
    assert len(cases) >= 15, len(cases)  # 7 documents and 14 whole runs today
    for name, data, list_text, delete_all in cases:
        folder = tmp_path / name
        folder.mkdir()
        (folder / "in.xls").write_bytes(data)
        args = [RCDROP, "in.xls"] + (["/d"] if delete_all else [])
        if not delete_all:
            (folder / "rcdrop.ini").write_bytes(list_text.encode("latin-1"))
        report = subprocess.run(args, cwd=folder, capture_output=True, check=True).stdout.decode(
            "utf-8", "surrogateescape")
        out = folder / "rcdrop_out.xls"
        what = dict(delete_all=True) if delete_all else dict(
            list_text=list_text.encode("latin-1"))
        r = rcdrop.clean(data, name="in.xls", keep_partial=True, **what)
        assert r.report == report, name
        assert r.output == (out.read_bytes() if out.exists() else None), name
