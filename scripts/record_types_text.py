#!/usr/bin/python3
"""The record-type section of the Windows guide, as plain text, from
docs/record-types.md: its verdicts and its table, one entry a byte.

  record_types_text.py            prints the section
  record_types_text.py --update   rewrites it in docs/windows/README.txt
  record_types_text.py --check    exits 1 when docs/windows/README.txt holds
                                  another text (tests/docs runs it)

The section runs from its heading to the end of README.txt; what stands
before it is written by hand. The text is committed rather than made at build
time so that a package build needs no Python, and so that what a Windows user
reads can be read in the repository too.
"""
import os
import re
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUIDE = os.path.join(ROOT, "docs", "record-types.md")
README = os.path.join(ROOT, "docs", "windows", "README.txt")
HEADING = "9. RECORD TYPES"
WIDTH = 78
ROW = re.compile(r"^\| ([0-9A-F]{2}) \|(.*)\|(.*)\|(.*)\|(.*)\|\s*$")
VERDICT_ROW = re.compile(r"^\| ([a-z ]+) \| (.*) \|\s*$")


def fail(msg):
    sys.exit("record_types_text.py: %s" % msg)


def plain(text):
    """Markdown inline markup to plain text, paths as a Windows user has them."""
    text = re.sub(r"\*\*([^*]*)\*\*", r"\1", text)
    text = re.sub(r"`([^`]*)`", r"\1", text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("[MS-XLS]", "MS-XLS")
    text = text.replace("samples/lists/", "lists\\")
    return text.strip()


def wrap(text, indent="", later=None):
    return textwrap.fill(text, WIDTH, initial_indent=indent,
                         subsequent_indent=indent if later is None else later,
                         break_long_words=False, break_on_hyphens=False)


def paragraph(lines, start):
    """The paragraph of the guide that begins with START, joined into one line."""
    for i, line in enumerate(lines):
        if line.startswith(start):
            para = []
            for line in lines[i:]:
                if not line.strip():
                    break
                para.append(line.strip())
            return " ".join(para)
    fail("docs/record-types.md has no paragraph starting %r" % start)


def section(guide_text):
    lines = guide_text.splitlines()
    link = re.search(r"^\[MS-XLS\]: (\S+)$", guide_text, re.M)
    if not link:
        fail("docs/record-types.md has no [MS-XLS] link")
    # The verdicts' table: the rows under its "| verdict |" heading.
    verdicts = []
    if "| verdict |" in guide_text:
        start = next(i for i, l in enumerate(lines) if l.startswith("| verdict |"))
        for line in lines[start + 2:]:
            m = VERDICT_ROW.match(line)
            if not m:
                break
            verdicts.append(m.groups())
    rows = [ROW.match(l).groups() for l in lines if ROW.match(l)]
    if len(verdicts) < 5 or len(rows) < 50:
        fail("docs/record-types.md: %d verdicts, %d rows" % (len(verdicts), len(rows)))

    out = [HEADING, "-" * len(HEADING), ""]
    out.append(wrap(plain(paragraph(lines, "rcdrop names record types"))))
    out.append("")
    out.append(wrap(
        "Below, for each of those bytes: what deleting the byte alone did to "
        "the test workbooks (made by xlwt, Spreadsheet::WriteExcel, Gnumeric and "
        "LibreOffice, and samples\\sample.xls), judged with xlrd and with "
        "LibreOffice; the types sharing the byte; the types the test workbooks "
        "held (the verdict holds only for those: for the others, deleting is "
        "untested); and in the note, what else goes, from the format's "
        "description (not checked by a test)."))
    out.append("")
    out.append("The verdicts:")
    out.append("")
    for name, found in verdicts:
        out.append(wrap(plain(found), "  " + name.ljust(16), " " * 18))
    out.append("")
    out.append(wrap(plain(paragraph(lines, '"Same cells" is all'))))
    out.append("")
    for byte, types, verdict, checked, note in rows:
        out.append("%s  %s" % (byte, verdict.strip()))
        for t in types.split("<br>"):
            out.append(wrap(plain(t), "    ", "      "))
        checked_types = [part.split(":")[0].strip() for part in checked.split("<br>")
                         if part.strip() not in ("none", "\u2014", "")]
        if verdict.strip() != "never deleted":
            out.append(wrap("Checked with: %s." % (", ".join(checked_types) or "none"),
                            "    ", "      "))
        if plain(note):
            out.append(wrap("Note: " + plain(note), "    ", "      "))
        out.append("")
    out.append(wrap(plain(paragraph(lines, "Any other byte is untested"))))
    out.append("")
    out.append("MS-XLS: " + link.group(1))
    text = "\n".join(out) + "\n"
    if not text.isascii():
        fail("the text is not ASCII: %r" % sorted({c for c in text if ord(c) > 127}))
    return text


def main():
    with open(GUIDE, encoding="utf-8") as f:
        text = section(f.read())
    if len(sys.argv) == 1:
        sys.stdout.write(text)
        return 0
    if sys.argv[1:] not in (["--update"], ["--check"]):
        sys.exit(__doc__)
    with open(README, encoding="ascii", newline="") as f:
        readme = f.read()
    at = readme.find("\n" + HEADING + "\n")
    if at < 0:
        fail("docs/windows/README.txt has no line %r" % HEADING)
    if sys.argv[1] == "--check":
        if readme[at + 1:] != text:
            print("docs/windows/README.txt: its record types are not those of "
                  "docs/record-types.md; run scripts/record_types_text.py --update")
            return 1
        print("ok: docs/windows/README.txt holds the record types of docs/record-types.md")
        return 0
    with open(README, "w", encoding="ascii", newline="") as f:
        f.write(readme[:at + 1] + text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
