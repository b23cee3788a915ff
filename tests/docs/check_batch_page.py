#!/usr/bin/python3
"""Checks rcdrop-batch's man page against the program.

  check_batch_page.py SOURCE_DIR VERSION RCDROP_BATCH

  - groff -man -ww and mandoc -T lint find nothing to warn about;
  - the page carries VERSION, and the program's --version says it;
  - every message the batch prints itself (its printf formats and its two
    lines for workbooks it does not clean) is in the page;
  - every option of --help is described under OPTIONS;
  - the JSON statuses and the summary's reasons are the program's;
  - the page's schema is JSON, names the keys in the order the program
    writes them, and a line the program writes on the sample meets it
    (with python3-jsonschema; without it, keys and types by hand).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import doc_checks


def fail(msg):
    raise AssertionError(msg)


def render(page):
    proc = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=300n", page],
                          capture_output=True, text=True, check=True)
    # groff's typographic quotes and hyphens, as typed
    return proc.stdout.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'")


def sources(source_dir):
    batch = os.path.join(source_dir, "src", "batch")
    text = ""
    for name in sorted(os.listdir(batch)):
        if name.endswith(".cpp"):
            with open(os.path.join(batch, name)) as f:
                text += f.read()
    return text


def section(text, title, next_title):
    return text[text.index("\n" + title + "\n"):text.index("\n" + next_title + "\n")]


def c_strings(block):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', block)


def check_schema(schema, line):
    try:
        import jsonschema
    except ImportError:
        jsonschema = None
    if jsonschema is not None:
        jsonschema.validate(line, schema)
        return "jsonschema"
    props = schema["properties"]
    if set(line) != set(props):
        fail("keys %s, schema %s" % (sorted(line), sorted(props)))
    for key, value in line.items():
        want = props[key].get("type")
        types = want if isinstance(want, list) else [want] if want else []
        kinds = {"string": str, "null": type(None), "array": list, "integer": int}
        if types and not any(isinstance(value, kinds[t]) for t in types):
            fail("%s: %r is not %s" % (key, value, types))
    return "by hand"


def main():
    source_dir, version, binary = sys.argv[1:4]
    page = os.path.join(source_dir, "docs", "rcdrop-batch.1")
    doc_checks.lint_man_page(page)
    text = render(page)
    flat = re.sub(r"\s+", " ", text)
    if ("rcdrop " + version) not in text:
        fail("the page does not carry version %s" % version)
    proc = subprocess.run([binary, "--version"], capture_output=True, text=True, timeout=60)
    if proc.stdout != "rcdrop-batch %s\n" % version:
        fail("--version says %r" % proc.stdout)

    src = sources(source_dir)
    lines = []
    for fmt in re.findall(r'fprintf\(\s*[\w.]+,\s*"((?:[^"\\]|\\.)*)"', src):
        lines += [part for part in fmt.split("\\n") if part.strip()]
    lines += re.findall(r'output_taken_line[^{]*\{\s*return "((?:[^"\\]|\\.)*)"', src)
    lines += re.findall(r'stopped_line = "((?:[^"\\]|\\.)*)"', src)
    if len(lines) < 5:
        fail("found only %d messages in the sources: %r" % (len(lines), lines))
    for line in lines:
        # The spaces around a value are the page's too.
        words = [re.sub(r"\s+", " ", w) for w in re.split(r"%[ds]", line.replace("\\'", "'"))]
        if not re.search(r"\S*".join(re.escape(w) for w in words if w), flat):
            fail("message not in the page: %r" % line)

    usage = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=60)
    options = section(text, "OPTIONS", "REPORTS")
    for option in re.findall(r"^\s+(-\S+)", usage.stdout, re.M):
        if not re.search(r"^\s*" + re.escape(option) + r"\b", options, re.M):
            fail("option %s of --help not under OPTIONS" % option)

    with open(os.path.join(source_dir, "src", "run", "workbook_text.cpp")) as f:
        status_source = f.read()
    statuses = c_strings(re.search(r"status_names\[[^{]*\{([^}]*)\}", status_source).group(1))
    words = c_strings(re.search(r"status_words\[[^{]*\{([^}]*)\}", src).group(1))
    json_section = re.sub(r"\s+", " ", section(text, "JSON LINES", "STANDARD ERROR"))
    for s in statuses:
        if not re.search(r"\b%s\b" % s, json_section):
            fail("status %s not under JSON LINES" % s)
    stderr_section = re.sub(r"\s+", " ", section(text, "STANDARD ERROR", "SIGNALS"))
    for w in words[1:]:
        if w not in stderr_section:
            fail("reason %r not under STANDARD ERROR" % w)

    schema_text = json_section[json_section.index('{"type": "object"'):]
    schema_text = schema_text[:schema_text.rindex("}}}}") + 4]
    schema = json.loads(schema_text)
    if schema["properties"]["status"]["enum"] != statuses:
        fail("schema statuses %s, program %s" % (schema["properties"]["status"]["enum"], statuses))
    with tempfile.TemporaryDirectory(prefix="rcdrop_batch_page_") as work:
        listed = os.path.join(work, "list.ini")
        with open(listed, "w") as f:
            f.write("E1\n5C\n")
        sample = os.path.join(work, "sample.xls")
        with open(os.path.join(source_dir, "samples", "sample.xls"), "rb") as f:
            data = f.read()
        with open(sample, "wb") as f:
            f.write(data)
        proc = subprocess.run([binary, "--list", listed, "--json", sample, "missing.xls"],
                              cwd=work, capture_output=True, text=True, timeout=60)
    out = [json.loads(l) for l in proc.stdout.splitlines()]
    if len(out) != 2 or out[0]["status"] != "cleaned" or out[1]["status"] != "not_found":
        fail("the program wrote:\n%s" % proc.stdout)
    for line in out:
        if list(line) != schema["required"]:
            fail("keys in the order %s, the page %s" % (list(line), schema["required"]))
        how = check_schema(schema, line)
    example = re.search(r"rcdrop-batch: \d+ cleaned, .*? \d+\.\d s", stderr_section).group(0)
    summary = proc.stderr.strip()
    shape = r"rcdrop-batch: \d+ cleaned, \d+ not cleaned( \([^)]*\))?, \d+\.\d MB in, " \
            r"\d+\.\d MB out, \d+\.\d s"
    for s in (example, summary):
        if not re.fullmatch(shape, s):
            fail("summary %r is not of the shape the program writes" % s)
    return len(lines), how


if __name__ == "__main__":
    try:
        print("ok: lint clean, version, %d messages, options, statuses, schema (%s)" % main())
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
