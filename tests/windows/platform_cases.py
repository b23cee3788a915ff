#!/usr/bin/python3
"""Damaged documents judged by the platform and by rcdrop: the verdicts must agree.

Each case is a copy of a valid workbook (tests/fixtures/lo_objects.xls, written
by LibreOffice) with one or more kinds of damage, made afresh at every run.
The platform's verdict comes from storage_probe.exe under Wine: the results
of StgIsStorageFile, StgOpenStorage and OpenStream("Workbook") and the bytes
read from the stream. rcdrop's verdict comes from the Linux build run in a
directory of its own with an empty list file (so nothing is deleted and the
output's "Workbook" holds exactly what was read): its message, or the report
and the bytes of the output's "Workbook" stream, read back with olefile.

They agree when both read the same bytes, or both refuse at the same step:
StgOpenStorage failing with "open error", OpenStream failing with "open
stream error". The few cases where rcdrop is stricter than the platform on
purpose are marked "sound" in the table with the reason. olefile's verdict on
each input is printed beside the others, for information.

Run by scripts/test_windows.sh, under the Wine prefix it sets up:
    platform_cases.py STORAGE_PROBE_EXE LINUX_RCDROP
Exit status 0 when every case agrees as the table says.
"""

import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import olefile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BASE = os.path.join(ROOT, "tests", "fixtures", "lo_objects.xls")
RUN_TIMEOUT = "60"
PROBE_TIMEOUT = "300"

FREE = 0xFFFFFFFF
END = 0xFFFFFFFE
NOSTREAM = 0xFFFFFFFF


class doc:
    """The base document's bytes and the places of its structures, found by
    reading its header and FAT (512-byte sectors, one FAT sector)."""

    def __init__(self, data):
        self.b = bytearray(data)
        self.first_dir = self.get32(48)
        self.fat_sector = self.get32(76)
        self.dir_chain = self.chain(self.first_dir)
        # Entries are found before any damage, so that one step cannot hide
        # an entry from the next.
        self.workbook = self.find("Workbook")
        self.storage = self.find("MBDD11BA290")
        self.compobj = self.find("\x01CompObj")
        self.summary = self.find("\x05SummaryInformation")
        self.inner_workbook = self.find("Workbook", self.storage)
        self.workbook_chain = self.chain(self.entry32(self.workbook, 116))

    def get32(self, at):
        return struct.unpack_from("<I", self.b, at)[0]

    def put16(self, at, v):
        struct.pack_into("<H", self.b, at, v)

    def put32(self, at, v):
        struct.pack_into("<I", self.b, at, v)

    @staticmethod
    def sector(sid):
        return (sid + 1) * 512

    def fat(self, sid):
        return self.sector(self.fat_sector) + 4 * sid

    def chain(self, first):
        out = []
        while first < 0xFFFFFFFA and first not in out:
            out.append(first)
            first = self.get32(self.fat(first))
        return out

    def entry(self, i, field=0):
        return self.sector(self.dir_chain[i // 4]) + (i % 4) * 128 + field

    def entry32(self, i, field):
        return self.get32(self.entry(i, field))

    def name(self, i):
        n = struct.unpack_from("<H", self.b, self.entry(i, 64))[0]
        return self.b[self.entry(i):self.entry(i) + max(n - 2, 0)].decode("utf-16-le")

    def find(self, name, under=0):
        kid = self.entry32(under, 76)
        todo = [kid]
        while todo:
            i = todo.pop()
            if i == NOSTREAM:
                continue
            if self.name(i) == name:
                return i
            todo += [self.entry32(i, 68), self.entry32(i, 72)]
        raise LookupError(name)



def cut_after_dir_sector(d, k):
    """Ends the file after the k-th directory sector; the chain goes on."""
    del d.b[d.sector(d.dir_chain[k]) + 512:]


def fat_last_cut(missing):
    """Moves the FAT to a sector of its own at the end of the file, then ends
    the file `missing` bytes before that sector's end."""
    def step(d):
        copy = bytes(d.b[d.sector(d.fat_sector):d.sector(d.fat_sector) + 512])
        last = (len(d.b) - 512 + 511) // 512
        d.b[d.sector(last):] = copy
        d.put32(76, last)
        del d.b[len(d.b) - missing:]
    return step


def set_type(d, i, t):
    d.b[d.entry(i, 66)] = t


def header(d, at, v, width=2):
    (d.put16 if width == 2 else d.put32)(at, v)


def wb_name_length(v):
    return lambda d: d.put16(d.entry(d.workbook, 64), v)


def link(which, field, target):
    """Sets a link field (68 left, 72 right, 76 child) of an entry."""
    return lambda d: d.put32(d.entry(which(d), field), target(d) if callable(target) else target)


def fat_link(index, target):
    """Sets the FAT entry of the Workbook's index-th sector."""
    return lambda d: d.put32(d.fat(d.workbook_chain[index]),
                             d.workbook_chain[target[0]] if isinstance(target, tuple) else target)


def wb(d):
    return d.workbook


def mbd(d):
    return d.storage


def compobj(d):
    return d.compobj


def summary(d):
    return d.summary


LEFT, RIGHT, CHILD = 68, 72, 76


# Each case: label, damage (steps on the document), what the platform makes of
# it, and for the sound refusals rcdrop's own verdict and the reason for it.
# The platform's verdict is one of "reads" (the whole, right "Workbook"),
# "open" (StgOpenStorage fails), "stream" (OpenStream fails), "nothing" (Read
# delivers no byte), "garbage" (Read delivers other bytes) or "hangs" (a call
# never returns).
def cases():
    chain_broken = ("open stream error", "the stream's chain is broken: an empty or cut stream must "
                    "not be copied as a clean end")
    size_beyond = ("open stream error", "the stream's chain holds fewer sectors than its size: the "
                   "platform reads bytes the stream does not have")
    return [
        ("intact", [], "reads", None),
        ("not a compound document", [lambda d: d.b.__setitem__(slice(0, None), b"not a document\n" * 40)],
         "open", None),
        ("signature damaged", [lambda d: d.b.__setitem__(3, d.b[3] ^ 1)], "open", None),
        ("header only", [lambda d: d.b.__delitem__(slice(512, None))], "open", None),
        # Header fields that do not change how the file is read.
        ("byte order mark FEFF", [lambda d: header(d, 28, 0xFEFF)], "reads", None),
        ("byte order mark 0000", [lambda d: header(d, 28, 0)], "reads", None),
        ("major version 4, 512-byte sectors", [lambda d: header(d, 26, 4)], "reads", None),
        ("major version 2, 512-byte sectors", [lambda d: header(d, 26, 2)], "reads", None),
        ("minor version and reserved fields", [lambda d: header(d, 24, 0x1234), lambda d: header(d, 34, 0x5555),
                                               lambda d: header(d, 36, 0x77777777, 4)], "reads", None),
        ("FAT sector count beyond the file", [lambda d: header(d, 44, 100000, 4)], "reads", None),
        ("FAT sector count 109", [lambda d: header(d, 44, 109, 4)], "reads", None),
        ("FAT sector count asks for a looping DIFAT the file does not need",
         [lambda d: header(d, 44, 237, 4), lambda d: header(d, 68, 1, 4), lambda d: header(d, 72, 1, 4),
          lambda d: d.put32(d.sector(1) + 508, 1)], "reads", None),
        ("FAT sector count asks for a DIFAT out of range", [lambda d: header(d, 44, 110, 4),
                                                            lambda d: header(d, 68, 0xFFFFFF00, 4)], "reads", None),
        # Header fields that change how the file is read, and broken tables.
        ("version 3 with 4096-byte sectors", [lambda d: header(d, 30, 12)], "open", None),
        ("mini sector shift 7", [lambda d: header(d, 32, 7)], "open", None),
        ("mini stream cutoff 8192", [lambda d: header(d, 56, 8192, 4)], "open", None),
        ("mini stream cutoff 0", [lambda d: header(d, 56, 0, 4)], "open", None),
        ("no FAT sectors", [lambda d: header(d, 44, 0, 4)], "open", None),
        ("FAT sector id out of range", [lambda d: header(d, 76, 0xFFFFFF00, 4)], "open", None),
        ("first directory sector out of range", [lambda d: header(d, 48, 50000, 4)], "open", None),
        # Names: the platform reads up to the terminator, whatever the length says.
        ("Workbook name length odd", [wb_name_length(17)], "reads", None),
        ("Workbook name length 66", [wb_name_length(66)], "reads", None),
        ("Workbook name length 0xFFFF", [wb_name_length(0xFFFF)], "reads", None),
        ("Workbook name length 4", [wb_name_length(4)], "reads", None),
        ("Workbook name length 0", [wb_name_length(0)], "reads", None),
        ("name length odd elsewhere", [lambda d: d.put16(d.entry(d.compobj, 64), 19)], "reads", None),
        ("name without terminator elsewhere",
         [lambda d: [d.put16(d.entry(d.compobj, 2 * k), 0x78) for k in range(32)],
          lambda d: d.put16(d.entry(d.compobj, 64), 64)], "reads", None),
        ("name length odd in a storage", [lambda d: d.put16(d.entry(d.inner_workbook, 64), 17)], "reads", None),
        # Sibling and child links.
        ("Workbook's right link out of range", [link(wb, RIGHT, 5000)], "reads", None),
        ("left link out of range elsewhere", [link(compobj, LEFT, 5000)], "reads", None),
        ("Workbook's left link at itself", [link(wb, LEFT, wb)], "reads", None),
        ("link at its own entry elsewhere", [link(compobj, LEFT, compobj)], "reads", None),
        ("link back at the Workbook", [link(summary, RIGHT, wb)], "reads", None),
        ("sibling cycle below the Workbook", [link(lambda d: d.find("\x01Ole"), LEFT, compobj)], "reads", None),
        ("storage's child link out of range", [link(mbd, CHILD, 5000)], "reads", None),
        ("storage's child link at the root", [link(mbd, CHILD, 0)], "reads", None),
        ("root's child link out of range", [link(lambda d: 0, CHILD, 5000)], "stream", None),
        ("root's child link at the root", [link(lambda d: 0, CHILD, 0)], "stream", None),
        # The directory's chain.
        ("directory cut after its first sector", [lambda d: cut_after_dir_sector(d, 0)], "reads", None),
        ("directory cut after its second sector", [lambda d: cut_after_dir_sector(d, 1)], "reads", None),
        ("directory cut inside its first sector",
         [lambda d: d.b.__delitem__(slice(d.sector(d.dir_chain[0]) + 256, None))], "reads", None),
        ("directory cut inside its second sector",
         [lambda d: d.b.__delitem__(slice(d.sector(d.dir_chain[1]) + 256, None))], "reads", None),
        ("directory's last sector cut short", [lambda d: d.b.__delitem__(slice(len(d.b) - 100, None))], "reads",
         None),
        ("directory chain meets a free sector", [lambda d: d.put32(d.fat(d.dir_chain[0]), FREE)], "open", None),
        ("directory chain id beyond the FAT", [lambda d: d.put32(d.fat(d.dir_chain[0]), 500000)], "open", None),
        ("directory chain loops", [lambda d: d.put32(d.fat(d.dir_chain[1]), d.dir_chain[0])], "hangs",
         ("open error", "the platform's open never returns; a directory that loops is not read")),
        # Damage elsewhere in the directory.
        ("unknown entry type elsewhere", [lambda d: set_type(d, d.summary, 7)], "reads", None),
        ("unused entry in the tree elsewhere", [lambda d: set_type(d, d.compobj, 0)], "reads", None),
        ("unknown entry type in a storage", [lambda d: set_type(d, d.inner_workbook, 9)], "reads", None),
        ("root entry of storage type", [lambda d: set_type(d, 0, 1)], "reads", None),
        ("root entry of unused type", [lambda d: set_type(d, 0, 0)], "reads", None),
        # "Workbook" of a wrong type.
        ("Workbook is a storage", [lambda d: set_type(d, d.workbook, 1)], "stream", None),
        ("Workbook is unused", [lambda d: set_type(d, d.workbook, 0)], "stream", None),
        ("Workbook is of unknown type", [lambda d: set_type(d, d.workbook, 3)], "stream", None),
        ("Workbook is a second root", [lambda d: set_type(d, d.workbook, 5)], "stream", None),
        ("no Workbook", [lambda d: d.put16(d.entry(d.workbook, 0), ord("w") + 1)], "stream", None),
        # Broken chains of the stream: refused, soundly.
        ("Workbook chain loops", [fat_link(10, (3,))], "hangs", chain_broken),
        ("Workbook chain meets a free sector", [fat_link(20, FREE)], "nothing", chain_broken),
        ("Workbook chain id out of range", [fat_link(20, 9999999)], "nothing", chain_broken),
        ("Workbook start sector out of range", [lambda d: d.put32(d.entry(d.workbook, 116), 0xFFFFFF00)],
         "nothing", chain_broken),
        ("Workbook chain shorter than its size", [fat_link(20, END)], "garbage", size_beyond),
        ("Workbook size far beyond its chain", [lambda d: d.put32(d.entry(d.workbook, 120), 0x7FFFFFFF)],
         "garbage", size_beyond),
        # The file ends inside its last sector, a FAT sector: the entries not
        # there are free. The base document uses 82 of the FAT's 128 entries;
        # the last ones chain the directory.
        ("file ends inside the FAT's unused tail", [fat_last_cut(150)], "reads", None),
        ("file ends inside the FAT's entries in use", [fat_last_cut(300)], "open", None),
        # Several kinds at once.
        ("byte order, version and FAT count", [lambda d: header(d, 28, 0xFEFF), lambda d: header(d, 26, 4),
                                               lambda d: header(d, 44, 100000, 4)], "reads", None),
        ("odd name, self link, link out of range",
         [wb_name_length(17), link(compobj, LEFT, compobj), link(summary, RIGHT, 7777)], "reads", None),
        ("directory cut short, byte order, name length 66",
         [lambda d: cut_after_dir_sector(d, 0), lambda d: header(d, 28, 0xFEFF), wb_name_length(66)], "reads",
         None),
        ("unknown type elsewhere, directory cut inside a sector, version 4",
         [lambda d: set_type(d, d.compobj, 6), lambda d: d.b.__delitem__(slice(d.sector(d.dir_chain[1]) + 300, None)),
          lambda d: header(d, 26, 4)], "reads", None),
        ("Workbook a storage, link out of range", [lambda d: set_type(d, d.workbook, 1), link(wb, RIGHT, 5000)],
         "stream", None),
        ("version and chain shorter than its size", [lambda d: header(d, 26, 4), fat_link(20, END)], "garbage",
         size_beyond),
    ]


def make(work, steps):
    with open(BASE, "rb") as f:
        d = doc(f.read())
    for step in steps:
        step(d)
    name = "case%02d.xls" % make.count
    make.count += 1
    with open(os.path.join(work, name), "wb") as f:
        f.write(d.b)
    return name


make.count = 0


def digest(data):
    return "%d bytes %s" % (len(data), hashlib.sha1(data).hexdigest()[:12])


def platform_verdict(fields):
    if "hangs" in fields:
        return "hangs"
    if int(fields["is"], 16) & 0x80000000:
        return "not found"
    if int(fields["open"], 16) & 0x80000000:
        return "open error"
    if int(fields["stream"], 16) & 0x80000000:
        return "open stream error"
    return "reads"


def rcdrop_verdict(work, name):
    run = os.path.join(work, "run-" + name)
    os.makedirs(run)
    shutil.copyfile(os.path.join(work, name), os.path.join(run, name))
    open(os.path.join(run, "rcdrop.ini"), "wb").close()
    proc = subprocess.run(["timeout", RUN_TIMEOUT, LINUX, name], cwd=run, stdin=subprocess.DEVNULL,
                          capture_output=True)
    out = proc.stdout.decode("latin-1")
    if proc.returncode != 0:
        return "exit status %d" % proc.returncode, None
    for message in ("not found", "open error", "open stream error"):
        if out == "%s: %s\n" % (message, name):
            return message, None
    if not out.startswith("record:\n"):
        return "unexpected output %r" % out[:80], None
    if "read biff error" in out:
        return "read biff error", None
    try:
        with olefile.OleFileIO(os.path.join(run, "rcdrop_out.xls")) as o:
            return "reads", o.openstream("Workbook").read()
    except Exception as e:  # an output olefile cannot read is a failure of ours
        return "output unreadable: %s" % e, None


def olefile_verdict(path):
    try:
        with olefile.OleFileIO(path) as o:
            if not o.exists("Workbook"):
                return "no Workbook"
            return "reads " + digest(o.openstream("Workbook").read())
    except Exception as e:
        return "refuses (%s)" % str(e).split("\n")[0][:60]


def main():
    global LINUX
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, LINUX = (os.path.abspath(p) for p in sys.argv[1:])
    with open(BASE, "rb") as f:
        with olefile.OleFileIO(io.BytesIO(f.read())) as o:
            workbook = o.openstream("Workbook").read()
    work = tempfile.mkdtemp(prefix="rcdrop-platform-cases.")
    try:
        table = [(label, make(work, steps), expected, sound) for label, steps, expected, sound in cases()]
        # The probe ends itself after a document on which the platform's
        # reader hangs; it is started again on the documents after that one.
        # The outer timeout only guards against a probe that cannot even do that.
        lines = {}
        pending = [t[1] for t in table]
        while pending:
            proc = subprocess.run(["timeout", PROBE_TIMEOUT, "wine", probe] + pending, cwd=work,
                                  stdin=subprocess.DEVNULL, capture_output=True)
            for line in proc.stdout.decode("latin-1").replace("\r\n", "\n").splitlines():
                parts = line.split("\t")
                lines[parts[0]] = dict(p.split("=", 1) for p in parts[1:])
            answered = [name for name in pending if name in lines]
            if answered and answered[-1] == pending[-1]:
                break
            # A document that got no line at all is left without an answer.
            pending = pending[pending.index(answered[-1]) + 1 if answered else 1:]
        agree = disagree = sound_ok = 0
        failures = []
        for label, name, expected, sound in table:
            fields = lines.get(name)
            if fields is None or "is" not in fields:
                failures.append("%s: no answer from the probe (%s)" % (label, fields))
                continue
            platform_bytes = b""
            if os.path.exists(os.path.join(work, name + ".read")):
                with open(os.path.join(work, name + ".read"), "rb") as f:
                    platform_bytes = f.read()
            platform = platform_verdict(fields)
            mine, mine_bytes = rcdrop_verdict(work, name)
            shown_platform = platform + (" " + digest(platform_bytes) if platform == "reads" else "")
            shown_mine = mine + (" " + digest(mine_bytes) if mine == "reads" else "")
            observed = {"open error": "open", "open stream error": "stream", "not found": "not found",
                        "hangs": "hangs"}.get(
                platform, "reads" if platform_bytes == workbook else "nothing" if not platform_bytes
                else "garbage")
            if observed != expected:
                failures.append("%s: the platform gives %s (%s), the table says %s"
                                % (label, observed, " ".join("%s=%s" % kv for kv in fields.items()), expected))
            same = mine == platform and (mine != "reads" or mine_bytes == platform_bytes)
            if sound:
                ok = mine == sound[0]
                verdict = "sound refusal" if ok else "NOT THE SOUND REFUSAL"
            else:
                ok = same
                verdict = "agree" if ok else "DISAGREE"
            agree += same
            disagree += not same
            sound_ok += bool(sound) and ok and not same
            if not ok:
                failures.append("%s: platform %s, rcdrop %s%s" % (label, shown_platform, shown_mine,
                                                                  ", expected %s (%s)" % sound if sound else ""))
            print("%-48s %-22s platform: %-34s rcdrop: %-34s olefile: %s"
                  % (label, verdict, shown_platform, shown_mine, olefile_verdict(os.path.join(work, name))))
        print("platform cases: %d of %d agree with the platform; %d differ: %d sound refusals as the table "
              "says, %d not" % (agree, len(table), disagree, sound_ok, disagree - sound_ok))
        for f in failures:
            print("FAIL: " + f)
        return 0 if not failures else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
