"""What the guides are checked against: the tool's own messages and keep lists,
read from its sources; and the lint every man page passes."""
import os
import re
import subprocess


def message_formats(source_dir):
    """Every message the tool prints: the printf formats of src/run and src/filter,
    printed through the run's text sink (out.print("...", ...)). rcdrop-batch's
    layer, src/batch, has a page of its own (tests/docs/check_batch_page.py)."""
    formats = set()
    for sub in ("src/run", "src/filter"):
        for name in sorted(os.listdir(os.path.join(source_dir, sub))):
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(source_dir, sub, name)) as f:
                text = f.read()
            for m in re.finditer(r'\bprint\(\s*"((?:[^"\\]|\\.)*)"', text):
                formats.add(m.group(1))
            # Lines kept as constants ("read biff error.").
            for m in re.finditer(r'_line = "((?:[^"\\]|\\.)*)"', text):
                formats.add(m.group(1))
    # The type tables' entries ("%02X") carry no words.
    # Nor does a bare "%s\n" that prints a line made elsewhere.
    return sorted(f for f in formats
                  if re.search(r"[a-z]", re.sub(r"%\w", "", f.replace("\\n", ""))))


def format_pattern(fmt):
    """A regex for a message on a line of its own: each %d or %s is a placeholder word."""
    text = fmt.replace("\\n", "").strip()
    parts = re.split(r"%[ds]", text)
    return r"^\s*" + r"\w+".join(re.escape(p) for p in parts) + r"\s*$"


def missing_messages(formats, text):
    return [f for f in formats if not re.search(format_pattern(f), text, re.M)]


def hex_bytes(text):
    return sorted({int(t, 16) for t in re.findall(r"\b[0-9A-F]{2}\b", text)})


def keep_lists(source_dir):
    """(never deleted, kept by /d): the second holds the first."""
    with open(os.path.join(source_dir, "src", "filter", "record_filter.h")) as f:
        header = f.read()

    def table(name):
        body = re.search(name + r"\[\] = \{([^}]*)\}", header).group(1)
        return hex_bytes(body.replace("0x", ""))
    always = table("always_kept_types")
    return always, sorted(set(table("all_mode_kept_types")) | set(always))


def lint_man_page(page):
    """groff -man -ww and mandoc -T lint find nothing to warn about in PAGE."""
    proc = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        raise AssertionError("groff -man -ww %s:\n%s%s" % (page, proc.stdout, proc.stderr))
    proc = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                          capture_output=True, text=True)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        raise AssertionError("mandoc -T lint %s:\n%s%s" % (page, proc.stdout, proc.stderr))
