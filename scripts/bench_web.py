#!/usr/bin/python3
"""The web page against rcdrop on one large workbook (scripts/bench.sh web):
wall times, the median of RUNS runs each, taking turns, and the memory of the
page's module. Not a test: it prints figures.

  bench_web.py PAGE_HTML RCDROP WORKBOOK RUNS

The page's time is that of window.rcdrop.clean in headless Chromium on the
workbook's bytes, already read into the page (from the file input): handing
them to the worker, into the module, the cleaning, and the copy handed back.
rcdrop's is that of the program in a folder of its own, the workbook in the
page cache. The page's first run is the first clean after the page has said
it is ready, as a user's first workbook is picked after the page has loaded:
it grows the module's memory (and takes its pages from the system); the later
ones reuse it. Both delete the benchmark's cell-less types (01 E1 E2 5C 8C DA).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

LIST = "01\nE1\nE2\n5C\n8C\nDA\n"

READ = """
const done = arguments[0];
document.getElementById("files").files[0].arrayBuffer().then((b) => {
  window.benchBytes = new Uint8Array(b);
  done(window.benchBytes.length);
});
"""

CLEAN = """
const [list, done] = arguments;
const start = performance.now();
window.rcdrop.clean(window.benchBytes, {listText: list, name: "in.xls"}).then((r) => {
  const seconds = (performance.now() - start) / 1000;
  done({seconds, status: r.status, out: r.output ? r.output.length : 0, memory: r.moduleMemory,
        heap: performance.memory ? performance.memory.usedJSHeapSize : 0});
}, (e) => done({error: String(e)}));
"""


def median(values):
    return sorted(values)[(len(values) - 1) // 2]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    page, rcdrop, workbook, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    scratch = tempfile.mkdtemp(prefix="rcdrop-bench-web.")
    try:
        work = os.path.join(scratch, "run")
        os.mkdir(work)
        with open(os.path.join(work, "rcdrop.ini"), "w") as f:
            f.write(LIST)
        shutil.copyfile(workbook, os.path.join(work, "in.xls"))
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--enable-precise-memory-info",
                     "--user-data-dir=" + os.path.join(scratch, "profile")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_script_timeout(1200)
        try:
            driver.get("file://" + os.path.abspath(page))
            WebDriverWait(driver, 120).until(
                lambda d: d.execute_script("return document.documentElement.dataset.ready"))
            driver.find_element(By.ID, "files").send_keys(os.path.join(work, "in.xls"))
            size = driver.execute_async_script(READ)
            page_times, tool_times, memory = [], [], 0
            for _ in range(runs):
                r = driver.execute_async_script(CLEAN, LIST)
                if "error" in r or r["status"] != "cleaned":
                    sys.exit("the page did not clean the workbook: %s" % r)
                page_times.append(r["seconds"])
                memory = max(memory, r["memory"])
                out = r["out"]
                start = time.monotonic()
                subprocess.run([rcdrop, "in.xls"], cwd=work, stdout=subprocess.DEVNULL, check=True)
                tool_times.append(time.monotonic() - start)
        finally:
            driver.quit()
        mib = 1024 * 1024
        p, t = median(page_times), median(tool_times)
        print("One workbook of %.1f MiB (output %.1f MiB), median of %d runs each, taking turns."
              % (size / mib, out / mib, runs))
        first = page_times[0]
        print("| rcdrop | the page (window.rcdrop.clean) | ratio | the page's first run | ratio "
              "| the module's memory | input + output + 32 MiB |")
        print("|---|---|---|---|---|---|---|")
        print("| %.3f s | %.3f s | %.2f | %.3f s | %.2f | %.1f MiB | %.1f MiB |"
              % (t, p, p / t if t else 0, first, first / t if t else 0, memory / mib,
                 (size + out) / mib + 32))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
