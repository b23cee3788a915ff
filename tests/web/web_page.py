#!/usr/bin/python3
"""The web page in a real browser: Debian's Chromium, headless, driven by
ChromeDriver through Selenium. Each workbook the page cleans is judged
against the built rcdrop run in a scratch folder of its own on the same
bytes with the same list file (as scripts/compare_builds.sh runs it): the same
output bytes and the same report, and the status rcdrop-batch --json gives.

  web_page.py CASE PAGE_DIR RCDROP RCDROP_BATCH SOURCE_DIR LOG_DIR

CASE is one of:
  api       every fixture, the sample and inputs that are no workbook through
            window.rcdrop.clean, with several lists and deleteAll, from
            file:// and from a static server on 127.0.0.1; with
            dropProperties, as rcdrop-batch --drop-properties
  input     the same workbooks through the file input, each way of choosing
            what to delete (and once with the document properties dropped),
            and the download links and the .zip; the page's controls all
            have names a screen reader can read; a screenshot
  failures  damaged, encrypted, not a workbook, empty: a message, no download;
            the run started from the keyboard alone
  many      twenty workbooks at once, picked or dropped, and the .zip of all
            twenty
  network   no request after the page has loaded, and a request the page
            tries is refused by its policy
"""
import base64
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 180  # seconds: a bound on any wait, never a pause


def fail(message):
    raise AssertionError(message)


class Context:
    def __init__(self, args):
        (self.page_dir, self.rcdrop, self.batch, self.source, self.log_dir) = args
        self.page = os.path.join(self.page_dir, "index.html")
        if not os.path.isfile(self.page):
            fail("no page at %s: build it with scripts/build_web.sh" % self.page)
        os.makedirs(self.log_dir, exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="rcdrop-web.")
        self.servers = []
        self.lists = {
            "sample": read(os.path.join(self.source, "samples", "rcdrop.ini")),
            "metadata": read(os.path.join(self.source, "samples", "lists", "metadata.ini")),
            "drawings": read(os.path.join(self.source, "samples", "lists", "drawings.ini")),
            "empty": b"",
            # Lines rcdrop skips or reads in its own way: CR LF, spaces, types
            # never deleted, a Ctrl-Z that ends the list.
            "junk": b"zz\r\n 0 1 \n85\n09\n1a\x1a04\n",
        }

    def workbooks(self):
        """The fixtures and the sample, by name."""
        paths = sorted(glob.glob(os.path.join(self.source, "tests", "fixtures", "*.xls")))
        paths.append(os.path.join(self.source, "samples", "sample.xls"))
        return {os.path.basename(p): read(p) for p in paths}

    def not_workbooks(self):
        sample = read(os.path.join(self.source, "samples", "sample.xls"))
        return {"empty.xls": b"", "text.xls": b"name,amount\nrent,100\n",
                "cut.xls": sample[:1000]}

    def scratch_dir(self):
        return tempfile.mkdtemp(dir=self.scratch)

    def rcdrop_run(self, name, data, list_text):
        """rcdrop on data as NAME in a folder of its own, with list_text as
        rcdrop.ini or, for None, /d: (report, output or None, batch status)."""
        d = self.scratch_dir()
        write(os.path.join(d, name), data)
        args = [self.rcdrop, name]
        batch = [self.batch, "--json"]
        if list_text is None:
            args.append("/d")
            batch.append("--delete-all")
        else:
            write(os.path.join(d, "rcdrop.ini"), list_text)
            batch += ["--list", "rcdrop.ini"]
        run = subprocess.run(args, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=WAIT, check=True)
        if run.stderr:
            fail("rcdrop wrote to standard error: %r" % run.stderr)
        out = os.path.join(d, "rcdrop_out.xls")
        output = read(out) if os.path.exists(out) else None
        lines = subprocess.run(batch + [name], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=WAIT).stdout.splitlines()
        if len(lines) != 1:
            fail("rcdrop-batch --json gave %d lines for %s" % (len(lines), name))
        return run.stdout.decode("utf-8"), output, json.loads(lines[0])["status"]

    def batch_run(self, name, data, list_text):
        """rcdrop-batch --drop-properties on data as NAME in a folder of its
        own, as rcdrop_run: (its report less the "== NAME" line, output or
        None, status)."""
        d = self.scratch_dir()
        write(os.path.join(d, name), data)
        args = [self.batch, "--drop-properties"]
        if list_text is None:
            args.append("--delete-all")
        else:
            write(os.path.join(d, "list.ini"), list_text)
            args += ["--list", "list.ini"]
        text = subprocess.run(args + [name], cwd=d, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=WAIT).stdout.decode("utf-8")
        out = os.path.join(d, name[:-4] + ".clean.xls")
        output = read(out) if os.path.exists(out) else None
        lines = subprocess.run(args + ["--json", name], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=WAIT).stdout.splitlines()
        heading = "== %s\n" % name
        if len(lines) != 1 or not text.startswith(heading):
            fail("rcdrop-batch --drop-properties gave %r and %d JSON lines" % (text, len(lines)))
        return text[len(heading):], output, json.loads(lines[0])["status"]

    def expected_run(self, name, data, list_text, drop_properties=False):
        if drop_properties:
            return self.batch_run(name, data, list_text)
        return self.rcdrop_run(name, data, list_text)

    def close(self):
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---- The browser and the server


class Browser:
    """Chromium headless with a profile of its own, downloads into a folder."""

    def __init__(self, ctx, performance_log=False):
        self.profile = tempfile.mkdtemp(prefix="profile.", dir=ctx.scratch)
        self.downloads = tempfile.mkdtemp(prefix="downloads.", dir=ctx.scratch)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile,
                     "--window-size=1280,1600"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads,
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
        if performance_log:
            options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(WAIT)

    def open(self, url):
        self.driver.get(url)
        self.wait(lambda d: d.execute_script("return document.documentElement.dataset.ready")
                  == "yes", "the page to be ready")

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT).until(condition)
        except Exception:
            fail("waited %d s for %s" % (WAIT, what))

    def download_into(self, folder):
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": folder})

    def quit(self):
        self.driver.quit()


class Server:
    """python3 -m http.server on 127.0.0.1 and a free port, serving the page's
    folder; it logs each request it gets."""

    def __init__(self, folder, log_path):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder,
             str(self.port)], stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + WAIT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    fail("the static server did not start")
                time.sleep(0.05)
        self.url = "http://127.0.0.1:%d/index.html" % self.port

    def requests(self):
        """The request lines the server logged ("GET /index.html HTTP/1.1")."""
        self.log.flush()
        lines = read(self.log_path).decode("utf-8", "replace").splitlines()
        return [l.split('"')[1] for l in lines if l.count('"') >= 2]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT)
        self.log.close()


def origins(ctx):
    """The page's two ways of being opened: (label, url, server or None). The
    server is stopped once its turn is over, or by ctx.close() after a failure."""
    yield "file", "file://" + os.path.abspath(ctx.page), None
    server = Server(ctx.page_dir, os.path.join(ctx.scratch_dir(), "server.log"))
    ctx.servers.append(server)
    yield "http", server.url, server
    ctx.servers.remove(server)
    server.stop()


# ---- Through window.rcdrop.clean

CLEAN = """
const [b64, options, done] = arguments;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const before = bytes.length;
function encode(u8) {
  let s = "";
  for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
  return btoa(s);
}
window.rcdrop.clean(bytes, options).then(
  (r) => done({output: r.output === null ? null : encode(r.output), outputIsBytes: r.output === null || r.output instanceof Uint8Array,
               report: r.report, status: r.status, unchanged: bytes.length === before}),
  (e) => done({error: String(e)}));
"""


def page_clean(browser, name, data, list_text, drop_properties=False):
    options = {"name": name, "dropProperties": drop_properties}
    if list_text is None:
        options["deleteAll"] = True
    else:
        options["listText"] = list_text.decode("latin-1")
    r = browser.driver.execute_async_script(CLEAN, base64.b64encode(data).decode(), options)
    if "error" in r:
        fail("rcdrop.clean(%s) failed: %s" % (name, r["error"]))
    if not r["unchanged"]:
        fail("rcdrop.clean(%s) took the caller's bytes away" % name)
    if not r["outputIsBytes"]:
        fail("rcdrop.clean(%s): output is neither a Uint8Array nor null" % name)
    output = None if r["output"] is None else base64.b64decode(r["output"])
    return r["report"], output, r["status"]


def case_api(ctx):
    inputs = dict(ctx.workbooks(), **ctx.not_workbooks())
    choices = dict(ctx.lists, all=None)
    expected = {(n, c, False): ctx.rcdrop_run(n, d, choices[c])
                for n, d in inputs.items() for c in choices}
    # The document properties dropped: the workbooks that hold them, and one
    # that holds none.
    for n in ("lo_objects.xls", "gnumeric_index.xls", "sample.xls"):
        for c in ("metadata", "all"):
            expected[(n, c, True)] = ctx.batch_run(n, inputs[n], choices[c])
    if "\\x05SummaryInformation\n" not in expected[("lo_objects.xls", "all", True)][0].split(
            "left out:\n")[-1]:
        fail("rcdrop-batch --drop-properties left no property stream out of lo_objects.xls")
    statuses = {e[2] for e in expected.values()}
    for needed in ("cleaned", "copy_failed", "open_error"):
        if needed not in statuses:
            fail("the inputs give no %s: the case would test less than it says" % needed)
    checked = 0
    for label, url, _server in origins(ctx):
        browser = Browser(ctx)
        try:
            browser.open(url)
            for (name, choice, drop), (report, output, status) in expected.items():
                got_report, got_output, got_status = page_clean(browser, name, inputs[name],
                                                                choices[choice], drop)
                where = "%s, %s, %s%s" % (label, name, choice, ", dropProperties" if drop else "")
                if got_report != report:
                    fail("%s: report\n%s\nrcdrop's:\n%s" % (where, got_report, report))
                if got_status != status:
                    fail("%s: status %s, rcdrop-batch's %s" % (where, got_status, status))
                want = output if status == "cleaned" else None
                if got_output != want:
                    fail("%s: output of %s bytes, rcdrop's %s" % (
                        where, None if got_output is None else len(got_output),
                        None if want is None else len(want)))
                checked += 1
            # The caller's mistakes are refused, not guessed at.
            for bad in ("rcdrop.clean([1, 2], {deleteAll: true})",
                        "rcdrop.clean(new Uint8Array(1), {})"):
                r = browser.driver.execute_async_script(
                    "const done = arguments[0]; %s.then(() => done('resolved'),"
                    " (e) => done(e.name));" % bad)
                if r != "TypeError":
                    fail("%s: %s, not a TypeError" % (bad, r))
        finally:
            browser.quit()
    print("ok: %d cleanings through window.rcdrop.clean equal rcdrop's" % checked)


# ---- Through the page's controls


def choose_files(browser, folder, names):
    browser.driver.find_element(By.ID, "files").send_keys(
        "\n".join(os.path.join(folder, n) for n in names))
    browser.wait(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chosen li")) == len(names),
                 "the chosen workbooks to be listed")


def choose_mode(ctx, browser, choice):
    """Chooses what to delete as a person would: a radio button, or boxes
    ticked in the table and bytes typed. Returns the list text rcdrop gets,
    or None for /d."""
    d = browser.driver
    if choice == "all":
        d.find_element(By.CSS_SELECTOR, "label[for=mode-all]").click()
        return None
    if choice in ("metadata", "drawings"):
        d.find_element(By.CSS_SELECTOR, "label[for=mode-list-%s-ini]" % choice).click()
        return ctx.lists[choice]
    # The sample's list, ticked and typed: 5C, E1 and E2 from the table, 8C
    # and DA typed (with a word that is no byte, left out).
    summary = d.find_element(By.CSS_SELECTOR, "#types-box summary")
    if d.find_element(By.ID, "types-box").get_attribute("open") is None:
        summary.click()
    for t in ("5C", "E1", "E2"):
        box = d.find_element(By.ID, "type-" + t)
        if not box.is_selected():
            box.click()
    other = d.find_element(By.ID, "other-types")
    other.clear()
    other.send_keys("8c DA WRITEACCESS")
    if not d.find_element(By.ID, "mode-types").is_selected():
        fail("ticking a type did not choose 'the record types I tick'")
    return b"5C\nE1\nE2\n8C\nDA\n"


def run_page(browser):
    browser.driver.find_element(By.ID, "clean").click()
    browser.wait(lambda d: d.find_element(By.ID, "status").text.startswith("Done"),
                 "the run to end")


def run_by_keyboard(browser):
    """Tab from the top of the page to the Clean button and press Enter, as a
    person without a mouse would."""
    d = browser.driver
    d.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
    for _ in range(200):
        if d.execute_script("return document.activeElement.id") == "clean":
            break
        ActionChains(d).send_keys(Keys.TAB).perform()
    else:
        fail("200 presses of Tab never reached the Clean button")
    ActionChains(d).send_keys(Keys.ENTER).perform()
    browser.wait(lambda d: d.find_element(By.ID, "status").text.startswith("Done"),
                 "the run started from the keyboard to end")


def drop_files(browser, files):
    """Drops files ({name: bytes}) on the drop area, as a file manager would:
    a drop event whose DataTransfer holds them."""
    browser.driver.execute_script("""
      const [files] = arguments;
      const transfer = new DataTransfer();
      for (const [name, b64] of Object.entries(files)) {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], name));
      }
      const drop = document.getElementById("drop");
      drop.dispatchEvent(new DragEvent("dragover", {dataTransfer: transfer, bubbles: true, cancelable: true}));
      drop.dispatchEvent(new DragEvent("drop", {dataTransfer: transfer, bubbles: true, cancelable: true}));
    """, {n: base64.b64encode(b).decode() for n, b in files.items()})
    browser.wait(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chosen li")) == len(files),
                 "the dropped workbooks to be listed")


def articles(browser):
    """Each workbook's report on the page: {name: (element, link or None)}."""
    out = {}
    for a in browser.driver.find_elements(By.CSS_SELECTOR, "#reports article"):
        name = a.find_element(By.TAG_NAME, "h3").text
        links = a.find_elements(By.CSS_SELECTOR, "a[download]")
        if len(links) > 1:
            fail("%s: %d download links" % (name, len(links)))
        out[name] = (a, links[0] if links else None)
    return out


def download(browser, link, folder):
    """Clicks a download link and waits for its whole file: its bytes."""
    browser.download_into(folder)
    name = link.get_attribute("download")
    link.click()
    path = os.path.join(folder, name)
    browser.wait(lambda d: os.path.exists(path) and not glob.glob(os.path.join(folder, "*.crdownload")),
                 "the download of " + name)
    return read(path)


def check_downloads(ctx, browser, inputs, list_text, where, drop_properties=False):
    """Every workbook's link against rcdrop (rcdrop-batch --drop-properties
    with drop_properties), and the .zip against them all; a workbook rcdrop
    does not clean, or encrypted, has no link."""
    shown = articles(browser)
    if sorted(shown) != sorted(inputs):
        fail("%s: reports for %s, workbooks %s" % (where, sorted(shown), sorted(inputs)))
    cleaned = {}
    for name, data in inputs.items():
        report, output, status = ctx.expected_run(name, data, list_text, drop_properties)
        article, link = shown[name]
        encrypted = "encrypted workbook: nothing deleted." in report
        if status != "cleaned" or encrypted:
            if link is not None:
                fail("%s, %s (%s): a download link" % (where, name, status))
            continue
        if link is None:
            fail("%s, %s: no download link" % (where, name))
        want_name = name[:-4] + ".clean.xls"
        if link.get_attribute("download") != want_name:
            fail("%s: the link is named %s" % (where, link.get_attribute("download")))
        pre = article.find_element(By.CSS_SELECTOR, "pre.report-text")
        if pre.get_attribute("textContent") != report:
            fail("%s, %s: the report shown is not rcdrop's" % (where, name))
        # The deleted types by byte and name, as rcdrop's report has them.
        tables = report.split("\nleft out:\n", 1)[0]
        deleted = tables.split("deleted:\n", 1)[1].split() if "deleted:\n" in tables else []
        words = article.find_element(By.CSS_SELECTOR, ".deleted-types").text
        for t in deleted:
            if "%s (" % t not in words or "%s (not in the record-type guide" % t in words:
                fail("%s, %s: %s is not named among the deleted: %r" % (where, name, t, words))
        if not deleted and words != "Deleted: nothing.":
            fail("%s, %s: nothing deleted, and the page says %r" % (where, name, words))
        said = [p.text for p in article.find_elements(By.CSS_SELECTOR, ".left-out")]
        left = report.split("left out:\n", 1)[1].splitlines() if "left out:\n" in report else []
        want = "Left out of the copy: " + ("%d property stream" % len(left) if left else "nothing")
        if drop_properties != bool(said) or (said and not said[0].startswith(want)):
            fail("%s, %s: %d left out, and the page says %r" % (where, name, len(left), said))
        got = download(browser, link, ctx.scratch_dir())
        if got != output:
            fail("%s, %s: the download is not rcdrop's output" % (where, name))
        cleaned[want_name] = output
    zip_link = browser.driver.find_element(By.ID, "zip")
    if not cleaned:
        if zip_link.is_displayed():
            fail("%s: a .zip link with nothing cleaned" % where)
        return 0
    folder = ctx.scratch_dir()
    download(browser, zip_link, folder)
    with zipfile.ZipFile(os.path.join(folder, "rcdrop-clean.zip")) as z:
        if z.testzip() is not None:
            fail("%s: the .zip's CRC of %s is wrong" % (where, z.testzip()))
        if sorted(z.namelist()) != sorted(cleaned):
            fail("%s: the .zip holds %s" % (where, z.namelist()))
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_STORED or z.read(info) != cleaned[info.filename]:
                fail("%s: the .zip's %s is not rcdrop's output, stored" % (where, info.filename))
    return len(cleaned)


def unnamed_controls(browser):
    """Form controls with no accessible name (a label, aria-label or
    aria-labelledby), and images without text."""
    return browser.driver.execute_script("""
      const bad = [];
      for (const e of document.querySelectorAll("input, button, select, textarea, progress")) {
        const named = (e.labels && e.labels.length) || e.getAttribute("aria-label") ||
                      e.getAttribute("aria-labelledby") || (e.tagName === "BUTTON" && e.textContent.trim());
        if (!named) bad.push(e.id || e.outerHTML.slice(0, 60));
      }
      return bad;""")


def check_types_table(ctx, browser):
    """The page's record types are the guide's rows: each byte with its
    verdict, the types never deleted not to be ticked."""
    guide = []
    with open(os.path.join(ctx.source, "docs", "record-types.md"), encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.split("|")]
            if len(cells) == 7 and len(cells[1]) == 2 and cells[1] not in ("--",):
                try:
                    int(cells[1], 16)
                except ValueError:
                    continue
                guide.append((cells[1], cells[3]))
    shown = browser.driver.execute_script("""
      return Array.from(document.querySelectorAll("#types tbody tr"), (tr) => [
        tr.cells[1].textContent.trim(), tr.cells[3].textContent.trim(),
        tr.querySelector("input").disabled]);""")
    if len(guide) < 50 or [r[:2] for r in shown] != [list(g) for g in guide]:
        fail("the page's record types are not the guide's %d rows" % len(guide))
    wrong = [r[0] for r in shown if r[2] != (r[1] == "never deleted")]
    if wrong:
        fail("types that can or cannot be ticked against their verdict: %s" % wrong)


def case_input(ctx):
    inputs = ctx.workbooks()
    folder = ctx.scratch_dir()
    for name, data in inputs.items():
        write(os.path.join(folder, name), data)
    count = 0
    for label, url, _server in origins(ctx):
        browser = Browser(ctx)
        try:
            browser.open(url)
            bad = unnamed_controls(browser)
            if bad:
                fail("controls without a name a screen reader can read: %s" % bad)
            check_types_table(ctx, browser)
            choose_files(browser, folder, sorted(inputs))
            for choice in ("metadata", "drawings", "all", "types"):
                list_text = choose_mode(ctx, browser, choice)
                run_page(browser)
                count += check_downloads(ctx, browser, inputs, list_text, label + ", " + choice)
            # Once more with the document properties dropped, then not again.
            properties = browser.driver.find_element(By.CSS_SELECTOR, "label[for=drop-properties]")
            properties.click()
            list_text = choose_mode(ctx, browser, "metadata")
            run_page(browser)
            count += check_downloads(ctx, browser, inputs, list_text,
                                     label + ", metadata, properties dropped", True)
            properties.click()
            if label == "file":
                print("screenshots: %s" % " ".join(screenshots(browser, ctx.log_dir)))
        finally:
            browser.quit()
    print("ok: %d downloads through the file input equal rcdrop's outputs" % count)


def screenshots(browser, log_dir):
    """The page's top and its results, as a person sees them, for a person to
    look at: the paths written."""
    d = browser.driver
    paths = []
    for name, element in (("top", "h1"), ("results", "#results")):
        d.execute_script("document.querySelector(arguments[0]).scrollIntoView()", element)
        path = os.path.join(log_dir, "web_page_%s.png" % name)
        d.save_screenshot(path)
        paths.append(path)
    return paths


def case_failures(ctx):
    """Each input the page does not clean: the words it shows, and no link."""
    fixtures = ctx.workbooks()
    others = ctx.not_workbooks()
    inputs = {
        "corrupt_length.xls": (fixtures["corrupt_length.xls"], "damaged", "record length error: "),
        "corrupt_short.xls": (fixtures["corrupt_short.xls"], "damaged", "read biff error."),
        "lo_encrypted.xls": (fixtures["lo_encrypted.xls"], "encrypted",
                             "encrypted workbook: nothing deleted."),
        "text.xls": (others["text.xls"], "not an Excel 97-2003 workbook", "open error: text.xls"),
        "empty.xls": (others["empty.xls"], "not an Excel 97-2003 workbook", "open error: empty.xls"),
    }
    folder = ctx.scratch_dir()
    for name, (data, _, _) in inputs.items():
        write(os.path.join(folder, name), data)
    for label, url, _server in origins(ctx):
        browser = Browser(ctx)
        try:
            browser.open(url)
            choose_files(browser, folder, sorted(inputs))
            browser.driver.find_element(By.CSS_SELECTOR, "label[for=mode-all]").click()
            run_by_keyboard(browser)
            shown = articles(browser)
            for name, (_, words, message) in inputs.items():
                article, link = shown[name]
                verdict = article.find_element(By.CSS_SELECTOR, ".verdict").text
                messages = [li.text for li in article.find_elements(By.CSS_SELECTOR, ".messages li")]
                where = "%s, %s" % (label, name)
                if link is not None:
                    fail("%s: a download link" % where)
                if not verdict.startswith("Not cleaned") or words not in verdict:
                    fail("%s: the page says %r" % (where, verdict))
                if not any(m.startswith(message) for m in messages):
                    fail("%s: no message %r among %s" % (where, message, messages))
            if browser.driver.find_element(By.ID, "zip").is_displayed():
                fail("%s: a .zip link with nothing cleaned" % label)
            summary = browser.driver.find_element(By.ID, "summary").text
            if not summary.startswith("0 of 5 workbooks cleaned"):
                fail("%s: the summary says %r" % (label, summary))
        finally:
            browser.quit()
    print("ok: %d inputs the page does not clean, each with its message and no download"
          % len(inputs))


def case_many(ctx):
    fixtures = ctx.workbooks()
    good = [n for n in sorted(fixtures) if not n.startswith("corrupt") and "encrypted" not in n]
    inputs = {"book %02d.xls" % (i + 1): fixtures[good[i % len(good)]] for i in range(20)}
    folder = ctx.scratch_dir()
    for name, data in inputs.items():
        write(os.path.join(folder, name), data)
    for label, url, _server in origins(ctx):
        browser = Browser(ctx)
        try:
            browser.open(url)
            # Picked with the file input from disk, dropped on the page from a server.
            if label == "file":
                choose_files(browser, folder, sorted(inputs))
            else:
                drop_files(browser, inputs)
            browser.driver.find_element(By.CSS_SELECTOR, "label[for=mode-all]").click()
            run_page(browser)
            if check_downloads(ctx, browser, inputs, None, label) != 20:
                fail("%s: not twenty copies" % label)
        finally:
            browser.quit()
    print("ok: twenty workbooks at once, each download and the .zip equal rcdrop's outputs")


def requested(browser):
    """The addresses the page asked for since the performance log was last read."""
    asked = []
    for entry in browser.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            asked.append(message["params"]["request"]["url"])
    return asked


def case_network(ctx):
    folder = ctx.scratch_dir()
    name = "sample.xls"
    write(os.path.join(folder, name), ctx.workbooks()[name])
    for label, url, server in origins(ctx):
        browser = Browser(ctx, performance_log=True)
        try:
            browser.open(url)
            loading = requested(browser)  # what loading the page asked for
            choose_files(browser, folder, [name])
            run_page(browser)
            link = articles(browser)[name][1]
            download(browser, link, ctx.scratch_dir())
            asked = requested(browser)
            # The worker and the download are the page's own blobs: not requests
            # that leave the browser.
            outside = [u for u in asked if not u.startswith("blob:")]
            if outside:
                fail("%s: requests after load: %s" % (label, outside))
            # The worker starts as the page loads: its blob shows that the log
            # sees the page's requests at all.
            if not any(u.startswith("blob:") for u in loading + asked):
                fail("%s: the performance log saw not even the worker's blob" % label)
            # A request the page itself tries is refused by its policy.
            probe = "http://127.0.0.1:%d/probe" % (server.port if server else 9)
            r = browser.driver.execute_async_script("""
              const [url, done] = arguments;
              fetch(url).then(() => done("fetched"), (e) => done("refused: " + e.name));""", probe)
            if not r.startswith("refused"):
                fail("%s: fetch of %s was %s" % (label, probe, r))
            if server is not None:
                got = server.requests()
                if got != ["GET /index.html HTTP/1.1"]:
                    fail("%s: the server saw %s" % (label, got))
        finally:
            browser.quit()
    print("ok: no request after load, from file:// and from a server; the policy refuses one")


CASES = {"api": case_api, "input": case_input, "failures": case_failures, "many": case_many,
         "network": case_network}


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    ctx = Context(sys.argv[2:])
    try:
        CASES[sys.argv[1]](ctx)
    finally:
        ctx.close()


if __name__ == "__main__":
    main()
