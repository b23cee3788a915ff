"""The Dask recipe (python/examples/dask_clean.py) on a LocalCluster of two
worker processes over a folder of workbooks: its table must say for each
what rcdrop-batch --json says (the same JSON line, status and types
deleted), and leave the same outputs."""
import json
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ["RCDROP_SOURCE_DIR"]
EXAMPLES = os.path.join(SOURCE, "python", "examples")
sys.path.insert(0, EXAMPLES)
# The workers are processes of their own: they import the recipe's module
# and the package as this process does.
os.environ["PYTHONPATH"] = os.pathsep.join([EXAMPLES, os.environ.get("PYTHONPATH", "")])

import dask_clean  # noqa: E402

distributed = pytest.importorskip("distributed")


def make_folder(root):
    """A folder of workbooks, one below, one damaged, one that is no workbook."""
    fixtures = os.path.join(SOURCE, "tests", "fixtures")
    os.makedirs(os.path.join(root, "sub"))
    shutil.copy(os.path.join(SOURCE, "samples", "sample.xls"), os.path.join(root, "a.xls"))
    shutil.copy(os.path.join(fixtures, "lo_objects.xls"), os.path.join(root, "sub", "b.XLS"))
    shutil.copy(os.path.join(fixtures, "corrupt_short.xls"), os.path.join(root, "c.xls"))
    shutil.copy(os.path.join(fixtures, "xlwt_large.xls"), os.path.join(root, "d.xls"))
    with open(os.path.join(root, "e.xls"), "w") as f:
        f.write("not a workbook\n")


def outputs_in(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(".clean.xls"):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[path] = f.read()
                os.remove(path)
    return found


@pytest.mark.parametrize("mode", ["list", "delete_all"])
def test_the_recipe_says_what_rcdrop_batch_says(tmp_path, mode):
    root = str(tmp_path / "reports")
    make_folder(root)
    list_file = tmp_path / "list.ini"
    list_file.write_text("E1\nE2\n5C\nEC\n")
    options = dict(delete_all=True) if mode == "delete_all" else dict(list_file=str(list_file))
    what = ["--delete-all"] if mode == "delete_all" else ["--list", str(list_file)]
    batch = subprocess.run([os.environ["RCDROP_BATCH_BIN"], "--json"] + what + [root],
                           capture_output=True, text=True)
    lines = batch.stdout.splitlines(keepends=True)
    batch_outputs = outputs_in(root)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        paths = dask_clean.find_workbooks(root)
        table = dask_clean.clean_paths(client, paths, options)

    assert list(table["json"]) == lines
    assert [json.loads(l)["input"] for l in lines] == list(table["path"]) == paths
    assert len(paths) == 5
    for row, line in zip(table.itertuples(), lines):
        j = json.loads(line)
        assert (row.status, row.deleted.split(), row.bytes_in, row.bytes_out) == (
            j["status"], j["deleted"], j["bytes_in"], j["bytes_out"])
    assert set(table["status"]) == {"cleaned", "copy_failed", "open_error"}
    assert outputs_in(root) == batch_outputs
