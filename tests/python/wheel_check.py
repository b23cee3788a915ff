"""The wheel as python3 -m build --no-isolation --wheel makes it offline
from a copy of python/ (the sources named by RCDROP_SOURCE_DIR): it must
hold the package, its stub and py.typed, export only the extension's init
function, and clean the sample as the build's module does."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

source = os.environ["RCDROP_SOURCE_DIR"]
scratch = tempfile.mkdtemp(prefix="rcdrop-wheel-")
try:
    shutil.copytree(os.path.join(source, "python"), os.path.join(scratch, "python"),
                    ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__"))
    subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir",
                    os.path.join(scratch, "dist")], cwd=os.path.join(scratch, "python"),
                   check=True, capture_output=True)
    wheel, = glob.glob(os.path.join(scratch, "dist", "rcdrop-%s-*.whl" %
                                    os.environ["RCDROP_VERSION"]))
    unpacked = os.path.join(scratch, "unpacked")
    with zipfile.ZipFile(wheel) as z:
        names = set(z.namelist())
        z.extractall(unpacked)
    for name in ("rcdrop/__init__.py", "rcdrop/__init__.pyi", "rcdrop/py.typed"):
        assert name in names, (name, sorted(names))
    extension, = glob.glob(os.path.join(unpacked, "rcdrop", "_rcdrop.*.so"))
    symbols = subprocess.run(["nm", "-D", "--defined-only", extension], check=True,
                             capture_output=True, text=True).stdout.split()[2::3]
    assert symbols == ["PyInit__rcdrop"], symbols[:10]
    code = ("import rcdrop, sys; d = open(sys.argv[1], 'rb').read(); "
            "r = rcdrop.clean(d, delete_all=True); print(rcdrop.__file__); "
            "sys.stdout.flush(); sys.stdout.buffer.write(r.output + r.report.encode())")
    outputs = []
    for path in (unpacked, os.environ["PYTHONPATH"]):
        run = subprocess.run([sys.executable, "-c", code,
                              os.path.join(source, "samples", "sample.xls")],
                             env=dict(os.environ, PYTHONPATH=path), check=True,
                             capture_output=True)
        where, _, output = run.stdout.partition(b"\n")
        assert where.decode().startswith(path), (where, path)
        outputs.append(output)
    assert outputs[0] == outputs[1], "the wheel cleans otherwise than the build's module"
    print("wheel %s: built offline, cleans as the build's module" % os.path.basename(wheel))
finally:
    shutil.rmtree(scratch)
