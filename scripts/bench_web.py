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

The page's memory is taken in a browser of its own, as a user cleans: the
workbook picked in the file input and cleaned with the Clean button, the
download links and the .zip made; then, after a garbage collection, the
resident memory of all the browser's processes (Linux's /proc) beyond what
they held once the page had loaded.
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


def resident_mib(root):
    """The resident memory of ROOT and the processes below it, in MiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def browser(scratch, name):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--enable-precise-memory-info", "--js-flags=--expose-gc",
                 "--user-data-dir=" + os.path.join(scratch, name)):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service("/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_script_timeout(1200)
    return driver, service


def open_page(driver, page):
    driver.get("file://" + os.path.abspath(page))
    WebDriverWait(driver, 120).until(
        lambda d: d.execute_script("return document.documentElement.dataset.ready"))


def page_memory(scratch, page, workbook):
    """The browser's memory beyond the loaded page's once the page has
    cleaned WORKBOOK through its controls, in MiB."""
    driver, service = browser(scratch, "profile-memory")
    try:
        open_page(driver, page)
        time.sleep(1)
        before = resident_mib(service.process.pid)
        driver.find_element(By.ID, "files").send_keys(workbook)
        driver.find_element(By.CSS_SELECTOR, "#types-box summary").click()
        driver.find_element(By.ID, "other-types").send_keys(" ".join(LIST.split()))
        driver.find_element(By.ID, "clean").click()
        WebDriverWait(driver, 600).until(
            lambda d: d.find_element(By.ID, "zip").get_attribute("href"))
        driver.execute_script("window.gc()")
        time.sleep(1)
        return resident_mib(service.process.pid) - before
    finally:
        driver.quit()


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
        driver, _service = browser(scratch, "profile")
        try:
            open_page(driver, page)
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
        whole = page_memory(scratch, page, os.path.join(work, "in.xls"))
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
        print("The page's memory once it has cleaned the workbook through its controls (the "
              "browser's beyond the loaded page's): %.0f MiB." % whole)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
