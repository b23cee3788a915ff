#!/usr/bin/python3
"""Checks the guides beside the man page against the tool.

  check_guides.py SOURCE_DIR

  - docs/windows/README.txt, the Windows guide: plain ASCII (Notepad shows it
    rightly in any code page), lines within 79 columns, no tabs; every
    message the tool prints in its messages section (the report's headings
    in its report section); the tool's keep lists; an example session that
    runs rcdrop.exe; nothing of building or of Linux;
  - the lists of what /d keeps in README.md and docs/record-types.md are
    the tool's.
The Windows session itself runs on the packaged .zip, under Wine, in
scripts/check_packages.sh; the record types section is checked by
scripts/record_types_text.py --check.
"""
import os
import re
import sys

import doc_checks
import guide_examples


def fail(msg):
    raise AssertionError(msg)


def txt_sections(text):
    """{number: body} of the guide's numbered sections ("N. TITLE", dashes)."""
    parts = re.split(r"^(\d+)\. [A-Z][^\n]*\n-+\n", text, flags=re.M)
    return {int(n): body for n, body in zip(parts[1::2], parts[2::2])}


def check_keep_lists(name, text, always, kept):
    """TEXT says the never-deleted types, then 'what /d keeps' and that list."""
    m = re.search(r"never\s+deleted,?\s+(?:in either mode|with or without /d):(.*?)\.\s",
                  text, re.S)
    if not m or doc_checks.hex_bytes(m.group(1)) != always:
        fail("%s: the never-deleted types are not %s" % (name, ["%02X" % b for b in always]))
    m = re.search(r"what\s+`?/d`?\s+\**keeps\**[^:]*:\n\n(?:```\n)?((?:[ ]*(?:[0-9A-F]{2} ?)+\n)+)",
                  text, re.I)
    if not m or doc_checks.hex_bytes(m.group(1)) != kept:
        fail("%s: the list of what /d keeps is not the tool's: %s" %
             (name, m and m.group(1)))
    # What a user would not guess: it keeps the user's name, and deletes these.
    if not re.search(r"`?/d`?\s+keeps\s+5C\b", text):
        fail("%s: does not say that /d keeps 5C" % name)
    for needed in ("03", "04", "E5", "1C", "EC", "B8"):
        if not re.search(r"\(%s\b" % needed, text):
            fail("%s: does not say that /d deletes %s" % (name, needed))


def check_windows_guide(source_dir, always, kept):
    path = os.path.join(source_dir, "docs", "windows", "README.txt")
    with open(path, "rb") as f:
        data = f.read()
    if not data.isascii() or b"\t" in data or b"\r" in data:
        fail("README.txt: not plain ASCII with LF line ends and no tabs")
    text = data.decode("ascii")
    long_lines = [n for n, line in enumerate(text.splitlines(), 1) if len(line) > 79]
    if long_lines:
        fail("README.txt: lines over 79 columns: %s" % long_lines)
    sections = txt_sections(text)
    if sorted(sections) != list(range(1, 10)):
        fail("README.txt: sections %s" % sorted(sections))

    formats = doc_checks.message_formats(source_dir)
    headings = [f for f in formats if re.fullmatch(r"(\\n)?[a-z][a-z ]*:\\n", f)]
    missing = doc_checks.missing_messages(headings, sections[6])
    missing += doc_checks.missing_messages([f for f in formats if f not in headings],
                                           sections[8])
    if len(formats) < 12 or missing:
        fail("README.txt: messages missing: %r" % missing)
    check_keep_lists("README.txt", sections[5], always, kept)

    steps = guide_examples.txt_session(text)
    if not any(guide_examples.program_of(c) == "rcdrop" for c, _ in steps):
        fail("README.txt: no session that runs rcdrop.exe")
    # What the Linux build guide says has no place here.
    for word in ("apt-get", "cmake", "man -l", "/usr/", "sudo", ".md"):
        if word in text:
            fail("README.txt: says %r" % word)
    return len(formats), len(steps)


def main():
    source_dir = sys.argv[1]
    always, kept = doc_checks.keep_lists(source_dir)
    counts = check_windows_guide(source_dir, always, kept)
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    heading = "### What is never deleted, and what `/d` keeps\n"
    if heading not in readme:
        fail("README.md: no section %r" % heading.strip())
    check_keep_lists("README.md", readme[readme.index(heading):], always, kept)
    with open(os.path.join(source_dir, "docs", "record-types.md"), encoding="utf-8") as f:
        guide = f.read()
    heading = "## What `/d` keeps\n"
    if heading not in guide:
        fail("docs/record-types.md: no section %r" % heading.strip())
    section = guide[guide.index(heading):]
    check_keep_lists("docs/record-types.md", section[:section.index("\n## ", 1)], always, kept)
    return counts


if __name__ == "__main__":
    try:
        print("ok: README.txt (%d messages, %d session commands), keep lists of the "
              "guides" % main())
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
