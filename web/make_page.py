#!/usr/bin/python3
"""Assembles the page: web/index.html with its style, its scripts and the
worker (the WebAssembly module's script and web/worker.js) inside it, so that
the page is one file that works opened from disk as from a server.

  make_page.py MODULE_JS OUT_HTML

The record types' names, verdicts and notes come from docs/record-types.md,
the ready lists from samples/lists/*.ini and the version from the root
CMakeLists.txt: each has one source, read here at build time. The page's
Content-Security-Policy allows its own inline scripts and style by their
hashes, WebAssembly, and a worker made from the page's own text; nothing else
(no request of any kind).
"""
import base64
import glob
import hashlib
import json
import os
import re
import sys

WEB = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(WEB)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from record_types_text import ROW, VERDICT_ROW  # noqa: E402  (the guide's table rows)

TYPE = re.compile(r"^(0x[0-9A-F]{4}) ([^:]+?)(?:: (.*))?$")
KEEP_BLOCK = re.compile(r"## What `/d` keeps.*?```\n(.*?)```", re.S)
NEVER = re.compile(r"never deleted, in either mode: ([0-9A-F, and]+)\.")


def fail(message):
    sys.exit("make_page.py: " + message)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def plain(text):
    """The guide's inline Markdown as plain words."""
    text = re.sub(r"\*\*([^*]*)\*\*", r"\1", text)
    text = re.sub(r"`([^`]*)`", r"\1", text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return text.replace("[MS-XLS]", "MS-XLS").strip()


def guide_data(text):
    rows = []
    for line in text.splitlines():
        m = ROW.match(line)
        if not m:
            continue
        byte, types, verdict, _checked, note = m.groups()
        names = []
        for part in types.split("<br>"):
            t = TYPE.match(plain(part))
            if not t:
                fail("docs/record-types.md, byte %s: a type not as '0xNNNN NAME: what': %r"
                     % (byte, part))
            names.append({"code": t.group(1), "name": t.group(2), "what": t.group(3) or ""})
        rows.append({"byte": byte, "types": names, "verdict": verdict.strip(),
                     "note": plain(note)})
    verdicts = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("| verdict |"):
            for row in lines[i + 2:]:
                m = VERDICT_ROW.match(row)
                if not m:
                    break
                verdicts.append({"name": m.group(1), "found": plain(m.group(2))})
    keep = KEEP_BLOCK.search(text)
    never = NEVER.search(text)
    if len(rows) < 50 or len(verdicts) < 5 or not keep or not never:
        fail("docs/record-types.md: %d rows, %d verdicts, keep list %s, never-deleted list %s"
             % (len(rows), len(verdicts), bool(keep), bool(never)))
    return {
        "types": rows,
        "verdicts": verdicts,
        "keep": keep.group(1).split(),
        "neverDeleted": re.findall(r"[0-9A-F]{2}", never.group(1)),
    }


def lists_data():
    """Each ready list: its file, its title (the first comment's words after
    'rcdrop list file: drop'), its types and its text as rcdrop reads it."""
    lists = []
    for path in sorted(glob.glob(os.path.join(ROOT, "samples", "lists", "*.ini"))):
        text = read(path)
        first = text.splitlines()[0] if text else ""
        m = re.match(r"# rcdrop list file: drop (.*?)\.?$", first)
        if not m:
            fail("%s: the first line does not say what the list drops" % path)
        title = m.group(1)[0].upper() + m.group(1)[1:]
        types = [l.strip().upper() for l in text.splitlines()
                 if re.fullmatch(r"\s*[0-9A-Fa-f]{2}\s*", l)]
        lists.append({"file": os.path.basename(path), "title": title, "types": types,
                      "text": text})
    # The user's name first: the list most people need.
    lists.sort(key=lambda l: l["file"] != "metadata.ini")
    if not lists:
        fail("no list files in samples/lists")
    return lists


def version():
    m = re.search(r"^project\(rcdrop VERSION ([0-9.]+)", read(os.path.join(ROOT, "CMakeLists.txt")),
                  re.M)
    if not m:
        fail("no version in CMakeLists.txt's project()")
    return m.group(1)


def script_safe(text, what):
    """Text that can stand inside <script>...</script> as it is."""
    lowered = text.lower()
    for bad in ("</script", "<script", "<!--"):
        if bad in lowered:
            fail("%s holds %r, which would end or alter its <script> element" % (what, bad))
    return text


def sha256(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    module_js, out_html = sys.argv[1:]
    data = guide_data(read(os.path.join(ROOT, "docs", "record-types.md")))
    data["lists"] = lists_data()
    data["version"] = version()
    data_js = "const RCDROP_DATA = %s;\n" % json.dumps(data, ensure_ascii=False,
                                                        indent=None).replace("</", "<\\/")
    script = script_safe(data_js + read(os.path.join(WEB, "zip.js")) +
                         read(os.path.join(WEB, "page.js")), "the page's script")
    worker = script_safe(read(module_js) + "\n" + read(os.path.join(WEB, "worker.js")),
                         "the worker's script")
    style = read(os.path.join(WEB, "style.css"))
    if "</style" in style.lower():
        fail("style.css holds </style")
    csp = "; ".join([
        "default-src 'none'",
        # The page's own script, and WebAssembly (compiled in the worker,
        # which takes this policy from the page).
        "script-src %s 'wasm-unsafe-eval'" % sha256(script),
        "worker-src blob:",
        "style-src %s" % sha256(style),
        "connect-src 'none'",
        "img-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    values = {"CSP": csp, "VERSION": data["version"], "STYLE": style, "WORKER": worker,
              "SCRIPT": script}
    page = read(os.path.join(WEB, "index.html"))
    for key in values:
        if "@%s@" % key not in page:
            fail("web/index.html has no @%s@" % key)
    # One pass, so that nothing inserted is taken for a placeholder.
    page = re.sub(r"@(%s)@" % "|".join(values), lambda m: values[m.group(1)], page)
    tmp = out_html + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, out_html)


if __name__ == "__main__":
    main()
