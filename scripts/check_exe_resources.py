#!/usr/bin/python3
"""Checks the Windows resources of release programs, read with pefile.

  check_exe_resources.py VERSION EXE...

Each EXE must hold a version resource whose fixed part gives VERSION as four
numbers (1.2.3 as 1.2.3.0) and whose US English strings give FileVersion and
ProductVersion as VERSION, ProductName rcdrop, OriginalFilename the file's
own name, a FileDescription and the LegalCopyright; and an application
manifest (resource type 24, id 1) that asks for no elevation (asInvoker),
names the Windows versions it supports and carries VERSION too.
"""
import os
import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"


def fail(msg):
    raise AssertionError(msg)


def four_numbers(version):
    parts = [int(p) for p in version.split(".")]
    return (parts + [0, 0, 0, 0])[:4]


def version_strings(pe):
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            if entry.Key == b"StringFileInfo":
                for table in entry.StringTable:
                    if table.LangID.upper() == b"040904B0":
                        return {k.decode(): v.decode() for k, v in table.entries.items()}
    return None


def manifest(pe):
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_MANIFEST:
            continue
        for entry in kind.directory.entries:
            if entry.id == 1:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def check(path, version):
    name = os.path.basename(path)
    pe = pefile.PE(path)
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        fail("%s: no version resource" % name)
    fixed = pe.VS_FIXEDFILEINFO[0]
    for what in ("File", "Product"):
        ms, ls = getattr(fixed, what + "VersionMS"), getattr(fixed, what + "VersionLS")
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if got != four_numbers(version):
            fail("%s: fixed %sVersion %s, want %s" % (name, what, got, four_numbers(version)))

    strings = version_strings(pe)
    if strings is None:
        fail("%s: no US English version strings" % name)
    want = {"FileVersion": version, "ProductVersion": version, "ProductName": "rcdrop",
            "OriginalFilename": name}
    for key, value in want.items():
        if strings.get(key) != value:
            fail("%s: %s is %r, want %r" % (name, key, strings.get(key), value))
    if not strings.get("FileDescription"):
        fail("%s: no FileDescription" % name)
    if "the rcdrop developers" not in strings.get("LegalCopyright", ""):
        fail("%s: LegalCopyright is %r" % (name, strings.get("LegalCopyright")))

    text = manifest(pe)
    if text is None:
        fail("%s: no application manifest" % name)
    root = ET.fromstring(text)
    identity = root.find(ASM_V1 + "assemblyIdentity")
    if identity is None or identity.get("version") != ".".join(map(str, four_numbers(version))):
        fail("%s: the manifest's assemblyIdentity does not carry %s" % (name, version))
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        fail("%s: requestedExecutionLevel %r, want asInvoker" % (name, levels))
    if not list(root.iter(COMPAT + "supportedOS")):
        fail("%s: the manifest names no supportedOS" % name)
    return strings


def main():
    version, exes = sys.argv[1], sys.argv[2:]
    if not exes:
        fail("no programs to check")
    for exe in exes:
        strings = check(exe, version)
        print("ok: %s %s, %s" % (os.path.basename(exe), strings["FileVersion"],
                                 strings["FileDescription"]))


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAIL %s" % e)
        sys.exit(1)
