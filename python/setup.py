"""The wheel of the rcdrop package: the extension rcdrop._rcdrop built from
the repository's sources (python/rcdrop/_rcdrop.c and the library's C++ in
src/, the programs' mains and the Windows files left out), with the
package's Python files, stub and py.typed. The version is project()'s in
CMakeLists.txt. Build offline: python3 -m build --no-isolation --wheel."""
import glob
import os
import re

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# The repository; a test that builds the wheel from a copy of python/ names it.
ROOT = os.environ.get("RCDROP_SOURCE_DIR", os.path.dirname(HERE))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(rcdrop VERSION ([0-9.]+)", f.read()).group(1)


def library_sources():
    sources = []
    for layer in ("files", "storage", "filter", "run", "batch", "api"):
        for path in sorted(glob.glob(os.path.join(ROOT, "src", layer, "*.cpp"))):
            name = os.path.basename(path)
            if name.endswith("_windows.cpp") or re.match(r"main(_[a-z]+)?\.cpp$", name):
                continue
            sources.append(path)
    return sources


class build_cxx(build_ext):
    """C++17 for the library's sources, C for the extension's own file."""

    def build_extensions(self):
        compile_one = self.compiler._compile

        def _compile(obj, src, ext, cc_args, extra_postargs, pp_opts):
            extra = list(extra_postargs)
            if src.endswith(".cpp"):
                extra += ["-std=c++17", "-fvisibility=hidden"]
            return compile_one(obj, src, ext, cc_args, extra, pp_opts)

        self.compiler._compile = _compile
        super().build_extensions()


version = project_version()
setup(
    name="rcdrop",
    version=version,
    description="Remove chosen kinds of records from Excel 97-2003 workbooks (.xls)",
    license="MIT",
    packages=["rcdrop"],
    package_data={"rcdrop": ["__init__.pyi", "py.typed"]},
    python_requires=">=3.7",
    ext_modules=[Extension(
        "rcdrop._rcdrop",
        sources=[os.path.join(HERE, "rcdrop", "_rcdrop.c")] + library_sources(),
        include_dirs=[os.path.join(ROOT, "src"), os.path.join(ROOT, "src", "api"),
                      os.path.join(ROOT, "include")],
        define_macros=[("RCDROP_STATIC", None), ("_FILE_OFFSET_BITS", "64"),
                       ("RCDROP_LIBRARY_VERSION", '"%s"' % version),
                       ("RCDROP_VERSION", '"%s"' % version)],
        libraries=["stdc++"],
        extra_link_args=["-pthread", "-Wl,--version-script=" +
                         os.path.join(HERE, "rcdrop", "_rcdrop.map")],
    )],
    cmdclass={"build_ext": build_cxx},
)
