#!/usr/bin/python3
"""Checks the man page against the tool.

  check_man_page.py SOURCE_DIR PAGE VERSION RCDROP

PAGE is the page as installed (docs/rcdrop.1 itself: its footer names the version).
  - groff -man -ww and mandoc -T lint find nothing to warn about, in the page
    and in its source docs/rcdrop.1;
  - the page carries VERSION;
  - every message the tool can print (each printf format string of src/run
    and src/filter) is in the rendered page, with a placeholder word where a
    value goes;
  - its keep lists are the tool's (src/filter/record_filter.h);
  - its example report is what RCDROP prints for the example's list file on
    samples/sample.xls.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(msg):
    raise AssertionError(msg)


def lint(page):
    proc = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        fail("groff -man -ww %s:\n%s%s" % (page, proc.stdout, proc.stderr))
    proc = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                          capture_output=True, text=True)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        fail("mandoc -T lint %s:\n%s%s" % (page, proc.stdout, proc.stderr))


def render(page):
    proc = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", page],
                          capture_output=True, text=True, check=True)
    return proc.stdout


def message_formats(source_dir):
    formats = set()
    for sub in ("src/run", "src/filter"):
        for name in sorted(os.listdir(os.path.join(source_dir, sub))):
            # rcdrop-batch's own files have a page of their own.
            if not name.endswith(".cpp") or name.startswith(("batch_", "main_batch")):
                continue
            with open(os.path.join(source_dir, sub, name)) as f:
                text = f.read()
            for m in re.finditer(r'fprintf\(\s*\w+,\s*"((?:[^"\\]|\\.)*)"', text):
                formats.add(m.group(1))
    # The type tables' entries ("%02X") carry no words.
    return sorted(f for f in formats if re.search(r"[a-z]", f.replace("\\n", "")))


def format_pattern(fmt):
    """A regex for the rendered message: each %d or %s is a placeholder word."""
    text = fmt.replace("\\n", "").strip()
    parts = re.split(r"%[ds]", text)
    return r"^\s*" + r"\w+".join(re.escape(p) for p in parts) + r"\s*$"


def hex_bytes(text):
    return sorted({int(t, 16) for t in re.findall(r"\b[0-9A-F]{2}\b", text)})


def main():
    source_dir, page, version, binary = sys.argv[1:5]
    source_page = os.path.join(source_dir, "docs", "rcdrop.1")
    for p in (source_page, page):
        lint(p)
    text = render(page)
    if ("rcdrop " + version) not in text or "@PROJECT_VERSION@" in text:
        fail("the page does not carry version %s" % version)

    formats = message_formats(source_dir)
    if len(formats) < 12:
        fail("found only %d message formats in the sources" % len(formats))
    missing = [f for f in formats if not re.search(format_pattern(f), text, re.M)]
    if missing:
        fail("messages missing from the page: %r" % missing)

    with open(os.path.join(source_dir, "src", "filter", "record_filter.h")) as f:
        header = f.read()
    always = hex_bytes(re.search(r"always_kept_types\[\] = \{([^}]*)\}", header).group(1)
                       .replace("0x", ""))
    all_mode = hex_bytes(re.search(r"all_mode_kept_types\[\] = \{([^}]*)\}", header).group(1)
                         .replace("0x", ""))
    section = text[text.index("THE KEEP LISTS"):text.index("ENCRYPTED WORKBOOKS")]
    said_always = hex_bytes(section.split("With")[0])
    said_all = hex_bytes(re.split(r"This\s+list", section.split("deleted:")[1])[0])
    if said_always != always:
        fail("never-deleted list: page %s, tool %s" % (said_always, always))
    if sorted(set(said_all) | set(said_always)) != sorted(set(all_mode) | {0x2F}):
        fail("/d keep list: page %s, tool %s" % (said_all, all_mode))

    example = text[text.index("EXAMPLES"):]
    listed = re.search(r"printf '([^']*)' > rcdrop.ini", example).group(1)
    shown = example[example.index("record:"):example.index("Keep only")]
    shown = "\n".join(line.strip() for line in shown.strip().splitlines()) + "\n"
    work = tempfile.mkdtemp(prefix="rcdrop_man_")
    try:
        with open(os.path.join(work, "rcdrop.ini"), "w") as f:
            f.write(listed.replace("\\n", "\n"))
        proc = subprocess.run([binary, os.path.join(source_dir, "samples", "sample.xls")],
                              cwd=work, capture_output=True, text=True, timeout=60)
    finally:
        shutil.rmtree(work)
    if proc.stdout != shown:
        fail("the example report differs:\n--- page\n%s--- rcdrop\n%s" % (shown, proc.stdout))
    return len(formats)


if __name__ == "__main__":
    try:
        print("ok: lint clean, version, %d messages, keep lists, example" % main())
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
