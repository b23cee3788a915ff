#!/usr/bin/env python3
"""The library's figures, for scripts/bench.sh library (never a test):

  1. clean() on a large workbook in memory against rcdrop on the same file
     (warm page cache), and the peak memory of a process that reads the
     workbook and cleans it, against input + output + 16 MiB;
  2. the per-call overhead on the sample: the Python call, the C call
     (through ctypes, the cleaning itself) and an rcdrop process;
  3. eight Python threads on eight copies of the large workbook against one
     thread's throughput (the GIL is released while cleaning).

    bench_library.py RCDROP LIBRCDROP_SO LARGE_XLS SAMPLE_XLS RUNS
(PYTHONPATH must reach the rcdrop package.)
"""
import concurrent.futures
import ctypes
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import rcdrop

LIST = "01\nE1\nE2\n5C\n8C\nDA\n"


def best_and_median(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


PEAK = ("def peak():\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith('VmHWM:'):\n"
        "            return int(line.split()[1]) * 1024\n")


def peak_of_cleaning(path):
    """Peak RSS (bytes) of a fresh process that reads path and cleans it, and
    that of one that only imports the package; with the sizes."""
    code = PEAK + ("import rcdrop, sys\n"
                   "data = open(sys.argv[1], 'rb').read()\n"
                   "r = rcdrop.clean(data, list_text=%r)\n"
                   "print(peak(), len(data), len(r.output))\n" % LIST)
    base = subprocess.run([sys.executable, "-c", PEAK + "import rcdrop; print(peak())"],
                          capture_output=True, text=True, check=True).stdout
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), int(base), int(out[1]), int(out[2])


def main(tool, library, large, sample, runs):
    runs = int(runs)
    scratch = tempfile.mkdtemp(prefix="rcdrop-bench-library-")
    try:
        with open(os.path.join(scratch, "rcdrop.ini"), "w") as f:
            f.write(LIST)
        with open(large, "rb") as f:
            data = f.read()
        mib = len(data) / 2**20

        print("## clean() on a %.0f MiB workbook in memory, against rcdrop on the file" % mib)
        tool_best, tool_median = best_and_median(lambda: subprocess.run(
            [tool, large], cwd=scratch, stdout=subprocess.DEVNULL, check=True), runs)
        lib_best, lib_median = best_and_median(lambda: rcdrop.clean(data, list_text=LIST), runs)
        print("| run | best s | median s |\n|---|---|---|")
        print("| rcdrop (process, file to file) | %.3f | %.3f |" % (tool_best, tool_median))
        print("| rcdrop.clean (memory to memory) | %.3f | %.3f |" % (lib_best, lib_median))
        print("clean() / rcdrop: %.2f (best times)\n" % (lib_best / tool_best))

        peak, base, size_in, size_out = peak_of_cleaning(large)
        print("Peak memory of a process that reads it and cleans it: %.1f MiB; the interpreter"
              " alone %.1f MiB; input %.1f + output %.1f MiB; above input + output + the"
              " interpreter: %.1f MiB\n"
              % (peak / 2**20, base / 2**20, size_in / 2**20, size_out / 2**20,
                 (peak - base - size_in - size_out) / 2**20))

        print("## Per call on samples/sample.xls")
        with open(sample, "rb") as f:
            small = f.read()
        lib = ctypes.CDLL(library)
        lib.rcdrop_options_new.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
        lib.rcdrop_options_set_list_text.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                                     ctypes.c_size_t]
        lib.rcdrop_clean_buffer.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                            ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        lib.rcdrop_result_free.argtypes = [ctypes.c_void_p]
        options = ctypes.c_void_p()
        lib.rcdrop_options_new(ctypes.byref(options))
        lib.rcdrop_options_set_list_text(options, LIST.encode(), len(LIST))
        result = ctypes.c_void_p()
        calls = 2000

        def c_calls():
            for _ in range(calls):
                lib.rcdrop_clean_buffer(options, small, len(small), None, ctypes.byref(result))
                lib.rcdrop_result_free(result)

        def python_calls():
            for _ in range(calls):
                rcdrop.clean(small, list_text=LIST)

        c_best, _ = best_and_median(c_calls, runs)
        py_best, _ = best_and_median(python_calls, runs)
        proc_best, _ = best_and_median(lambda: subprocess.run(
            [tool, sample], cwd=scratch, stdout=subprocess.DEVNULL, check=True), runs)
        print("| call | microseconds |\n|---|---|")
        print("| rcdrop_clean_buffer (C, through ctypes: the cleaning itself) | %.1f |"
              % (c_best / calls * 1e6))
        print("| rcdrop.clean (Python) | %.1f |" % (py_best / calls * 1e6))
        print("| rcdrop (a process) | %.1f |" % (proc_best * 1e6))
        print("Python's overhead above the cleaning: %.1f microseconds a call\n"
              % ((py_best - c_best) / calls * 1e6))

        print("## Eight threads on eight copies of the large workbook")
        copies = [bytes(data) for _ in range(8)]
        one_best, _ = best_and_median(lambda: [rcdrop.clean(c, list_text=LIST) for c in copies],
                                      max(1, runs // 2))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            eight_best, _ = best_and_median(lambda: list(pool.map(
                lambda c: rcdrop.clean(c, list_text=LIST), copies)), max(1, runs // 2))
        print("one thread %.2f s, eight threads %.2f s: %.1f times the throughput (%d"
              " processors)" % (one_best, eight_best, one_best / eight_best, os.cpu_count()))
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main(*sys.argv[1:])
