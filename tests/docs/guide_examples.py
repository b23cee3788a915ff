#!/usr/bin/python3
"""Runs a guide's example session as a user would type it, and compares what
the tools print with what the guide shows.

  guide_examples.py man PAGE --data DIR --bin DIR --dir WORK
  guide_examples.py txt README.txt --dir WORK

  man  PAGE is a manual page source (or its .gz). The session is every block
       between the lines '.\\" example' and '.\\" end of example', in order: a
       line "$ COMMAND" is typed, the text lines after it are what it prints.
       COMMAND runs in bash; /usr/share/rcdrop in it stands for --data, and
       the programs are those in --bin.
  txt  A plain-text guide for Windows. The session is every line "    > COMMAND"
       in order, the lines indented by 4 after it (or blank) being what it
       prints. COMMAND runs in Wine's cmd in the unpacked folder --dir, whose
       programs it names; their output must end its lines in CR LF.

The session starts in WORK; a command "cd DIR" moves it. The output of a
command that runs one of our programs (rcdrop, rcdrop-batch, with or without
.exe) must be exactly what the guide shows; any other command (mkdir, cp,
copy) must only succeed: Windows' copy says how many files it copied, Wine's
does not.
"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ("rcdrop", "rcdrop-batch")
# The roff escapes a command line may hold, and what a terminal shows for each.
ROFF_ESCAPES = {"(aq": "'", "-": "-", "e": "\\", "&": ""}
ROFF_ESCAPE = re.compile(r"\\(\(aq|-|e|&)")


class SessionError(Exception):
    pass


def read_text(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", newline="") as f:
        return f.read()


def unroff(line):
    if "\\" in ROFF_ESCAPE.sub("", line):
        raise SessionError("an escape that the examples do not use: %r" % line)
    return ROFF_ESCAPE.sub(lambda m: ROFF_ESCAPES[m.group(1)], line)


def man_session(text):
    """[(command, [lines shown])] of a manual page's example blocks."""
    steps, inside = [], False
    for line in text.splitlines():
        if line == '.\\" example':
            if inside:
                raise SessionError("an example block inside another")
            inside = True
        elif line == '.\\" end of example':
            if not inside:
                raise SessionError("an end of example without its start")
            inside = False
        elif inside and not line.startswith((".", "'")):
            line = unroff(line)
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif not steps:
                raise SessionError("an example starts with output: %r" % line)
            else:
                steps[-1][1].append(line)
    if inside:
        raise SessionError("an example block is not closed")
    return steps


def txt_session(text):
    """[(command, [lines shown])] of a plain-text guide's "    > " lines."""
    steps, current = [], None
    for line in text.replace("\r\n", "\n").splitlines():
        if line.startswith("    > "):
            current = (line[6:], [])
            steps.append(current)
        elif current is not None and (line.startswith("    ") or not line.strip()):
            current[1].append(line[4:])
        else:
            current = None
    return steps


def trimmed(lines):
    lines = list(lines)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def program_of(command):
    word = command.split()[0]
    name = re.split(r"[\\/]", word)[-1]
    if name.lower().endswith(".exe"):
        name = name[:-4]
    return name if name in PROGRAMS else None


def run_session(steps, work, runner, crlf):
    """Runs STEPS from WORK; returns the programs' outputs checked."""
    if not steps:
        raise SessionError("the guide shows no example session")
    cwd, checked = work, 0
    for command, shown in steps:
        m = re.fullmatch(r"cd (\S+)", command)
        if m:
            cwd = os.path.normpath(os.path.join(cwd, m.group(1).replace("\\", "/")))
            if not os.path.isdir(cwd):
                raise SessionError("%s: no folder %s" % (command, cwd))
            continue
        proc = runner(command, cwd)
        if program_of(command):
            end = "\r\n" if crlf else "\n"
            want = "".join(line + end for line in trimmed(shown))
            if proc.stdout != want:
                raise SessionError("%s printed another text:\n--- guide\n%s--- printed\n%s%s"
                                   % (command, want, proc.stdout, proc.stderr))
            checked += 1
        elif proc.returncode != 0:
            raise SessionError("%s failed (%d): %s" % (command, proc.returncode, proc.stderr))
    if not checked:
        raise SessionError("the session runs none of our programs")
    return checked


def decoded(proc):
    """PROC's output as text, its line ends as written."""
    proc.stdout = proc.stdout.decode("utf-8", "surrogateescape")
    proc.stderr = proc.stderr.decode("utf-8", "surrogateescape")
    return proc


def bash_runner(data, bin_dir):
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))

    def run(command, cwd):
        program = program_of(command)
        if program:
            found = shutil.which(program, path=env["PATH"])
            if not found or os.path.dirname(os.path.abspath(found)) != os.path.abspath(bin_dir):
                raise SessionError("%s: %s is not the one in %s" % (command, program, bin_dir))
        command = re.sub(r"(?<![\w/])/usr/share/rcdrop(?=/|\b)", data, command)
        proc = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        return decoded(proc)
    return run


def wine_runner():
    def run(command, cwd):
        # Into files, not pipes: Wine's server and services, which may outlive
        # the command, would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(["wine", "cmd", "/c", command], cwd=cwd, stdout=out,
                                  stderr=err, stdin=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            err.seek(0)
            proc.stdout, proc.stderr = out.read(), err.read()
        return decoded(proc)
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=("man", "txt"))
    parser.add_argument("guide")
    parser.add_argument("--data")
    parser.add_argument("--bin")
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    text = read_text(args.guide)
    try:
        if args.kind == "man":
            if not args.data or not args.bin:
                parser.error("man needs --data and --bin")
            steps = man_session(text)
            checked = run_session(steps, args.dir, bash_runner(args.data, args.bin), False)
        else:
            steps = txt_session(text)
            checked = run_session(steps, args.dir, wine_runner(), True)
    except SessionError as e:
        print("FAIL %s: %s" % (args.guide, e))
        return 1
    print("ok: %s: %d commands, %d outputs as shown" % (args.guide, len(steps), checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
