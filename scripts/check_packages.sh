#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made, as a user gets them, for
# every program they hold (the same programs in all three):
#   .deb     lintian --pedantic (any error or warning fails; every tag is
#            shown); installed with dpkg into a scratch root, its dependencies
#            resolved by apt against this system; the copyright file in
#            Debian's format, the changelog's version, every document over
#            4 KiB compressed, each program's page found by `man`;
#   .tar.gz  unpacked; what its programs need of the system (readelf) is no
#            more than the README's installing section says;
#   .zip     unpacked; each .exe's version resource and manifest
#            (scripts/check_exe_resources.py); the text files in CR LF, the
#            guides in ASCII or with a UTF-8 byte-order mark, the list files
#            in ASCII; README.txt is docs/windows/README.txt; the programs
#            run under Wine (a fresh prefix).
# All three carry the same web page (share/rcdrop/web/index.html, web\ in the
# .zip).
# Each package's example session, as its installed guide gives it
# (tests/docs/guide_examples.py): the man page's EXAMPLES for the .deb and
# the .tar.gz, with their own data and programs; README.txt's for the .zip,
# typed in Wine's cmd in the unpacked folder. Each starts in a folder of its
# own, and every report must be the one the guide shows; the outputs are the
# same bytes, opening in xlrd with the sample's sheets. The version in every
# package name, control field, man page footer, changelog and program
# resource must be the one in project().
# Usage: scripts/check_packages.sh [DIST]   (default: dist)
set -eu
# DIST as given, from where the script was started; by default the repository's.
[ $# -gt 0 ] && dist=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
dist=${dist:-$(pwd)/dist}
top=$(pwd)
bash scripts/deps.sh check
version=$(sed -n 's/^project(rcdrop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "check_packages.sh: no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rcdrop-packages.XXXXXX")
export WINEPREFIX="$scratch/wine"
mkdir "$WINEPREFIX"
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check_packages.sh: $*" >&2; exit 1; }

# man_session NAME PAGE PREFIX: the page's EXAMPLES, typed in a folder of its
# own, $scratch/NAME, with the data and programs installed under PREFIX.
man_session() {
  local name=$1 page=$2 prefix=$3
  mkdir "$scratch/$name"
  /usr/bin/python3 tests/docs/guide_examples.py man "$page" --data "$prefix/share/rcdrop" \
    --bin "$prefix/bin" --dir "$scratch/$name" || fail "$name: the man page's EXAMPLES"
  session_output "$scratch/$name"
}

# session_output DIR: the one rcdrop_out.xls that a session left under DIR,
# checked with xlrd, copied to DIR.out.xls.
session_output() {
  local found
  found=$(find "$1" -name rcdrop_out.xls)
  [ "$(echo "$found" | grep -c .)" = 1 ] || fail "$1: no single rcdrop_out.xls: $found"
  same_workbook "$found"
  cp "$found" "$1.out.xls"
}

# same_workbook OUTPUT: xlrd opens it and sees the sample's sheets.
same_workbook() {
  /usr/bin/python3 - "$1" samples/sample.xls <<'PY'
import sys, xlrd
got, want = (xlrd.open_workbook(p).sheet_names() for p in sys.argv[1:3])
if got != want:
    sys.exit("sheets %r, want %r" % (got, want))
PY
}

# footer PAGE: the last line of the page as man shows it (its footer).
footer() {
  MANWIDTH=100 man -l "$1" 2>"$scratch/man.err" | sed '/^ *$/d' | tail -n 1
  [ ! -s "$scratch/man.err" ] || fail "man -l $1: $(cat "$scratch/man.err")"
}
check_footer() {
  local f
  f=$(footer "$1")
  case $f in
    "rcdrop $version "*) echo "footer of $(basename "$1"): $(echo $f)" ;;
    *) fail "$1: footer '$f', want rcdrop $version" ;;
  esac
}

# The programs are those of the .deb; the other packages must hold the same.
echo "== .deb"
deb=$dist/rcdrop_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb") in $dist"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail ".deb version is not $version"
dpkg-deb -f "$deb" Description | awk 'length > 79 { exit 1 }' \
  || fail ".deb description has a line over 79 columns"
status=0
lintian --pedantic --info --display-info --display-experimental --color never \
  --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || status=$?
echo "lintian --pedantic: $(grep -c '^[EWIPX]: ' "$scratch/lintian" || true) tags"
grep -v '^running with root privileges' "$scratch/lintian" || true
[ "$status" = 0 ] || fail "lintian failed or reports errors or warnings (status $status)"

# Installed into a scratch root by dpkg, as on a system; the dependencies it
# declares are checked against this one.
deb_root=$scratch/deb
mkdir -p "$deb_root/var/lib/dpkg/info" "$deb_root/var/lib/dpkg/updates"
: >"$deb_root/var/lib/dpkg/status"
dpkg --root="$deb_root" --force-depends --force-not-root --log=/dev/null -i "$deb" \
  >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg could not install the .deb"; }
apt-get -s -qq install "$deb" >"$scratch/apt.log" 2>&1 \
  || { cat "$scratch/apt.log"; fail "cannot meet its dependencies: $(dpkg-deb -f "$deb" Depends)"; }
programs=$(dpkg --root="$deb_root" -L rcdrop | sed -n 's|^/usr/bin/||p' | sort)
echo "programs: $(echo $programs)"
echo "$programs" | grep -qx rcdrop || fail ".deb lacks /usr/bin/rcdrop"
doc=$deb_root/usr/share/doc/rcdrop
head -n 1 "$doc/copyright" | grep -qx 'Format: https://.*/copyright-format/1\.0/' \
  || fail "the .deb's copyright file is not in Debian's format"
grep -q '^License: Expat$' "$doc/copyright" || fail "the .deb's copyright file names no licence"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^rcdrop ($version) " \
  || fail "the .deb's changelog does not start with version $version"
find "$doc" -type f ! -name '*.gz' ! -name copyright -size +4k | grep . \
  && fail "documents over 4 KiB left uncompressed"
for p in $programs; do
  page=$deb_root/usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || fail ".deb lacks the man page of $p"
  MANPATH=$deb_root/usr/share/man MANWIDTH=100 man "$p" 2>/dev/null | grep -q "^NAME" \
    || fail "man $p does not find its page"
  check_footer "$page"
done
man_session deb-first "$deb_root/usr/share/man/man1/rcdrop.1.gz" "$deb_root/usr"

echo "== python3-rcdrop .deb"
pydeb=$dist/python3-rcdrop_${version}_$arch.deb
[ -f "$pydeb" ] || fail "no $(basename "$pydeb") in $dist"
[ "$(dpkg-deb -f "$pydeb" Version)" = "$version" ] || fail "python3-rcdrop version is not $version"
status=0
lintian --pedantic --info --display-info --display-experimental --color never \
  --fail-on error,warning "$pydeb" >"$scratch/lintian-python" 2>&1 || status=$?
echo "lintian --pedantic: $(grep -c '^[EWIPX]: ' "$scratch/lintian-python" || true) tags"
grep -v '^running with root privileges' "$scratch/lintian-python" || true
[ "$status" = 0 ] || fail "lintian reports errors or warnings on python3-rcdrop (status $status)"
dpkg --root="$deb_root" --force-depends --force-not-root --log=/dev/null -i "$pydeb" \
  >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg could not install python3-rcdrop"; }
apt-get -s -qq install "$pydeb" >"$scratch/apt.log" 2>&1 \
  || { cat "$scratch/apt.log"; fail "cannot meet its dependencies: $(dpkg-deb -f "$pydeb" Depends)"; }
# Imported from where it was installed, it cleans the sample as the .deb's rcdrop does.
mkdir "$scratch/python-run"
cp samples/rcdrop.ini "$scratch/python-run/"
(cd "$scratch/python-run" && "$deb_root/usr/bin/rcdrop" "$top/samples/sample.xls") \
  >"$scratch/python-run/report" || fail "rcdrop did not run"
PYTHONPATH=$deb_root/usr/lib/python3/dist-packages /usr/bin/python3 - "$version" \
  "$top/samples/sample.xls" "$scratch/python-run" <<'PY' || fail "python3-rcdrop does not clean as rcdrop"
import os, sys
import rcdrop
version, sample, run = sys.argv[1:]
assert rcdrop.__version__ == version, rcdrop.__version__
assert rcdrop.__file__.startswith(os.environ["PYTHONPATH"]), rcdrop.__file__
r = rcdrop.clean(open(sample, "rb").read(), list_file=os.path.join(run, "rcdrop.ini"), name=sample)
assert r.report == open(os.path.join(run, "report")).read(), r.report
assert r.output == open(os.path.join(run, "rcdrop_out.xls"), "rb").read()
print("python3-rcdrop %s: cleans the sample as rcdrop does" % version)
PY

echo "== .tar.gz"
tgz_name=rcdrop-$version-Linux-$(uname -m)
mkdir "$scratch/tgz"
tar -xzf "$dist/$tgz_name.tar.gz" -C "$scratch/tgz"
tgz=$scratch/tgz/$tgz_name
[ "$(ls "$tgz/bin" | sort)" = "$programs" ] || fail ".tar.gz programs: $(ls "$tgz/bin")"
cmp "$tgz/share/doc/rcdrop/LICENSE" LICENSE || fail ".tar.gz lacks the licence"
# What the README says the archive needs: "glibc X.Y or later", libgcc_s.
glibc=$(tr '\n' ' ' <README.md | grep -o 'glibc [0-9]*\.[0-9]* or later' | head -n 1 \
        | cut -d' ' -f2)
[ -n "$glibc" ] || fail "README.md does not say which glibc the .tar.gz needs (glibc X.Y or later)"
for p in $programs; do
  check_footer "$tgz/share/man/man1/$p.1"
  readelf -d "$tgz/bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$scratch/needed"
  grep -v -x -e libc.so.6 -e libm.so.6 -e libgcc_s.so.1 -e 'ld-linux.*' "$scratch/needed" \
    && fail "$p in the .tar.gz needs more than glibc and libgcc_s"
  need=$(objdump -T "$tgz/bin/$p" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV \
         | tail -n 1)
  [ "$need" = "$glibc" ] || fail "$p in the .tar.gz needs glibc $need; README.md says $glibc"
  echo "$p needs: $(tr '\n' ' ' <"$scratch/needed")(glibc $need)"
done
man_session tgz-first "$tgz/share/man/man1/rcdrop.1" "$tgz"
cmp "$scratch/deb-first.out.xls" "$scratch/tgz-first.out.xls"

echo "== .zip, under Wine"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$dist/rcdrop-$version-win64.zip")
zip=$scratch/zip/rcdrop-$version-win64
[ "$(cd "$zip" && ls *.exe | sed 's/\.exe$//' | sort)" = "$programs" ] \
  || fail ".zip programs: $(cd "$zip" && ls *.exe)"
for f in README.txt LICENSE.txt rcdrop.ini lists/metadata.ini lists/drawings.ini; do
  [ -f "$zip/$f" ] || fail ".zip lacks $f"
  # Every line ends in CR LF.
  [ "$(grep -c $'\r$' "$zip/$f")" = "$(wc -l < "$zip/$f")" ] \
    || fail "$f in the .zip has bare LF line ends"
done
cmp samples/sample.xls "$zip/samples/sample.xls" || fail ".zip lacks samples/sample.xls"
# The library for C programs: the DLL beside the programs, its import library, the header.
for f in rcdrop.dll lib/librcdrop.dll.a; do
  [ -f "$zip/$f" ] || fail ".zip lacks $f"
done
cmp src/api/rcdrop.h "$zip/include/rcdrop.h" || fail ".zip lacks include/rcdrop.h"
[ "$(tr -d '\r' <"$zip/LICENSE.txt")" = "$(cat LICENSE)" ] || fail "LICENSE.txt is not the licence"
/usr/bin/python3 - "$zip" <<'PY' || fail "a text file in the .zip that Notepad would misread"
import os, sys
zip_dir = sys.argv[1]
for name in ("README.txt", "LICENSE.txt", "rcdrop.ini", "lists/metadata.ini", "lists/drawings.ini"):
    data = open(os.path.join(zip_dir, name), "rb").read()
    bom = data.startswith(b"\xef\xbb\xbf")
    if name.endswith(".ini"):
        # The tool reads a byte-order mark as part of the first line.
        if bom or not data.isascii():
            sys.exit("%s: a list file must be plain ASCII" % name)
    elif not data.isascii() and not bom:
        sys.exit("%s: not ASCII, and no UTF-8 byte-order mark" % name)
    else:
        data[3 if bom else 0:].decode("utf-8")
PY
# README.txt is the Windows guide of the source, its version filled in, in
# CR LF, with a byte-order mark exactly when it is not ASCII.
/usr/bin/python3 - "$zip/README.txt" docs/windows/README.txt "$version" <<'PY' \
  || fail "README.txt in the .zip is not docs/windows/README.txt"
import sys
got = open(sys.argv[1], "rb").read()
want = open(sys.argv[2], "rb").read().replace(b"@PROJECT_VERSION@", sys.argv[3].encode())
want = want.replace(b"\n", b"\r\n")
if not want.isascii():
    want = b"\xef\xbb\xbf" + want
if got != want:
    lines = zip(got.split(b"\n"), want.split(b"\n"))
    at = next((n for n, (g, w) in enumerate(lines, 1) if g != w), min(got.count(b"\n"),
              want.count(b"\n")) + 1)
    sys.exit("README.txt differs from line %d on" % at)
PY
/usr/bin/python3 scripts/check_exe_resources.py "$version" "$zip"/*.exe
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" LC_ALL=C.UTF-8
timeout 30 wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wineboot -i </dev/null >/dev/null 2>&1
# A Windows user's session, as README.txt gives it: typed in the unpacked folder.
/usr/bin/python3 tests/docs/guide_examples.py txt "$zip/README.txt" --dir "$zip" \
  || fail "the .zip: README.txt's session"
session_output "$zip"
cmp "$scratch/deb-first.out.xls" "$zip.out.xls"

echo "== the web page"
# The same page in all three, where the README says it is, whole: its
# policy and the module inside it.
web=$deb_root/usr/share/rcdrop/web/index.html
[ -f "$web" ] || fail ".deb lacks /usr/share/rcdrop/web/index.html"
cmp "$web" "$tgz/share/rcdrop/web/index.html" || fail ".tar.gz lacks the .deb's web page"
cmp "$web" "$zip/web/index.html" || fail ".zip lacks the .deb's web page in web\\"
grep -q '<meta http-equiv="Content-Security-Policy" content="default-src '"'none'"'; ' "$web" \
  || fail "the web page has no Content-Security-Policy that forbids requests"
grep -q 'rcdrop_clean_buffer' "$web" || fail "the web page holds no module"
grep -q "rcdrop $version" "$web" || fail "the web page does not say rcdrop $version"

echo "== the man pages of the source"
for p in $programs; do
  check_footer "docs/$p.1"
done

echo "== packages of rcdrop $version ($(echo $programs)): all three install and run"
