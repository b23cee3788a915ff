#!/usr/bin/python3
"""Checks the man page against the tool.

  check_man_page.py SOURCE_DIR PAGE VERSION RCDROP

PAGE is the page as installed (docs/rcdrop.1 itself: its footer names the version).
  - groff -man -ww and mandoc -T lint find nothing to warn about, in the page
    and in its source docs/rcdrop.1;
  - the page carries VERSION;
  - its sections are the usual ones, in the usual order, and SEE ALSO names
    pages only;
  - every message the tool can print (each printf format string of src/run
    and src/filter) is in DIAGNOSTICS (the report's headings in its
    description), with a placeholder word where a value goes;
  - its keep lists are the tool's (src/filter/record_filter.h);
  - its EXAMPLES session, run with RCDROP in a folder of its own (the data
    the package installs taken from samples/), prints what the page shows.
"""
import os
import re
import subprocess
import sys
import tempfile

import doc_checks
import guide_examples

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES",
            "DIAGNOSTICS", "SEE ALSO"]


def fail(msg):
    raise AssertionError(msg)


def render(page):
    proc = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", page],
                          capture_output=True, text=True, check=True)
    return proc.stdout


def sections(text):
    """{heading: body} of the rendered page; subsections (indented by 3) by
    their own heading too, sections in their order."""
    found, order, current = {}, [], None
    for line in text.splitlines()[1:-1]:
        m = re.fullmatch(r"([A-Z][A-Z ]*[A-Z])|   (\S.*)", line)
        if m:
            current = m.group(1) or m.group(2)
            if m.group(1):
                order.append(current)
            found[current] = []
            continue
        if current:
            found[current].append(line)
            if current not in order:
                # A subsection's text belongs to its section too.
                found[order[-1]].append(line)
    return order, {k: "\n".join(v) for k, v in found.items()}


def main():
    source_dir, page, version, binary = sys.argv[1:5]
    source_page = os.path.join(source_dir, "docs", "rcdrop.1")
    for p in (source_page, page):
        doc_checks.lint_man_page(p)
    text = render(page)
    if ("rcdrop " + version) not in text or "@PROJECT_VERSION@" in text:
        fail("the page does not carry version %s" % version)
    order, body = sections(text)
    if order != SECTIONS:
        fail("sections %s, want %s" % (order, SECTIONS))
    see_also = body["SEE ALSO"].split()
    if not see_also or not all(re.fullmatch(r"[\w.-]+\(\d\w*\)[,.]?", w) for w in see_also):
        fail("SEE ALSO names other things than pages: %r" % body["SEE ALSO"])

    formats = doc_checks.message_formats(source_dir)
    if len(formats) < 12:
        fail("found only %d message formats in the sources" % len(formats))
    # The report's table headings are described with the report, the rest
    # under DIAGNOSTICS.
    headings = [f for f in formats if re.fullmatch(r"(\\n)?[a-z][a-z ]*:\\n", f)]
    missing = doc_checks.missing_messages(headings, body.get("The report", ""))
    missing += doc_checks.missing_messages([f for f in formats if f not in headings],
                                           body["DIAGNOSTICS"])
    if len(headings) != 4 or missing:
        fail("messages missing from DIAGNOSTICS or The report: %r" % missing)

    always, kept = doc_checks.keep_lists(source_dir)
    keeps = body.get("What /d keeps")
    if keeps is None:
        fail("no subsection 'What /d keeps'")
    never_part, _, rest = keeps.partition("With")
    kept_part = re.split(r"Mind\s+what", rest.split("deleted:", 1)[1])[0]
    if doc_checks.hex_bytes(never_part) != always:
        fail("never-deleted list: page %s, tool %s" % (doc_checks.hex_bytes(never_part), always))
    if doc_checks.hex_bytes(kept_part) != kept:
        fail("/d keep list: page %s, tool %s" % (doc_checks.hex_bytes(kept_part), kept))

    with open(source_page) as f:
        steps = guide_examples.man_session(f.read())
    with tempfile.TemporaryDirectory(prefix="rcdrop_man_") as work:
        bin_dir = os.path.join(work, "bin")
        run_dir = os.path.join(work, "run")
        os.mkdir(bin_dir)
        os.mkdir(run_dir)
        os.symlink(os.path.abspath(binary), os.path.join(bin_dir, "rcdrop"))
        runner = guide_examples.bash_runner(os.path.join(source_dir, "samples"), bin_dir)
        try:
            runs = guide_examples.run_session(steps, run_dir, runner, False)
        except guide_examples.SessionError as e:
            fail("EXAMPLES: %s" % e)
    return len(formats), runs


if __name__ == "__main__":
    try:
        print("ok: lint clean, version, sections, %d messages, keep lists, "
              "%d example runs" % main())
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
