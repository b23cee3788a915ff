#!/usr/bin/env bash
# Installs the packages that scripts/package.sh made into scratch folders and
# runs the tool from them on samples/sample.xls with the packaged rcdrop.ini:
#   .deb     unpacked into a scratch root (dpkg-deb -x, nothing installed on
#            the system): /usr/bin/rcdrop, its man page and docs;
#   .tar.gz  unpacked: bin/rcdrop;
#   .zip     unpacked: rcdrop.exe under Wine (a fresh prefix), README.txt and
#            rcdrop.ini with CR LF line ends.
# Each report must be the README's example session; every output must be the
# same bytes and open in xlrd with the input's sheets.
# Usage: scripts/check_packages.sh [DIST]   (default: dist)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
dist=$(cd "${1:-dist}" && pwd)
version=$(sed -n 's/^project(rcdrop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rcdrop-packages.XXXXXX")
export WINEPREFIX="$scratch/wine"
mkdir "$WINEPREFIX"
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check_packages.sh: $*" >&2; exit 1; }

# The README's example session: the lines after "$ rcdrop ../samples/sample.xls".
awk '/^\$ rcdrop \.\.\/samples\/sample\.xls$/ {on = 1; next} on && /^```/ {exit} on' README.md \
  > "$scratch/expected"
grep -q '^deleted:$' "$scratch/expected" || fail "no example session in README.md"

# run_in DIR LIST_FILE COMMAND...: runs the tool on the sample in DIR/work.
run_in() {
  local dir=$1 list=$2
  shift 2
  mkdir -p "$dir/work"
  cp samples/sample.xls "$dir/work/"
  cp "$list" "$dir/work/rcdrop.ini"
  (cd "$dir/work" && "$@" sample.xls) > "$dir/report"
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

echo "== .deb"
deb=$(ls "$dist"/rcdrop_"$version"_amd64.deb)
dpkg-deb -x "$deb" "$scratch/deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail ".deb version is not $version"
for f in usr/bin/rcdrop usr/share/man/man1/rcdrop.1 usr/share/doc/rcdrop/README.md \
         usr/share/doc/rcdrop/record-types.md usr/share/doc/rcdrop/rcdrop.ini \
         usr/share/doc/rcdrop/lists/metadata.ini usr/share/doc/rcdrop/lists/drawings.ini; do
  [ -f "$scratch/deb/$f" ] || fail ".deb lacks /$f"
done
MANWIDTH=100 man -l "$scratch/deb/usr/share/man/man1/rcdrop.1" 2>"$scratch/man.err" \
  | grep -q "rcdrop $version" || fail "the packaged man page does not show rcdrop $version"
[ -s "$scratch/man.err" ] && fail "man: $(cat "$scratch/man.err")"
run_in "$scratch/deb" "$scratch/deb/usr/share/doc/rcdrop/rcdrop.ini" "$scratch/deb/usr/bin/rcdrop"
diff -u "$scratch/expected" "$scratch/deb/report" || fail "the .deb's rcdrop printed another report"
same_workbook "$scratch/deb/work/rcdrop_out.xls"

echo "== .tar.gz"
mkdir "$scratch/tgz"
tar -xzf "$dist/rcdrop-$version-Linux-x86_64.tar.gz" -C "$scratch/tgz"
tgz="$scratch/tgz/rcdrop-$version-Linux-x86_64"
run_in "$scratch/tgz" "$tgz/share/doc/rcdrop/rcdrop.ini" "$tgz/bin/rcdrop"
diff -u "$scratch/expected" "$scratch/tgz/report" || fail "the .tar.gz's rcdrop printed another report"
cmp "$scratch/deb/work/rcdrop_out.xls" "$scratch/tgz/work/rcdrop_out.xls"

echo "== .zip, under Wine"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$dist/rcdrop-$version-win64.zip")
zip="$scratch/zip/rcdrop-$version-win64"
for f in rcdrop.exe README.txt rcdrop.ini lists/metadata.ini lists/drawings.ini; do
  [ -f "$zip/$f" ] || fail ".zip lacks $f"
done
for f in README.txt rcdrop.ini; do
  # Every line ends in CR LF.
  [ "$(grep -c $'\r$' "$zip/$f")" = "$(wc -l < "$zip/$f")" ] || fail "$f in the .zip has bare LF line ends"
done
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" LC_ALL=C.UTF-8
timeout 30 wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wineboot -i </dev/null >/dev/null 2>&1
run_in "$scratch/zip" "$zip/rcdrop.ini" timeout 120 wine "$zip/rcdrop.exe"
sed 's/$/\r/' "$scratch/expected" > "$scratch/expected.crlf"
cmp "$scratch/expected.crlf" "$scratch/zip/report" || {
  diff -u "$scratch/expected.crlf" "$scratch/zip/report" | cat -A | head -20
  fail "the .zip's rcdrop.exe printed another report"
}
cmp "$scratch/deb/work/rcdrop_out.xls" "$scratch/zip/work/rcdrop_out.xls"

echo "== packages of rcdrop $version: all three install and run"
