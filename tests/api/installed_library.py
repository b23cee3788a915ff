"""The library as a C programmer gets it: `cmake --install` into a scratch
prefix, then the man page's example program (docs/rcdrop.3) compiled as C99
outside the build tree, once through pkg-config and once through
find_package(rcdrop), each run on the sample workbook: it must print what the
page says and write the bytes rcdrop writes with the same list. Also the
shared library's exports: only rcdrop_ functions, its SONAME librcdrop.so.1.

    installed_library.py exports LIBRARY
    installed_library.py install BUILD_DIR SOURCE_DIR RCDROP_BIN
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(command, **kw):
    proc = subprocess.run(command, capture_output=True, text=True, **kw)
    if proc.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), proc.returncode,
                                                        proc.stdout, proc.stderr))
    return proc.stdout


def check_exports(library):
    symbols = run(["nm", "-D", "--defined-only", library]).split()
    names = [s.split("@")[0] for s in symbols[2::3]]
    assert names, "no symbols in %s" % library
    others = [n for n in names if not n.startswith("rcdrop_") and n != "RCDROP_1"]
    assert not others, "exported beside rcdrop_: %s" % others[:20]
    # Nothing of the C++ runtime or of the layers, by name or mangled.
    assert not [n for n in names if n.startswith("_Z")]
    dynamic = run(["readelf", "-d", library])
    assert re.search(r"\(SONAME\)\s+Library soname: \[librcdrop\.so\.1\]", dynamic), dynamic
    print("%d rcdrop_ functions exported, SONAME librcdrop.so.1" % len(names))


def unroff(line):
    """A line of the page's example as the C compiler must see it."""
    return line.replace("\\-", "-").replace("\\e", "\\")


def between(text, start, end):
    """The lines between two marker lines, less the page's requests."""
    block = text[text.index(start + "\n") + len(start) + 1:text.index(end + "\n")]
    lines = [unroff(l) for l in block.split("\n") if not l.startswith(".")]
    return "\n".join(lines).strip("\n") + "\n"


def check_installed(build, source, rcdrop_bin):
    with open(os.path.join(source, "docs", "rcdrop.3")) as f:
        page = f.read()
    program = between(page, '.\\" example program', '.\\" end of example program')
    expected = between(page, '.\\" example output', '.\\" end of example output')
    scratch = tempfile.mkdtemp(prefix="rcdrop-installed-")
    try:
        prefix = os.path.join(scratch, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix])
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        with open(os.path.join(work, "clean.c"), "w") as f:
            f.write(program)
        shutil.copy(os.path.join(source, "samples", "sample.xls"), work)

        # What rcdrop makes of the sample with the example's list.
        tool = os.path.join(scratch, "tool")
        os.makedirs(tool)
        with open(os.path.join(tool, "rcdrop.ini"), "w") as f:
            f.write("5C\nE1\nE2\n")
        run([rcdrop_bin, os.path.join(work, "sample.xls")], cwd=tool)
        with open(os.path.join(tool, "rcdrop_out.xls"), "rb") as f:
            wanted = f.read()

        pc = glob.glob(os.path.join(prefix, "**", "rcdrop.pc"), recursive=True)
        assert len(pc) == 1, pc
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc[0]))
        libdir = run(["pkg-config", "--variable=libdir", "rcdrop"], env=env).strip()
        flags = run(["pkg-config", "--cflags", "--libs", "rcdrop"], env=env).split()
        built = {}
        built["pkg-config"] = os.path.join(work, "clean_pc")
        run(["cc", "-std=c99", "-pedantic-errors", "-Wall", "-Wextra", "-Werror", "clean.c",
             "-o", built["pkg-config"], "-Wl,-rpath," + libdir] + flags, cwd=work)

        with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\n"
                    "project(clean C)\n"
                    "set(CMAKE_C_STANDARD 99)\n"
                    "find_package(rcdrop 1.0 REQUIRED)\n"
                    "add_executable(clean_example clean.c)\n"
                    "target_link_libraries(clean_example PRIVATE rcdrop::rcdrop)\n")
        cmake_build = os.path.join(work, "build")
        run(["cmake", "-S", work, "-B", cmake_build, "-DCMAKE_PREFIX_PATH=" + prefix])
        run(["cmake", "--build", cmake_build])
        built["find_package"] = os.path.join(cmake_build, "clean_example")

        for how, binary in built.items():
            out_path = os.path.join(work, "clean_%s.xls" % how)
            printed = run([binary, "sample.xls", out_path], cwd=work)
            assert printed == expected, "%s: printed %r, the page says %r" % (how, printed,
                                                                             expected)
            with open(out_path, "rb") as f:
                assert f.read() == wanted, "%s: the output differs from rcdrop's" % how
            print("%s: the example built, ran and matched rcdrop" % how)
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    if sys.argv[1] == "exports":
        check_exports(sys.argv[2])
    else:
        check_installed(sys.argv[2], sys.argv[3], sys.argv[4])
