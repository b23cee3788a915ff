#!/usr/bin/python3
"""Cases of the Windows console build that the shared end-to-end tests cannot
show: non-ASCII names, the wide command line, CR LF list files, links at the
output name, and that rcdrop.exe writes exactly the bytes the Linux build
writes for the same input.

And rcdrop-batch.exe: wildcards it expands itself, names from the wide
command line, CR LF text, outputs the bytes of the Linux build's.

Run by scripts/test_windows.sh, under Wine, with the environment it sets up:
    windows_cases.py RCDROP_EXE LINUX_RCDROP FILE_ENV_CHECK_EXE BATCH_EXE LINUX_BATCH
Every run is bounded by a timeout. Exit status 0 when all cases pass.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(ROOT, "samples", "sample.xls")
SAMPLE_LIST = os.path.join(ROOT, "samples", "rcdrop.ini")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
RUN_TIMEOUT = "60"
OUTPUT = "rcdrop_out.xls"

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


class result:
    def __init__(self, stdout, stderr, rc, output, inputs):
        self.stdout = stdout
        self.stderr = stderr
        self.rc = rc
        self.output = output  # bytes of rcdrop_out.xls, None if absent
        self.inputs = inputs  # name -> bytes after the run


def read_or_none(path):
    if not os.path.lexists(path) or not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def run_in(command, work, args, inputs):
    proc = subprocess.run(["timeout", RUN_TIMEOUT] + command + args, cwd=work,
                          stdin=subprocess.DEVNULL, capture_output=True)
    after = {name: read_or_none(os.path.join(work, name)) for name in inputs}
    return result(proc.stdout, proc.stderr, proc.returncode,
                  read_or_none(os.path.join(work, OUTPUT)), after)


def prepare(work, inputs, list_file, links):
    """inputs: name -> source path; list_file: bytes or None;
    links: name -> (kind, target) with kind "sym" or "hard"."""
    os.makedirs(work)
    for name, source in inputs.items():
        shutil.copyfile(source, os.path.join(work, name))
    if list_file is not None:
        with open(os.path.join(work, "rcdrop.ini"), "wb") as f:
            f.write(list_file)
    for name, (kind, target) in links.items():
        if kind == "sym":
            os.symlink(target, os.path.join(work, name))
        else:
            os.link(os.path.join(work, target), os.path.join(work, name))


def original_bytes(inputs):
    out = {}
    for name, source in inputs.items():
        with open(source, "rb") as f:
            out[name] = f.read()
    return out


def crlf(text):
    return text.replace(b"\n", b"\r\n")


def run_pair(scratch, label, args, inputs, list_file=None, links=None, extra=None):
    """The same run by both builds, each in its own fresh directory: the
    Windows build prints the Linux build's text with CR LF line ends and
    leaves the same bytes on disk."""
    links = links or {}
    runs = {}
    for side, command in (("linux", [LINUX]), ("windows", ["wine", EXE])):
        work = os.path.join(scratch, label.replace(" ", "_").replace("/", "_"), side)
        prepare(work, inputs, list_file, links)
        runs[side] = run_in(command, work, args, inputs)
    linux, windows = runs["linux"], runs["windows"]
    what = label + ": "
    expect(linux.rc == 0 and windows.rc == 0,
           what + "exit status %d (linux) %d (windows)" % (linux.rc, windows.rc))
    expect(windows.stderr == b"" and linux.stderr == b"", what + "nothing on standard error")
    expect(windows.stdout == crlf(linux.stdout),
           what + "standard output differs:\n  linux   %r\n  windows %r"
           % (linux.stdout, windows.stdout))
    expect(b"\n" not in windows.stdout.replace(b"\r\n", b""), what + "bare LF in windows output")
    expect(windows.output == linux.output,
           what + "rcdrop_out.xls differs (%s vs %s bytes)"
           % (None if linux.output is None else len(linux.output),
              None if windows.output is None else len(windows.output)))
    expect(windows.inputs == original_bytes(inputs), what + "an input file changed")
    if extra:
        extra(what, windows)
    return windows


def run_windows(scratch, label, args, inputs, expected_stdout):
    work = os.path.join(scratch, label.replace(" ", "_"))
    prepare(work, inputs, None, {})
    got = run_in(["wine", EXE], work, args, inputs)
    expect(got.rc == 0, label + ": exit status %d" % got.rc)
    expect(got.stdout == expected_stdout,
           label + ": standard output\n  expected %r\n  got      %r" % (expected_stdout, got.stdout))
    expect(got.output is None, label + ": an output file was made")


def comparison_cases(scratch):
    fixtures = [SAMPLE] + sorted(os.path.join(FIXTURES, f) for f in os.listdir(FIXTURES)
                                 if f.endswith(".xls"))
    with open(SAMPLE_LIST, "rb") as f:
        sample_list = f.read()
    for path in fixtures:
        name = os.path.basename(path)
        run_pair(scratch, name + " list", [name], {name: path}, list_file=sample_list)
        run_pair(scratch, name + " /d", [name, "/d"], {name: path})
    # The switch in capitals, with no list file at all.
    run_pair(scratch, "sample /D", ["sample.xls", "/D"], {"sample.xls": SAMPLE},
             extra=lambda what, w: expect(b"\r\ntarget:" not in w.stdout, what + "target table"))


def path_cases(scratch):
    # Names whose characters lie in the ANSI code page but differ in the OEM one,
    # names outside the ANSI code page, and spaces: each must reach its file.
    for name in (u"caf\u00e9 d\u00e9j\u00e0 vu.xls",
                 u"\u043e\u0442\u0447\u0451\u0442 \u0437\u0430 2024 \u0433\u043e\u0434.xls",
                 u"\u8868 1 & 2 (copy).xls"):
        run_pair(scratch, "path " + name, [name, "/d"], {name: SAMPLE},
                 extra=lambda what, w: expect(w.stdout.startswith(b"record:\r\n"),
                                              what + "report expected"))

    # Messages show the argument as the narrow command line has it: in the ANSI
    # code page (Wine's is 1252 under an English or C locale), "?" for the rest.
    # The length limit counts those narrow bytes, not the UTF-8 ones.
    e_acute = u"\u00e9"
    windows_only = [
        ("missing accented", [u"caf\u00e9 absent.xls", "/d"], b"not found: caf\xe9 absent.xls\r\n"),
        ("missing cyrillic", [u"\u043d\u0435\u0442 \u0444\u0430\u0439\u043b\u0430.xls", "/d"],
         b"not found: ??? ?????.xls\r\n"),
        ("wildcard not expanded", ["*.xls", "/d"], b"not found: *.xls\r\n"),
        ("260 narrow bytes", [e_acute * 256 + ".xls", "/d"],
         b"not found: " + b"\xe9" * 256 + b".xls\r\n"),
        ("261 narrow bytes", [e_acute * 257 + ".xls", "/d"],
         b"invalid path: " + b"\xe9" * 257 + b".xls\r\n"),
    ]
    for label, args, expected in windows_only:
        run_windows(scratch, label, args, {"sample.xls": SAMPLE}, expected)


def list_file_cases(scratch):
    # Written by a Windows editor: CR LF line ends, a Ctrl-Z at the end of the
    # last line, something after it that must not count.
    list_file = b"E1\r\n 5c \r\n\r\nfc\r\n0a\r\n41\x1a\r\nE2\r\n"
    run_pair(scratch, "list CR LF Ctrl-Z", ["sample.xls"], {"sample.xls": SAMPLE},
             list_file=list_file,
             extra=lambda what, w: expect(b"\r\ntarget:\r\n41 5C E1 FC\r\n\r\ndeleted:\r\n"
                                          in w.stdout, what + "target table %r" % w.stdout))


def link_cases(scratch):
    # The input is never replaced by the output, by whatever name it is reached.
    refuse = lambda what, w: expect(w.stdout == b"create output_file error.\r\n",
                                    what + "expected the create error, got %r" % w.stdout)
    run_pair(scratch, "input is the output", [OUTPUT, "/d"], {OUTPUT: SAMPLE}, extra=refuse)
    run_pair(scratch, "output is a symlink to the input", ["in put.xls", "/d"],
             {"in put.xls": SAMPLE}, links={OUTPUT: ("sym", "in put.xls")}, extra=refuse)
    run_pair(scratch, "output is a hard link to the input", ["in put.xls", "/d"],
             {"in put.xls": SAMPLE}, links={OUTPUT: ("hard", "in put.xls")}, extra=refuse)
    # A link at the output name to some other file is replaced, not written through.
    other = os.path.join(FIXTURES, "lo_encrypted.xls")
    run_pair(scratch, "output is a symlink elsewhere", ["sample.xls", "/d"],
             {"sample.xls": SAMPLE, "keep.xls": other}, links={OUTPUT: ("sym", "keep.xls")},
             extra=lambda what, w: expect(w.output is not None and w.output != w.inputs["keep.xls"],
                                          what + "no new output"))


def file_env_check(scratch):
    work = os.path.join(scratch, "file_env_check")
    os.makedirs(work)
    os.symlink("input.xls", os.path.join(work, "sym link.xls"))
    os.symlink("target.xls", os.path.join(work, "link to target.xls"))
    proc = subprocess.run(["timeout", RUN_TIMEOUT, "wine", CHECK, "."], cwd=work,
                          stdin=subprocess.DEVNULL, capture_output=True)
    sys.stdout.write(proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n"))
    expect(proc.returncode == 0, "file_env_check exit status %d" % proc.returncode)


def batch_in(command, work, args, stdin=b""):
    proc = subprocess.run(["timeout", RUN_TIMEOUT] + command + args, cwd=work,
                          input=stdin, capture_output=True)
    return proc


def batch_cases(scratch):
    # Wildcards in the last part of a path, expanded by the program in name
    # order (any name they match is a workbook); one that matches nothing is
    # a workbook not found. Reports as the Linux build's on the same files,
    # in CR LF; the outputs byte for byte the same.
    sides = {}
    for side in ("linux", "windows"):
        work = os.path.join(scratch, "batch wildcards", side)
        os.makedirs(os.path.join(work, "sub"))
        for name in ("a.xls", "B.XLS", "c.clean.xls", "sub/e.xls"):
            shutil.copyfile(SAMPLE, os.path.join(work, name))
        shutil.copyfile(os.path.join(FIXTURES, "corrupt_short.xls"), os.path.join(work, "d.xls"))
        with open(os.path.join(work, "notes.txt"), "w") as f:
            f.write("no workbook")
        shutil.copyfile(SAMPLE_LIST, os.path.join(work, "rcdrop.ini"))
        sides[side] = work
    windows = batch_in(["wine", BATCH_EXE], sides["windows"],
                       ["--list", "rcdrop.ini", "*.xls", "sub\\?.xls", "none*.xls"])
    linux = batch_in([LINUX_BATCH], sides["linux"],
                     ["--list", "rcdrop.ini", "B.XLS", "a.xls", "c.clean.xls", "d.xls",
                      "sub/e.xls", "none*.xls"])
    what = "batch wildcards: "
    expect(windows.returncode == 1 and linux.returncode == 1,
           what + "exit status %d (windows) %d (linux)" % (windows.returncode, linux.returncode))
    wanted = crlf(linux.stdout.replace(b"== sub/e.xls", b"== sub\\e.xls"))
    expect(windows.stdout == wanted,
           what + "standard output\n  linux   %r\n  windows %r" % (wanted, windows.stdout))
    expect(re.match(rb"rcdrop-batch: 4 cleaned, 2 not cleaned \(1 copy failed, 1 not found\)"
                    rb".*\r\n$", windows.stderr), what + "summary %r" % windows.stderr)
    for name in ("a.clean.xls", "B.clean.xls", "c.clean.clean.xls", "sub/e.clean.xls"):
        w = read_or_none(os.path.join(sides["windows"], name))
        expect(w is not None and w == read_or_none(os.path.join(sides["linux"], name)),
               what + name + " differs or is missing")
    expect(read_or_none(os.path.join(sides["windows"], "d.clean.xls")) is None,
           what + "a copy that stopped left an output")

    # --out-dir: folders made, the paths as given mirrored under it, a folder
    # named searched.
    proc = batch_in(["wine", BATCH_EXE], sides["windows"],
                    ["--list", "rcdrop.ini", "--out-dir", "out\\new", "sub", ".\\a.xls"])
    expect(proc.returncode == 0,
           "batch out-dir: exit status %d %r" % (proc.returncode, proc.stderr))
    for made, source in (("out/new/sub/e.clean.xls", "sub/e.clean.xls"),
                         ("out/new/a.clean.xls", "a.clean.xls")):
        got = read_or_none(os.path.join(sides["windows"], made))
        expect(got is not None and got == read_or_none(os.path.join(sides["linux"], source)),
               "batch out-dir: " + made + " differs or is missing")

    # Names outside every code page reach their files, and the JSON names them
    # in UTF-8.
    work = os.path.join(scratch, "batch names")
    os.makedirs(work)
    names = [u"caf\u00e9 \u65e5\u672c.xls", u"\u043e\u0442\u0447\u0451\u0442.xls"]
    for name in names:
        shutil.copyfile(SAMPLE, os.path.join(work, name))
    proc = batch_in(["wine", BATCH_EXE], work, ["--delete-all", "--json", "*.xls"])
    lines = [json.loads(l) for l in proc.stdout.decode("utf-8").splitlines()]
    expect(proc.returncode == 0, "batch names: exit status %d" % proc.returncode)
    expect(sorted(l["input"] for l in lines) == sorted(names), "batch names: %r" % lines)
    expect(all(l["status"] == "cleaned" for l in lines), "batch names: %r" % lines)
    for name in names:
        expect(os.path.exists(os.path.join(work, name[:-4] + ".clean.xls")),
               "batch names: no output for %r" % name)

    # A line of standard input that holds a NUL is refused by its number,
    # wildcard or not: the search is not cut short at the NUL (which would
    # find "a"); so is one longer than the longest path.
    shutil.copyfile(SAMPLE, os.path.join(work, "a"))
    proc = batch_in(["wine", BATCH_EXE], work, ["--delete-all", "--json", "-"],
                    stdin=b"a\x00*.xls\n" + b"p" * 32768 + b"\r\n")
    expect(proc.returncode == 1 and proc.stdout == b"" and proc.stderr.startswith(
        b"rcdrop-batch: standard input, line 1: a NUL in the path, not taken\r\n"
        b"rcdrop-batch: standard input, line 2: a path longer than 32767 characters, not taken"),
        "batch NUL in a name: %r %r" % (proc.stdout, proc.stderr[:300]))
    expect(not os.path.exists(os.path.join(work, "a.clean.xls")), "batch NUL in a name: cleaned")

    # A symbolic link to a folder is not followed, matched by a wildcard or
    # met in a search; written with a backslash at its end it is.
    work = os.path.join(scratch, "batch links")
    os.makedirs(os.path.join(work, "t"))
    os.makedirs(os.path.join(work, "v"))
    shutil.copyfile(SAMPLE, os.path.join(work, "t", "a.xls"))
    shutil.copyfile(SAMPLE, os.path.join(work, "v", "victim.xls"))
    os.symlink("../v", os.path.join(work, "t", "evil.xls"))
    proc = batch_in(["wine", BATCH_EXE], work, ["--delete-all", "--json", "t\\*.xls", "t"])
    lines = [(l["input"], l["status"]) for l in
             (json.loads(l) for l in proc.stdout.decode("utf-8").splitlines())]
    expect(lines == [("t\\a.xls", "cleaned"), ("t\\evil.xls", "not_found"),
                     ("t\\a.xls", "output_taken")], "batch links: %r" % lines)
    expect(not os.path.exists(os.path.join(work, "v", "victim.clean.xls")),
           "batch links: the linked folder was written")
    proc = batch_in(["wine", BATCH_EXE], work, ["--delete-all", "--json", "t\\evil.xls\\"])
    lines = [(l["input"], l["status"]) for l in
             (json.loads(l) for l in proc.stdout.decode("utf-8").splitlines())]
    expect(lines == [("t\\evil.xls\\victim.xls", "cleaned")], "batch links, chosen: %r" % lines)


def main():
    global EXE, LINUX, CHECK, BATCH_EXE, LINUX_BATCH
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    EXE, LINUX, CHECK, BATCH_EXE, LINUX_BATCH = (os.path.abspath(p) for p in sys.argv[1:])
    scratch = tempfile.mkdtemp(prefix="rcdrop-windows-cases.")
    try:
        for group in (comparison_cases, path_cases, list_file_cases, link_cases, batch_cases,
                      file_env_check):
            group(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("windows cases: %s" % ("all passed" if not failures else "%d FAILED" % len(failures)))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
