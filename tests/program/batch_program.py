#!/usr/bin/python3
"""The built rcdrop-batch on real workbooks and folders, judged against rcdrop
run alone on each workbook, olefile, Python's JSON and jsonschema.

  test_batch.py CASE RCDROP_BATCH RCDROP SOURCE_DIR

CASE is one of the functions named in CASES. Each runs in a scratch folder of
its own and checks the exit status, what was printed, which outputs were made
(byte for byte rcdrop's) and that every input is as it was.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import olefile

BATCH, RCDROP, SOURCE = (None, None, None)
TIMEOUT = 300


def fail(msg):
    raise AssertionError(msg)


def expect(ok, msg):
    if not ok:
        fail(msg)


def fixtures():
    """Every committed workbook, the damaged ones and the sample among them."""
    folder = os.path.join(SOURCE, "tests", "fixtures")
    books = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".xls"))
    return books + [os.path.join(SOURCE, "samples", "sample.xls")]


def sample_list():
    return os.path.join(SOURCE, "samples", "rcdrop.ini")


def batch(args, cwd, stdin=b"", env=None, preexec=None, program=None):
    proc = subprocess.run([program or BATCH] + args, cwd=cwd, input=stdin, capture_output=True,
                          timeout=TIMEOUT, env=env, preexec_fn=preexec)
    return proc


def alone(path, list_file, delete_all):
    """rcdrop's report and output for path (given as is) in a fresh folder."""
    with tempfile.TemporaryDirectory(prefix="rcdrop_alone_") as work:
        if not delete_all:
            shutil.copyfile(list_file, os.path.join(work, "rcdrop.ini"))
        proc = subprocess.run([RCDROP, path] + (["/d"] if delete_all else []), cwd=work,
                              capture_output=True, timeout=TIMEOUT)
        out = os.path.join(work, "rcdrop_out.xls")
        data = None
        if os.path.exists(out):
            with open(out, "rb") as f:
                data = f.read()
        return proc.stdout, data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def blocks(stdout):
    """The text mode's blocks: (path, report) in order."""
    out = []
    parts = re.split(rb"^== (.*)\n", stdout, flags=re.M)
    expect(parts[0] == b"", "text before the first block: %r" % parts[0][:100])
    for i in range(1, len(parts), 2):
        out.append((parts[i], parts[i + 1]))
    return out


def schema():
    """The schema of the man page, where a user reads it."""
    with open(os.path.join(SOURCE, "docs", "rcdrop-batch.1")) as f:
        page = f.read()
    block = page[page.index("A small schema"):]
    block = block[block.index(".nf\n") + 4:block.index(".fi\n")]
    return json.loads(block)


def check_json_lines(stdout):
    import jsonschema
    lines = [json.loads(l) for l in stdout.decode("utf-8").splitlines()]
    s = schema()
    for line in lines:
        jsonschema.validate(line, s)
        expect(list(line) == s["required"], "keys in the order %s" % list(line))
    return lines


def snapshot(top):
    files = {}
    for folder, _, names in os.walk(os.fsencode(top)):
        for n in names:
            p = os.path.join(folder, n)
            if not os.path.islink(p) and os.path.isfile(p):
                files[p] = read(p)
    return files


def no_temporaries(top):
    left = [p for p in snapshot(top) if os.path.basename(p).startswith((b".rcdrop-", b"~rcdrop"))]
    expect(not left, "temporary files left: %s" % left)


# ---------------------------------------------------------------------------


def against_rcdrop(top):
    """Every fixture and the sample, in nested folders, in both modes and in
    both forms of report: each block and output as rcdrop alone makes them;
    a copy that stopped early leaves none; olefile opens every output."""
    tree = os.path.join(top, "books")
    names = []
    for i, src in enumerate(fixtures()):
        folder = os.path.join(tree, "sub%d" % (i % 3), "deeper" if i % 2 else "")
        os.makedirs(folder, exist_ok=True)
        dest = os.path.join(folder, os.path.basename(src))
        shutil.copyfile(src, dest)
        names.append(dest)
    before = snapshot(tree)
    for delete_all in (False, True):
        for form in ("text", "json"):
            for p in list(snapshot(tree)):
                if p.endswith(b".clean.xls"):
                    os.remove(p)
            mode = ["--delete-all"] if delete_all else ["--list", sample_list()]
            proc = batch(mode + ["--jobs", "3"] + (["--json"] if form == "json" else []) + [tree],
                         top)
            found = blocks(proc.stdout) if form == "text" else [
                (os.fsencode(l["input"]), l) for l in check_json_lines(proc.stdout)]
            expect(sorted(p for p, _ in found) == sorted(os.fsencode(n) for n in names),
                   "found %s" % [p for p, _ in found])
            cleaned = 0
            for path, got in found:
                report, data = alone(path, sample_list(), delete_all)
                out = os.path.splitext(path)[0] + b".clean.xls"
                whole = data is not None and b"read biff error." not in report
                if form == "text":
                    expect(got == report, "%s: batch\n%s\nrcdrop\n%s" % (path, got, report))
                else:
                    head = report.split(b"record:\n")[0].decode("utf-8")
                    expect(got["messages"] == head.splitlines(), "%s: %s" % (path, got))
                    expect(got["status"] == ("cleaned" if whole else
                                             "copy_failed" if data is not None else got["status"]),
                           "%s: %s" % (path, got["status"]))
                    expect(got["bytes_in"] == os.path.getsize(path), "bytes_in %s" % got)
                    expect(got["bytes_out"] == (len(data) if whole else 0), "bytes_out %s" % got)
                    expect((got["target"] is None) == delete_all, "target %s" % got)
                if whole:
                    cleaned += 1
                    expect(read(out) == data, "%s differs from rcdrop's output" % out)
                    expect(olefile.isOleFile(out), "olefile does not open %s" % out)
                    ole = olefile.OleFileIO(out)
                    expect(ole.exists("Workbook"), "no Workbook in %s" % out)
                    ole.close()
                else:
                    expect(not os.path.exists(out), "%s made by a copy that stopped" % out)
            expect(0 < cleaned < len(names), "give the test clean and damaged workbooks")
            expect(proc.returncode == 1, "exit %d with a damaged workbook" % proc.returncode)
            summary = proc.stderr.decode()
            expect(re.fullmatch(r"rcdrop-batch: %d cleaned, %d not cleaned \(%d copy failed\), "
                                r"\d+\.\d MB in, \d+\.\d MB out, \d+\.\d s\n"
                                % (cleaned, len(names) - cleaned, len(names) - cleaned),
                                summary), summary)
    after = {p: d for p, d in snapshot(tree).items() if not p.endswith(b".clean.xls")}
    expect(after == before, "an input changed")
    no_temporaries(top)


def folders(top):
    """Nested folders in name order, .XLS in any case, .clean.xls left out, a
    link to a file taken, a link to a folder and a FIFO not."""
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    t = os.path.join(top, "t")
    for rel in ("b.xls", "A.XLS", "a.clean.xls", "c.Clean.Xls", "sub/z.xls", "sub/deep/y.xLs",
                "notes.txt", "a.xlsx", "Sub2/x.xls"):
        os.makedirs(os.path.dirname(os.path.join(t, rel)), exist_ok=True)
        shutil.copyfile(sample, os.path.join(t, rel))
    outside = os.path.join(top, "outside")
    os.makedirs(outside)
    shutil.copyfile(sample, os.path.join(outside, "o.xls"))
    os.symlink(outside, os.path.join(t, "linked"))
    os.symlink(os.path.join(outside, "o.xls"), os.path.join(t, "l.xls"))
    os.mkfifo(os.path.join(t, "fifo.xls"))
    proc = batch(["--delete-all", "--jobs", "2", "t"], top)
    paths = [p.decode() for p, _ in blocks(proc.stdout)]
    expect(paths == ["t/A.XLS", "t/Sub2/x.xls", "t/b.xls", "t/l.xls", "t/sub/deep/y.xLs",
                     "t/sub/z.xls"], "found %s" % paths)
    expect(proc.returncode == 0, "exit %d" % proc.returncode)
    expect(os.path.isfile(os.path.join(t, "A.clean.xls")), "no A.clean.xls")
    expect(os.path.isfile(os.path.join(t, "l.clean.xls")), "no output for the link to a file")
    expect(not os.path.exists(os.path.join(outside, "o.clean.xls")), "a linked folder was searched")
    expect(read(os.path.join(t, "l.clean.xls")) == alone(sample, None, True)[1], "l.clean.xls")
    # A link to a folder named is not followed, but for a separator at its
    # end; a FIFO named is no workbook.
    proc = batch(["--delete-all", "t/linked", "t/linked/", "t/fifo.xls", "nowhere"], top)
    got = blocks(proc.stdout)
    expect([p for p, _ in got] == [b"t/linked", b"t/linked/o.xls", b"t/fifo.xls", b"nowhere"],
           "%s" % got)
    expect(got[0][1] == b"not found: t/linked\n", "%s" % got[0][1])
    expect(got[2][1] == b"not found: t/fifo.xls\n", "%s" % got[2][1])
    expect(got[3][1] == b"not found: nowhere\n", "%s" % got[3][1])
    expect(proc.returncode == 1, "exit %d" % proc.returncode)


def standard_input(top):
    """Paths read from "-", one a line with CR LF, or NUL-separated with -0."""
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    os.makedirs(os.path.join(top, "d"))
    for name in ("a.xls", "b c.xls", "d/e.xls"):
        shutil.copyfile(sample, os.path.join(top, name))
    proc = batch(["--delete-all", "-"], top, stdin=b"a.xls\r\n\nb c.xls\nd\n")
    expect([p for p, _ in blocks(proc.stdout)] == [b"a.xls", b"b c.xls", b"d/e.xls"],
           proc.stdout[:300])
    expect(proc.returncode == 0, "exit %d" % proc.returncode)
    found = subprocess.run(["find", ".", "-name", "*.xls", "!", "-name", "*.clean.xls",
                            "-print0"], cwd=top, capture_output=True, check=True).stdout
    proc = batch(["--delete-all", "--json", "-0", "-"], top, stdin=found)
    lines = check_json_lines(proc.stdout)
    expect(sorted(l["input"] for l in lines) == ["./a.xls", "./b c.xls", "./d/e.xls"],
           "%s" % [l["input"] for l in lines])
    expect(all(l["status"] == "cleaned" for l in lines), proc.stdout)


def out_dir(top):
    """--out-dir mirrors the paths as given, less root and "..", folders made;
    an existing output there is replaced whole."""
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    for rel in ("work/r/a/b/c.xls", "reports/q.xls"):
        os.makedirs(os.path.dirname(os.path.join(top, rel)), exist_ok=True)
        shutil.copyfile(sample, os.path.join(top, rel))
    work = os.path.join(top, "work")
    absolute = os.path.join(top, "reports", "q.xls")
    os.makedirs(os.path.join(work, "out", "r"))
    with open(os.path.join(work, "out", "r", "old.txt"), "w") as f:
        f.write("kept")
    stale = os.path.join(work, "out", "reports", "q.clean.xls")
    os.makedirs(os.path.dirname(stale))
    with open(stale, "wb") as f:
        f.write(b"stale")
    proc = batch(["--list", sample_list(), "--out-dir", "out", "r", "../reports", absolute],
                 work)
    expect(proc.returncode == 0, "exit %d: %s" % (proc.returncode, proc.stderr))
    got = blocks(proc.stdout)
    expect([p for p, _ in got] == [b"r/a/b/c.xls", b"../reports/q.xls", os.fsencode(absolute)],
           "%s" % [p for p, _ in got])
    data = alone(sample, sample_list(), False)[1]
    for rel in ("out/r/a/b/c.clean.xls", "out/reports/q.clean.xls"):
        expect(read(os.path.join(work, rel)) == data, rel)
    # The absolute path maps to out/<its parts>: another output.
    mirrored = os.path.join(work, "out") + absolute[:-4] + ".clean.xls"
    expect(read(mirrored) == data, mirrored)
    expect(read(os.path.join(work, "out", "r", "old.txt")) == b"kept", "old.txt")
    expect(not os.path.exists(os.path.join(work, "r", "a", "b", "c.clean.xls")), "made beside")
    no_temporaries(top)
    # Again: every output replaced whole, a new file in its place.
    first = os.stat(os.path.join(work, "out", "reports", "q.clean.xls")).st_ino
    proc = batch(["--list", sample_list(), "--out-dir", "out", "r", "../reports"], work)
    expect(proc.returncode == 0, "second run: exit %d %s" % (proc.returncode, proc.stderr))
    expect(os.stat(os.path.join(work, "out", "reports", "q.clean.xls")).st_ino != first,
           "the output was written in place")
    expect(read(os.path.join(work, "out", "reports", "q.clean.xls")) == data, "q.clean.xls")


# Names and how the text shows them: the controls (C0, DEL, C1, U+009B as
# C2 9B or as a lone byte) as \\xNN, so that a name cannot drive the terminal
# or forge a line; other text as it is. The JSON gives every byte back.
SHOWN = [
    (b"esc\x1b]2;owned\x07\x1b[2J.xls", b"esc\\x1B]2;owned\\x07\\x1B[2J.xls"),
    (b"line\nfeed.xls", b"line\\x0Afeed.xls"),
    (b"del\x7f.xls", b"del\\x7F.xls"),
    (b"csi\xc2\x9b2J.xls", b"csi\\x9B2J.xls"),
    (b"lone\x9b2J.xls", b"lone\\x9B2J.xls"),
    ("caf\u00e9 \u65e5\u672c.xls".encode(), "caf\u00e9 \u65e5\u672c.xls".encode()),
    ("sep\u2028par\u2029nel\u0085.xls".encode(), "sep\u2028par\u2029nel".encode() + b"\\x85.xls"),
    (b"bad\xff\xfe name.xls", b"bad\\xFF\\xFE name.xls"),
    (b"half\xe2\x82.XLS", b"half\\xE2\\x82.XLS"),
    (b"my book.xls", b"my book.xls"),
    (b"quote\"back\\slash\ttab.xls", b"quote\"back\\slash\\x09tab.xls"),
]


def printable(text):
    """No control character but the line ends: what a terminal may be given."""
    try:
        chars = text.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return not any(ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) < 0xA0 for c in chars)


def names(top):
    """The names of SHOWN: the outputs' names follow; the text of both
    programs shows them as SHOWN says, and nothing else is a control; the
    JSON gives every byte back through Python's surrogateescape, escapes the
    line separators (U+0085, U+2028, U+2029, which str.splitlines() splits
    at) and its messages are the text's lines."""
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    d = os.fsencode(os.path.join(top, "n"))
    os.makedirs(d)
    for n, _ in SHOWN:
        shutil.copyfile(sample, os.path.join(d, n))
    proc = batch(["--delete-all", "--json", "n"], top)
    for raw in ("\u0085", "\u2028", "\u2029"):
        expect(raw.encode() not in proc.stdout, "a raw %r in the JSON" % raw)
    lines = check_json_lines(proc.stdout)
    got = [l["input"].encode("utf-8", "surrogateescape") for l in lines]
    expect(got == sorted(b"n/" + n for n, _ in SHOWN), "inputs back: %s" % got)
    data = alone(sample, None, True)[1]
    for l in lines:
        expect(l["status"] == "cleaned", "%s" % l)
        out = l["output"].encode("utf-8", "surrogateescape")
        src = l["input"].encode("utf-8", "surrogateescape")
        expect(out == src[:-4] + b".clean.xls", "output %r of %r" % (out, src))
        expect(read(os.path.join(os.fsencode(top), out)) == data, "%r" % out)
    # The text of the batch, a block for each, and rcdrop's message for each
    # name where no file is.
    proc = batch(["--delete-all", "n"], top)
    expect(printable(proc.stdout), "a control in the text: %r" % proc.stdout)
    shown = [p for p, _ in blocks(proc.stdout)]
    expect(shown == [b"n/" + s for n, s in sorted(SHOWN)], "shown: %r" % shown)
    for n, s in SHOWN:
        report = subprocess.run([RCDROP, b"gone/" + n, "/d"], cwd=top, capture_output=True,
                                timeout=TIMEOUT).stdout
        expect(report == b"not found: gone/" + s + b"\n", "rcdrop printed %r" % report)
        proc = batch(["--delete-all", "--json", os.fsdecode(b"gone/" + n)], top)
        line = check_json_lines(proc.stdout)[0]
        expect(line["input"].encode("utf-8", "surrogateescape") == b"gone/" + n, "%s" % line)
        expect(line["messages"] == [os.fsdecode(b"not found: gone/" + s)], "%s" % line)
        proc = batch(["--delete-all", os.fsdecode(b"gone/" + n)], top)
        expect(proc.stdout == b"== gone/" + s + b"\nnot found: gone/" + s + b"\n", proc.stdout)


def output_taken(top):
    """An input that is another input's output name, an output that is a link
    to an input, one output for two inputs: none of these is written."""
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    other = os.path.join(SOURCE, "tests", "fixtures", "xlwt_large.xls")
    shutil.copyfile(sample, os.path.join(top, "x.xls"))
    shutil.copyfile(other, os.path.join(top, "x.clean.xls"))
    shutil.copyfile(sample, os.path.join(top, "a.xls"))
    shutil.copyfile(other, os.path.join(top, "b.xls"))
    os.symlink("b.xls", os.path.join(top, "a.clean.xls"))
    before = snapshot(top)
    proc = batch(["--delete-all", "x.xls", "x.clean.xls", "a.xls", "b.xls", "./b.xls"], top)
    got = blocks(proc.stdout)
    expect([p for p, _ in got] == [b"x.xls", b"x.clean.xls", b"a.xls", b"b.xls", b"./b.xls"],
           "%s" % got)
    expect(got[0][1] == b"output taken by another workbook: x.clean.xls\n", got[0][1])
    expect(got[1][1] == alone(other, None, True)[0], got[1][1])
    expect(got[2][1] == b"output taken by another workbook: a.clean.xls\n", got[2][1])
    expect(got[3][1] == alone(other, None, True)[0], got[3][1])
    expect(got[4][1] == b"output taken by another workbook: ./b.clean.xls\n", got[4][1])
    expect(proc.returncode == 1, "exit %d" % proc.returncode)
    for p, data in before.items():
        expect(read(p) == data, "%s changed" % p)
    expect(os.path.islink(os.path.join(top, "a.clean.xls")), "the link was replaced")
    expect(b"3 not cleaned (3 output taken)" in proc.stderr, proc.stderr)


def read_only_folder(top):
    """A folder the batch may not write in: its workbook is not cleaned
    (create output_file error.), the others are; with --out-dir too."""
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    for rel in ("ro/a.xls", "rw/b.xls"):
        os.makedirs(os.path.dirname(os.path.join(top, rel)), exist_ok=True)
        shutil.copyfile(sample, os.path.join(top, rel))
    os.makedirs(os.path.join(top, "locked"))
    for folder in ("", "ro", "rw", "locked"):
        os.chmod(os.path.join(top, folder), 0o777)
    for folder in ("ro", "locked"):
        os.chmod(os.path.join(top, folder), 0o555)
    # Root writes anywhere: the batch runs as nobody there, from a copy of the
    # program that nobody may run (the build can lie under a private home).
    preexec, program = None, None
    if os.geteuid() == 0:
        def preexec():
            os.setgid(65534)
            os.setuid(65534)
        program = os.path.join(top, "rcdrop-batch")
        shutil.copyfile(BATCH, program)
        os.chmod(program, 0o755)
    proc = batch(["--delete-all", "ro", "rw"], top, preexec=preexec, program=program)
    got = blocks(proc.stdout)
    expect(got[0] == (b"ro/a.xls", b"create output_file error.\n"), "%s" % got)
    expect(got[1][1] == alone(sample, None, True)[0], "%s" % got)
    expect(proc.returncode == 1, "exit %d" % proc.returncode)
    expect(b"1 not cleaned (1 create error)" in proc.stderr, proc.stderr)
    proc = batch(["--delete-all", "--json", "--out-dir", "locked/out", "rw"], top,
                 preexec=preexec, program=program)
    line = check_json_lines(proc.stdout)[0]
    expect(line["status"] == "create_error" and line["output"] is None, "%s" % line)
    expect(line["messages"] == ["create output_file error."], "%s" % line)
    expect(not os.path.exists(os.path.join(top, "locked", "out")), "a folder was made")
    no_temporaries(top)


def usage(top):
    """Usage errors exit 2 with a message and a hint; --help and --version."""
    cases = [
        ([], b"--list FILE or --delete-all is needed"),
        (["x.xls"], b"--list FILE or --delete-all is needed"),
        (["--delete-all"], b"no PATH given"),
        (["--delete-all", "--list", "l", "x"], b"--list and --delete-all exclude each other"),
        (["--delete-all", "--jobs", "0", "x"], b"--jobs takes a number from 1 to 128, not 0"),
        (["--delete-all", "--frobnicate", "x"], b"unknown option --frobnicate"),
        (["--delete-all", "x", "--out-dir"], b"--out-dir needs a value"),
        (["--delete-all", "--x\x1b[2J\x9b", "x"], b"unknown option --x\\x1B[2J\\x9B"),
    ]
    for args, said in cases:
        proc = batch(args, top)
        expect(proc.returncode == 2, "%s: exit %d" % (args, proc.returncode))
        expect(proc.stdout == b"", "%s: %s" % (args, proc.stdout))
        expect(proc.stderr == b"rcdrop-batch: " + said + b"\nTry 'rcdrop-batch --help'.\n",
               "%s: %s" % (args, proc.stderr))
    proc = batch(["--list", "missing.ini", "x.xls"], top)
    expect(proc.returncode == 2 and proc.stdout == b"", "missing list: %d" % proc.returncode)
    expect(proc.stderr == b"rcdrop-batch: cannot read the list file: missing.ini\n", proc.stderr)
    proc = batch(["--list", "gone\n\x1b.ini", "x.xls"], top)
    expect(proc.stderr == b"rcdrop-batch: cannot read the list file: gone\\x0A\\x1B.ini\n",
           proc.stderr)
    proc = batch(["--help"], top)
    expect(proc.returncode == 0 and proc.stdout.startswith(b"usage: rcdrop-batch [OPTIONS] PATH")
           and proc.stderr == b"", "--help: %d %s" % (proc.returncode, proc.stdout[:60]))
    proc = batch(["--version"], top)
    expect(proc.returncode == 0 and re.fullmatch(rb"rcdrop-batch \d+\.\d+\.\d+\n", proc.stdout),
           "--version: %s" % proc.stdout)


def full_output(top):
    """Standard output on a full device: the workbooks are cleaned, but
    their reports are lost, which standard error says, and the exit status
    is 1."""
    if not os.path.exists("/dev/full"):
        print("SKIP: no /dev/full here")
        return
    shutil.copyfile(os.path.join(SOURCE, "samples", "sample.xls"), os.path.join(top, "a.xls"))
    for mode in ([], ["--json"]):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([BATCH, "--delete-all"] + mode + ["a.xls"], cwd=top,
                                  stdout=full, stderr=subprocess.PIPE, timeout=TIMEOUT)
        expect(proc.returncode == 1, "%s: exit %d" % (mode, proc.returncode))
        lines = proc.stderr.decode().splitlines()
        expect(lines[-1] == "rcdrop-batch: standard output could not be written: reports were "
               "lost", "%s: %r" % (mode, proc.stderr))
        expect(lines[-2].startswith("rcdrop-batch: 1 cleaned, 0 not cleaned"), proc.stderr)
        expect(os.path.exists(os.path.join(top, "a.clean.xls")), "no output")


def readme_parallel(top):
    """The README's recipe with GNU parallel: the path list in shards, each
    shard a batch of its own; every workbook cleaned once, as rcdrop would."""
    if shutil.which("parallel") is None:
        print("SKIP: GNU parallel is not installed (scripts/deps.sh installs it)")
        return
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    recipe = re.search(r"```sh\n(find [^`]*parallel[^`]*)```", readme).group(1)
    # Shards of a few workbooks, so that these few make several.
    expect(" -N 1000 " in recipe, "the recipe's shard size: %s" % recipe)
    recipe = recipe.replace(" -N 1000 ", " -N 4 ")
    shutil.copyfile(sample_list(), os.path.join(top, "rcdrop.ini"))
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    other = os.path.join(SOURCE, "tests", "fixtures", "xlwt_large.xls")
    wanted = []
    for i in range(25):
        rel = os.path.join("reports", "y%d" % (i % 4), "w%02d.xls" % i)
        os.makedirs(os.path.dirname(os.path.join(top, rel)), exist_ok=True)
        shutil.copyfile(sample if i % 2 else other, os.path.join(top, rel))
        wanted.append(rel)
    env = dict(os.environ, PATH=os.path.dirname(BATCH) + os.pathsep + os.environ["PATH"])
    # GNU parallel asks once to be cited, on a terminal only; its home for the note.
    env["HOME"] = top
    proc = subprocess.run(["bash", "-c", recipe], cwd=top, env=env, capture_output=True,
                          timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    expect(proc.returncode == 0, "recipe exit %d:\n%s" % (proc.returncode, proc.stderr[-2000:]))
    with open(os.path.join(top, "results.jsonl"), "rb") as f:
        lines = check_json_lines(f.read())
    inputs = sorted(os.path.normpath(l["input"]) for l in lines)
    expect(inputs == sorted(wanted), "inputs %s" % inputs)
    for l in lines:
        src = sample if int(os.path.basename(l["input"])[1:3]) % 2 else other
        expect(l["status"] == "cleaned", "%s" % l)
        expect(read(os.path.join(top, l["output"])) == alone(src, sample_list(), False)[1],
               l["output"])
    expect(proc.stderr.count(b"rcdrop-batch: ") >= 2, "fewer than two shards:\n%s" % proc.stderr)


def terminal(top):
    """Standard error a terminal: progress lines drawn over each other, each
    of the documented shape, cleared before the summary; standard output
    holds only the reports."""
    import pty
    sample = os.path.join(SOURCE, "samples", "sample.xls")
    big = os.path.join(SOURCE, "tests", "fixtures", "xlwt_large.xls")
    os.makedirs(os.path.join(top, "d"))
    for i in range(40):
        shutil.copyfile(big if i % 4 == 0 else sample, os.path.join(top, "d", "w%02d.xls" % i))
    leader, follower = pty.openpty()
    proc = subprocess.Popen([BATCH, "--delete-all", "--jobs", "2", "d"], cwd=top,
                            stdout=subprocess.PIPE, stderr=follower, stdin=subprocess.DEVNULL)
    os.close(follower)
    err = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the other end is closed
            break
        if not chunk:
            break
        err += chunk
    out = proc.communicate(timeout=TIMEOUT)[0]
    os.close(leader)
    expect(proc.returncode == 0, "exit %d" % proc.returncode)
    expect(len(blocks(out)) == 40 and b"\r" not in out, "standard output: %r" % out[:200])
    err = err.replace(b"\r\n", b"\n")  # the terminal's own line end
    frames, _, summary = err.rpartition(b"\r")
    expect(re.fullmatch(rb"rcdrop-batch: 40 cleaned, 0 not cleaned, \d+\.\d MB in, "
                        rb"\d+\.\d MB out, \d+\.\d s\n", summary), "summary %r" % summary)
    shape = rb"rcdrop-batch: \d+ of 40 workbooks(, \d+\.\d MB/s(, \d+ (s|min) left)?)? *"
    drawn = [f for f in frames.split(b"\r") if f]
    print("frames drawn: %d" % len(drawn))
    for frame in drawn:
        expect(re.fullmatch(shape, frame) or re.fullmatch(rb" +", frame),
               "a frame of another shape: %r" % frame)
    if drawn:
        # The last frame blanks the line it covers.
        expect(re.fullmatch(rb" +", drawn[-1]), "not cleared: %r" % drawn[-1])


CASES = [against_rcdrop, folders, standard_input, out_dir, names, output_taken, full_output,
         read_only_folder, usage, terminal, readme_parallel]


def main():
    global BATCH, RCDROP, SOURCE
    case, BATCH, RCDROP, SOURCE = sys.argv[1], *(os.path.abspath(a) for a in sys.argv[2:5])
    run = {c.__name__: c for c in CASES}[case]
    top = tempfile.mkdtemp(prefix="rcdrop_batch_")
    try:
        run(top)
    finally:
        for folder, dirs, _ in os.walk(top):
            for d in dirs:
                p = os.path.join(folder, d)
                if not os.path.islink(p):
                    os.chmod(p, 0o755)
        shutil.rmtree(top)


if __name__ == "__main__":
    try:
        main()
        print("ok")
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
