#!/bin/sh
# Cleans many workbooks at once, several in parallel:
#   clean_many.sh LIST_FILE WORKBOOK...
#   clean_many.sh /d WORKBOOK...
# leaves NAME.clean.xls beside each NAME.xls and prints each report under a
# "== NAME.xls" line. rcdrop always writes rcdrop_out.xls in the current
# directory, so each run gets a scratch directory of its own. RCDROP names the
# program (default: rcdrop on the PATH), JOBS the runs at once (default: the
# number of processors). A workbook whose copy failed ("read biff error.") or
# did not start gets no NAME.clean.xls; the exit status is then 1.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: clean_many.sh LIST_FILE|/d WORKBOOK..." >&2
  exit 2
fi
list=$1
shift
if [ "$list" != /d ] && [ "$list" != /D ]; then
  [ -r "$list" ] || { echo "clean_many.sh: cannot read $list" >&2; exit 2; }
  list=$(cd "$(dirname "$list")" && pwd)/$(basename "$list")
fi
RCDROP=${RCDROP:-rcdrop}
case $RCDROP in */*) RCDROP=$(cd "$(dirname "$RCDROP")" && pwd)/$(basename "$RCDROP") ;; esac
export RCDROP list

# One run: a scratch directory, the list file in it, the report kept and
# printed whole so that parallel runs do not mix their lines.
one='
  input=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  work=$(mktemp -d "${TMPDIR:-/tmp}/clean_many.XXXXXX")
  trap "rm -rf \"\$work\"" EXIT
  if [ "$list" = /d ] || [ "$list" = /D ]; then mode=/d; else cp "$list" "$work/rcdrop.ini"; mode=; fi
  { echo "== $1"; cd "$work" && "$RCDROP" "$input" $mode; } > "$work/report" 2>&1
  cat "$work/report"
  if grep -q "^record:" "$work/report" && ! grep -q "^read biff error\." "$work/report" \
     && [ -f "$work/rcdrop_out.xls" ]; then
    mv "$work/rcdrop_out.xls" "${input%.*}.clean.xls"
  else
    echo "clean_many.sh: $1 not cleaned" >&2
    exit 1
  fi
'
printf '%s\0' "$@" |
  xargs -0 -n 1 -P "${JOBS:-$(nproc 2>/dev/null || echo 4)}" sh -c "$one" sh || exit 1
