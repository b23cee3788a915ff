"""Judges the documents that our writer makes by independent readers.

Runs the maker program, then for every document compares with its manifest:
- olefile (raise_defects=DEFECT_INCORRECT): element names, kinds, sizes, bytes,
  storage class ids and state bits; each storage's directory tree sorted by the
  format's name order and a valid red-black tree; version 3, 512-byte sectors,
  root creation time zero; DIFAT sectors where the FAT needs them.
- gsf list / gsf cat (libgsf): names, kinds, sizes and bytes.
- cfbtool list (our own reader): the same listing.
Among the documents are two left by failures: one whose file refused a write
(its big stream holds what reached the file), and one that received every element
of a damaged input (the unreadable ones must be absent, not partial).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import zlib

import olefile

RED, BLACK = 0, 1  # directory entry colours


def escape(name):
    out = []
    for ch in name:
        c = ord(ch)
        if c < 0x20 or c == 0x7F or ch in "\\/":
            out.append("\\x%02X" % c)
        else:
            out.append(ch)
    return "".join(out)


def read_manifest(path):
    storages, streams = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "storage":
                storages[fields[1]] = (bytes.fromhex(fields[2]), int(fields[3]))
            else:
                streams[fields[1]] = (int(fields[2]), int(fields[3], 16))
    return storages, streams


def olefile_clsid(raw):
    # olefile shows an all-zero class id as "" and others in GUID text form.
    if raw == bytes(16):
        return ""
    return olefile.olefile._clsid(raw)


def units(name):
    return name.encode("utf-16-le")


def name_key(name):
    # Shorter first, then code units compared after simple upper-casing.
    data = units(name)
    code = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    upper = []
    for c in code:
        u = chr(c).upper() if c < 0xD800 or c > 0xDFFF else chr(c)
        upper.append(ord(u) if len(u) == 1 else c)
    return (len(code), upper)


def check_tree(ole, storage_entry, problems, where):
    """In-order walk of one storage's sibling tree: sorted, red-black."""
    entries = ole.direntries
    root = storage_entry.sid_child
    if root == olefile.NOSTREAM:
        return
    if entries[root].color != BLACK:
        problems.append("%s: tree root %r is red" % (where, entries[root].name))
    order, black_heights = [], set()
    # (sid, blacks above it, parent colour), iterative.
    stack = [(root, 0, BLACK)]
    while stack:
        sid, blacks, parent_color = stack.pop()
        if sid == olefile.NOSTREAM:
            black_heights.add(blacks)
            continue
        e = entries[sid]
        if e.color == RED and parent_color == RED:
            problems.append("%s: red %r under a red parent" % (where, e.name))
        b = blacks + (1 if e.color == BLACK else 0)
        stack.append((e.sid_right, b, e.color))
        stack.append((e.sid_left, b, e.color))
    if len(black_heights) != 1:
        problems.append("%s: black heights differ: %s" % (where, sorted(black_heights)))
    # In-order sequence must be strictly increasing by the name order.
    stack, sid = [], root
    while stack or sid != olefile.NOSTREAM:
        while sid != olefile.NOSTREAM:
            stack.append(sid)
            sid = entries[sid].sid_left
        sid = stack.pop()
        order.append(entries[sid].name)
        sid = entries[sid].sid_right
    keys = [name_key(n) for n in order]
    if any(keys[i] >= keys[i + 1] for i in range(len(keys) - 1)):
        problems.append("%s: children not in name order: %r" % (where, order))


def check_olefile(path, storages, streams, problems):
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    try:
        if ole.dll_version != 3 or ole.sector_size != 512:
            problems.append("%s: version %s, sector size %s" % (path, ole.dll_version, ole.sector_size))
        if ole.root.createTime != 0:
            problems.append("%s: root creation time %r" % (path, ole.root.createTime))
        if ole.nb_sect > 109 * 128 and ole.num_difat_sectors == 0:
            problems.append("%s: large file without DIFAT sectors" % path)
        got_storages, got_streams = {}, {}
        for parts in ole.listdir(streams=True, storages=True):
            p = "/".join(escape(n) for n in parts)
            joined = "/".join(parts)
            if ole.get_type(joined) == olefile.STGTY_STORAGE:
                sid = ole._find(parts)
                e = ole.direntries[sid]
                got_storages[p] = (e.clsid, e.dwUserFlags)
            else:
                data = ole.openstream(joined).read()
                got_streams[p] = (len(data), zlib.crc32(data))
                if len(data) != ole.get_size(joined):
                    problems.append("%s: %s read %d of %d bytes" % (path, p, len(data), ole.get_size(joined)))
        want_storages = {k: (olefile_clsid(v[0]), v[1]) for k, v in storages.items()}
        compare(path + " (olefile storages)", want_storages, got_storages, problems)
        compare(path + " (olefile streams)", streams, got_streams, problems)
        for e in ole.direntries:
            if e is not None and e.entry_type in (olefile.STGTY_ROOT, olefile.STGTY_STORAGE):
                check_tree(ole, e, problems, "%s: %s" % (path, e.name))
    finally:
        ole.close()


def check_gsf(path, storages, streams, problems):
    listing = subprocess.run(["gsf", "list", path], capture_output=True, check=True).stdout.decode("utf-8")
    got = {}
    for line in listing.splitlines()[1:]:
        m = re.match(r"^([df])\s+(\d+) (.*)$", line)
        if not m:
            problems.append("%s: gsf line %r" % (path, line))
            continue
        if m.group(3) == "*root*":
            continue
        name = "/".join(escape(n) for n in m.group(3).split("/"))
        got[name] = ("storage", 0) if m.group(1) == "d" else ("stream", int(m.group(2)))
    # gsf lists a storage that holds nothing as an empty file.
    holders = {p.rsplit("/", 1)[0] for p in list(storages) + list(streams) if "/" in p}
    want = {k: ("storage", 0) if k in holders else ("stream", 0) for k in storages}
    want.update({k: ("stream", v[0]) for k, v in streams.items()})
    compare(path + " (gsf list)", want, got, problems)
    for p, (size, crc) in streams.items():
        raw = re.sub(r"\\x([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), p)
        data = subprocess.run(["gsf", "cat", path, raw], capture_output=True, check=True).stdout
        if len(data) != size or zlib.crc32(data) != crc:
            problems.append("%s: gsf cat %s: %d bytes, crc %08x" % (path, p, len(data), zlib.crc32(data)))


def check_cfbtool(cfbtool, path, storages, streams, problems):
    out = subprocess.run([cfbtool, "list", path], capture_output=True, check=True).stdout.decode("utf-8")
    got = {}
    for line in out.splitlines():
        kind, size, p = line.split("\t")
        got[p] = (kind, 0 if size == "-" else int(size))
    want = {k: ("storage", 0) for k in storages}
    want.update({k: ("stream", v[0]) for k, v in streams.items()})
    compare(path + " (cfbtool list)", want, got, problems)


def compare(where, want, got, problems):
    for k in sorted(set(want) | set(got)):
        if want.get(k) != got.get(k):
            problems.append("%s: %r: expected %r, got %r" % (where, k, want.get(k), got.get(k)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maker", required=True)
    ap.add_argument("--cfbtool", required=True)
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    subprocess.run([args.maker, args.dir], check=True)

    problems = []
    docs = sorted(f for f in os.listdir(args.dir) if f.endswith(".cfb"))
    expected_docs = {"sizes.cfb", "difat.cfb", "many.cfb", "wide.cfb", "nested.cfb",
                     "overwrite.cfb", "loans.cfb", "empty.cfb", "copied.cfb", "refused.cfb",
                     "rolled_back.cfb"}
    if set(docs) != expected_docs:
        problems.append("documents made: %r" % docs)
    for doc in docs:
        path = os.path.join(args.dir, doc)
        manifest = os.path.join(args.dir, ("nested.cfb" if doc == "copied.cfb" else doc) + ".manifest")
        storages, streams = read_manifest(manifest)
        check_olefile(path, storages, streams, problems)
        check_gsf(path, storages, streams, problems)
        check_cfbtool(args.cfbtool, path, storages, streams, problems)
        if doc == "difat.cfb":
            ole = olefile.OleFileIO(path)
            if ole.num_difat_sectors == 0:
                problems.append("difat.cfb has no DIFAT sector")
            ole.close()
    for p in problems:
        print(p)
    print("%d documents checked, %d problems" % (len(docs), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
