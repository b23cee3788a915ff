#!/usr/bin/python3
"""Runs scripts/clean_many.sh on a few workbooks at once, as the README shows.

  test_clean_many.py RCDROP SCRIPT LIST_FILE WORKBOOK...

The workbooks are copied into a folder (the first under a name with a space,
two of them into the same folder); the script runs with JOBS=3. Each clean
workbook gets NAME.clean.xls beside it, byte-identical to the rcdrop_out.xls
of a run of its own in a fresh directory, and its report under "== PATH";
a damaged one (read biff error.) gets no .clean.xls and makes the script
exit 1; no rcdrop_out.xls and no scratch directory is left behind, and the
inputs are unchanged. Then once more with /d on one workbook.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import peer_common as pc


def fail(msg):
    raise AssertionError(msg)


def single_run(binary, source, list_file, delete_all=False):
    with pc.temp_dir() as work:
        run = pc.run_rcdrop(binary, source, work, delete_all=delete_all,
                            list_file=None if delete_all else list_file)
        with open(run.output_path, "rb") as f:
            return run.stdout, f.read()


def run_script(script, binary, args, tmp):
    env = dict(os.environ, RCDROP=binary, JOBS="3", TMPDIR=tmp)
    return subprocess.run(["sh", script] + args, env=env, capture_output=True, text=True,
                          timeout=300)


def main():
    binary, script, list_file = (os.path.abspath(a) for a in sys.argv[1:4])
    sources = [os.path.abspath(a) for a in sys.argv[4:]]
    with tempfile.TemporaryDirectory(prefix="rcdrop_many_") as top:
        scratch = os.path.join(top, "tmp")
        os.mkdir(scratch)
        inputs = []
        for i, src in enumerate(sources):
            folder = os.path.join(top, "in put" if i == 0 else "data")
            os.makedirs(folder, exist_ok=True)
            dest = os.path.join(folder, ("my " if i == 0 else "") + os.path.basename(src))
            shutil.copyfile(src, dest)
            inputs.append((src, dest))
        proc = run_script(script, binary, [list_file] + [d for _, d in inputs], scratch)

        damaged = 0
        for src, dest in inputs:
            report, data = single_run(binary, src, list_file)
            block = "== %s\n%s" % (dest, report)
            if block not in proc.stdout:
                fail("no report block for %s in:\n%s" % (dest, proc.stdout))
            clean = os.path.splitext(dest)[0] + ".clean.xls"
            if "read biff error." in report:
                damaged += 1
                if os.path.exists(clean):
                    fail("a damaged workbook got %s" % clean)
                if (os.path.basename(dest) + " not cleaned") not in proc.stderr:
                    fail("no word on %s in:\n%s" % (dest, proc.stderr))
            else:
                if not os.path.exists(clean):
                    fail("no %s" % clean)
                with open(clean, "rb") as f:
                    if f.read() != data:
                        fail("%s differs from a run of its own" % clean)
            if pc.sha256(dest) != pc.sha256(src):
                fail("%s changed" % dest)
        if damaged == 0 or damaged == len(inputs):
            fail("give the test clean and damaged workbooks")
        if proc.returncode != 1:
            fail("exit status %d with a damaged workbook, want 1" % proc.returncode)
        left = [os.path.join(d, n) for d, _, names in os.walk(top) for n in names
                if n == "rcdrop_out.xls"]
        if left or os.listdir(scratch):
            fail("left behind: %s %s" % (left, os.listdir(scratch)))

        # /d on the first workbook alone: exit 0, its .clean.xls replaced.
        src, dest = inputs[0]
        proc = run_script(script, binary, ["/d", dest], scratch)
        if proc.returncode != 0:
            fail("/d: exit status %d:\n%s%s" % (proc.returncode, proc.stdout, proc.stderr))
        report, data = single_run(binary, src, list_file, delete_all=True)
        if proc.stdout != "== %s\n%s" % (dest, report):
            fail("/d report:\n%s" % proc.stdout)
        with open(os.path.splitext(dest)[0] + ".clean.xls", "rb") as f:
            if f.read() != data:
                fail("/d: the .clean.xls differs from a run of its own")
    return len(inputs)


if __name__ == "__main__":
    try:
        print("ok: %d workbooks" % main())
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
