#!/usr/bin/python3
"""The built rcdrop-batch where the owner of the folder being cleaned plants
links, with batch_program.py's helpers.

  batch_links.py RCDROP_BATCH RCDROP SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

import batch_program as bp
from batch_program import alone, batch, blocks, check_json_lines, expect, read, snapshot


def links(top):
    """A folder's owner cannot lead the batch out of it: a link to a folder,
    found, globbed or read from find, is not followed; nor is a link below
    --out-dir, whose folders take the modes of those they mirror; and two
    spellings of one output, through a link or "..", make it once."""
    sample = os.path.join(bp.SOURCE, "samples", "sample.xls")
    other = os.path.join(bp.SOURCE, "tests", "fixtures", "xlwt_large.xls")
    t, v = os.path.join(top, "T"), os.path.join(top, "V")
    os.makedirs(t)
    os.makedirs(os.path.join(v, "deep"))
    shutil.copyfile(sample, os.path.join(t, "a.xls"))
    shutil.copyfile(sample, os.path.join(v, "deep", "victim.xls"))
    with open(os.path.join(v, "deep", "victim.clean.xls"), "wb") as f:
        f.write(b"mine")
    os.symlink("../V", os.path.join(t, "evil.xls"))
    before = snapshot(v)
    found = subprocess.run(["find", ".", "-iname", "*.xls", "!", "-iname", "*.clean.xls",
                            "-print0"], cwd=t, capture_output=True, check=True).stdout
    runs = [batch(["--delete-all", "--json", "-0", "-"], t, stdin=found),
            batch(["--delete-all", "--json", "T/a.xls", "T/evil.xls"], top)]
    for proc in runs:
        status = {os.path.basename(l["input"]): l["status"]
                  for l in check_json_lines(proc.stdout)}
        expect(status == {"a.xls": "cleaned", "evil.xls": "not_found"}, "%s" % status)
        expect(snapshot(v) == before, "the folder a link leads to was written")
    # The out-dir may be a link; a link below it is not followed.
    os.makedirs(os.path.join(top, "in", "sub"))
    os.makedirs(os.path.join(top, "out"))
    os.makedirs(os.path.join(top, "elsewhere"))
    shutil.copyfile(sample, os.path.join(top, "in", "y.xls"))
    shutil.copyfile(sample, os.path.join(top, "in", "sub", "x.xls"))
    os.symlink("../elsewhere", os.path.join(top, "out", "in"))
    proc = batch(["--delete-all", "--json", "--out-dir", "out", "in"], top)
    status = [l["status"] for l in check_json_lines(proc.stdout)]
    expect(status == ["create_error", "create_error"], "%s" % status)
    expect(os.listdir(os.path.join(top, "elsewhere")) == [], "written through a link")
    os.symlink("out", os.path.join(top, "out-link"))
    os.chmod(os.path.join(top, "in"), 0o750)
    os.chmod(os.path.join(top, "in", "sub"), 0o700)
    proc = batch(["--delete-all", "--out-dir", "out-link/new", "in"], top)
    expect(proc.returncode == 0, "exit %d: %s" % (proc.returncode, proc.stderr))
    umask = os.umask(0)
    os.umask(umask)
    for rel, mode in (("in", 0o750), ("in/sub", 0o700)):
        got = os.stat(os.path.join(top, "out", "new", rel)).st_mode & 0o777
        expect(got == mode & ~umask, "%s: mode %o" % (rel, got))
    # One output by two spellings.
    os.makedirs(os.path.join(top, "d"))
    shutil.copyfile(sample, os.path.join(top, "d", "a.xls"))
    shutil.copyfile(other, os.path.join(top, "d", "a.XLS"))
    os.symlink("d", os.path.join(top, "l"))
    for second in ("l/a.XLS", "d/../d/a.XLS"):
        proc = batch(["--delete-all", "--jobs", "1", "d/a.xls", second], top)
        got = blocks(proc.stdout)
        expect(got[1][1] == b"output taken by another workbook: %s\n" % os.fsencode(
            second[:-4] + ".clean.xls"), "%s" % got)
        expect(proc.returncode == 1, "exit %d" % proc.returncode)
        expect(read(os.path.join(top, "d", "a.clean.xls")) == alone(sample, None, True)[1],
               "the first copy was lost")


def main():
    bp.BATCH, bp.RCDROP, bp.SOURCE = (os.path.abspath(a) for a in sys.argv[1:4])
    top = tempfile.mkdtemp(prefix="rcdrop_batch_links_")
    try:
        links(top)
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    try:
        main()
        print("ok")
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
