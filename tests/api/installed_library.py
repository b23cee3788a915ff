"""The library as a C programmer gets it: `cmake --install` into a scratch
prefix, then the man page's example program (docs/rcdrop.3) compiled as C99
outside the build tree, once through pkg-config and once through
find_package(rcdrop), each run on the sample workbook: it must print what the
page says and write the bytes rcdrop writes with the same list. Also the
shared library's exports: only rcdrop_ functions, its SONAME librcdrop.so.1.

    installed_library.py exports LIBRARY
    installed_library.py install BUILD_DIR SOURCE_DIR RCDROP_BIN
    installed_library.py windows WINDOWS_BUILD_DIR SOURCE_DIR RCDROP_BIN

The last, for scripts/test_windows.sh: the example built with MinGW-w64
against rcdrop.dll's import library and the header, run under Wine (with
the DLL beside it, as the .zip has them), and the DLL's exports.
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


def the_example(source):
    """The page's example program and what it prints for the sample."""
    with open(os.path.join(source, "docs", "rcdrop.3")) as f:
        page = f.read()
    return (between(page, '.\\" example program', '.\\" end of example program'),
            between(page, '.\\" example output', '.\\" end of example output'))


def rcdrop_output(rcdrop_bin, sample, scratch):
    """What rcdrop makes of the sample with the example's list."""
    tool = os.path.join(scratch, "tool")
    os.makedirs(tool)
    with open(os.path.join(tool, "rcdrop.ini"), "w") as f:
        f.write("5C\nE1\nE2\n")
    run([rcdrop_bin, sample], cwd=tool)
    with open(os.path.join(tool, "rcdrop_out.xls"), "rb") as f:
        return f.read()


def check_windows(build, source, rcdrop_bin):
    build, source, rcdrop_bin = (os.path.abspath(p) for p in (build, source, rcdrop_bin))
    dll = os.path.join(build, "rcdrop.dll")
    table = run(["x86_64-w64-mingw32-objdump", "-p", dll])
    names = re.findall(r"^\s+\[\s*\d+\] (\S+)$", table.split("[Ordinal/Name Pointer] Table")[1],
                       re.M)
    assert names and all(n.startswith("rcdrop_") for n in names), names
    assert not re.search(r"DLL Name: lib(stdc\+\+|gcc|winpthread)", table), "needs a MinGW DLL"
    program, expected = the_example(source)
    scratch = tempfile.mkdtemp(prefix="rcdrop-dll-")
    try:
        with open(os.path.join(scratch, "clean.c"), "w") as f:
            f.write(program)
        shutil.copy(dll, scratch)
        shutil.copy(os.path.join(source, "samples", "sample.xls"), scratch)
        run(["x86_64-w64-mingw32-gcc-posix", "-std=c99", "-pedantic-errors", "-Wall", "-Wextra",
             "-Werror", "-I", os.path.join(source, "src", "api"), "clean.c", "-o", "clean.exe",
             os.path.join(build, "librcdrop.dll.a")], cwd=scratch)
        printed = run(["timeout", "120", "wine", "clean.exe", "sample.xls", "clean.xls"],
                      cwd=scratch).replace("\r\n", "\n")
        assert printed == expected, "printed %r, the page says %r" % (printed, expected)
        wanted = rcdrop_output(rcdrop_bin, os.path.join(scratch, "sample.xls"), scratch)
        with open(os.path.join(scratch, "clean.xls"), "rb") as f:
            assert f.read() == wanted, "the DLL's output differs from rcdrop's"
        print("rcdrop.dll: %d rcdrop_ exports; the example built, ran under Wine and matched"
              " rcdrop" % len(names))
    finally:
        shutil.rmtree(scratch)


def check_installed(build, source, rcdrop_bin):
    program, expected = the_example(source)
    scratch = tempfile.mkdtemp(prefix="rcdrop-installed-")
    try:
        prefix = os.path.join(scratch, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix])
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        with open(os.path.join(work, "clean.c"), "w") as f:
            f.write(program)
        shutil.copy(os.path.join(source, "samples", "sample.xls"), work)

        wanted = rcdrop_output(rcdrop_bin, os.path.join(work, "sample.xls"), scratch)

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

        # The Python package, where the build made one: it imports from the
        # prefix's dist-packages and cleans as the example did.
        packages = glob.glob(os.path.join(prefix, "lib", "python3*", "dist-packages", "rcdrop"))
        if packages:
            code = ("import rcdrop, sys; r = rcdrop.clean(open('sample.xls', 'rb').read(), "
                    "delete=[0x5C, 0xE1, 0xE2]); sys.stdout.write(rcdrop.__file__ + '\\n'); "
                    "sys.stdout.flush(); sys.stdout.buffer.write(r.output)")
            env = dict(os.environ, PYTHONPATH=os.path.dirname(packages[0]))
            proc = subprocess.run(["/usr/bin/python3", "-c", code], cwd=work, env=env,
                                  capture_output=True, check=True)
            where, _, output = proc.stdout.partition(b"\n")
            assert where.decode().startswith(packages[0]), where
            assert output == wanted, "the installed Python package cleans otherwise"
            print("the Python package: installed in %s, cleans as rcdrop" % packages[0])
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    if sys.argv[1] == "exports":
        check_exports(sys.argv[2])
    elif sys.argv[1] == "windows":
        check_windows(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        check_installed(sys.argv[2], sys.argv[3], sys.argv[4])
