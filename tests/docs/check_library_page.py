"""The library's page, docs/rcdrop.3: lint-clean in groff and mandoc, its
footer naming the project's version, and its synopsis declaring every
function of rcdrop.h, no more (the example program is built and run by
tests/api/installed_library.py)."""
import os
import re
import sys

import doc_checks


def main(source_dir, version):
    page = os.path.join(source_dir, "docs", "rcdrop.3")
    doc_checks.lint_man_page(page)
    with open(page) as f:
        text = f.read()
    th = re.search(r'^\.TH RCDROP 3 \S+ "rcdrop ([^"]+)"', text, re.M)
    assert th and th.group(1) == version, "footer names %s, not %s" % (th and th.group(1), version)
    with open(os.path.join(source_dir, "src", "api", "rcdrop.h")) as f:
        header = set(re.findall(r"RCDROP_API [^;]*?\b(rcdrop_\w+)\(", f.read()))
    synopsis = text[text.index(".SH SYNOPSIS"):text.index(".SH DESCRIPTION")]
    declared = set(re.findall(r"\b(rcdrop_\w+)\(", synopsis))
    assert header, "no functions found in rcdrop.h"
    assert declared == header, "synopsis lacks %s, has extra %s" % (
        sorted(header - declared), sorted(declared - header))
    print("rcdrop.3: %d functions, version %s" % (len(header), version))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
