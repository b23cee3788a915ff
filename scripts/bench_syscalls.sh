# shellcheck shell=bash
# Sourced by scripts/bench.sh (which sets build, tool and batch_tool): the
# system calls per workbook, printed after the batch's times and by
# `scripts/bench.sh syscalls`.
# shellcheck disable=SC2154 # build, tool and batch_tool

# System calls, counted as `strace -f -c` counts them (every thread), futex
# aside: the workers' waits on each other follow the timing, not the work.
# Prints "NAME CALLS" lines of a run of the command, which may fail.
calls_of() {
  local table
  table=$(mktemp)
  strace -f -c -o "$table" "$@" >/dev/null 2>&1 || true
  awk '$4 ~ /^[0-9]+$/ && $NF != "futex" && $NF != "total" { print $NF, $4 }' "$table"
  rm -f "$table"
}

# The system calls of rcdrop on the sample, whole (beside those of cp), and
# per workbook of rcdrop-batch --jobs 1 on the copies of it in DIR, run from
# DIR's folder on DIR's name, and with --out-dir a folder there (as a user
# names them: the batch makes the output's folders per workbook, one call a
# level of the path). A batch run on an empty folder beside DIR counts what
# the process costs whatever it cleans (the loader, the threads, the list
# file): it is taken off before dividing by the copies, so that the figure is
# each workbook's own, as in a long batch; the same for cp -r, the yardstick.
syscall_figures() {
  local dir=$1 copies=$2 t=$build/syscalls
  command -v strace >/dev/null || { echo "strace is not installed: no system calls counted"; return; }
  rm -rf "$t" && mkdir -p "$t/one" && cp samples/sample.xls "$t/one/in.xls"
  printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$t/one/rcdrop.ini"
  local batch=("$batch_tool" --list "$t/one/rcdrop.ini" --jobs 1) name
  name=$(basename "$dir")
  mkdir "$(dirname "$dir")/none.$$"
  (cd "$t/one" && calls_of "$tool" in.xls) >"$t/rcdrop.full"
  (cd "$t/one" && calls_of cp in.xls copy.xls) >"$t/cp.full"
  : >"$t/rcdrop.empty"
  : >"$t/cp.empty"
  find "$dir" -name '*.clean.xls' -delete
  (
    cd "$(dirname "$dir")" || exit
    calls_of "${batch[@]}" "$name" >"$t/beside.full"
    find "$name/" -name '*.clean.xls' -delete
    calls_of "${batch[@]}" "none.$$" >"$t/beside.empty"
    calls_of "${batch[@]}" --out-dir "out.$$" "$name" >"$t/outdir.full"
    rm -rf "out.$$"
    calls_of "${batch[@]}" --out-dir "out.$$" "none.$$" >"$t/outdir.empty"
    calls_of cp -r "$name" "$t/copy" >"$t/cpr.full"
    calls_of cp -r "none.$$" "$t/copy0" >"$t/cpr.empty"
    rm -rf "none.$$" "out.$$"
  )
  echo
  echo "System calls (strace -f -c, futex aside): rcdrop's and cp's whole runs; the batch's and"
  echo "cp -r's less a run on an empty folder, over the workbooks."
  printf '| run | workbooks | calls | empty folder | per workbook |\n|---|---|---|---|---|\n'
  local row what n
  for row in "rcdrop:rcdrop on samples/sample.xls:1" "cp:cp of samples/sample.xls:1" \
    "beside:rcdrop-batch --jobs 1, outputs beside the inputs:$copies" \
    "outdir:rcdrop-batch --jobs 1 --out-dir:$copies" "cpr:cp -r of the folder:$copies"; do
    IFS=: read -r name what n <<<"$row"
    awk -v w="$what" -v n="$n" 'FILENAME ~ /\.empty$/ { e += $2; next } { f += $2 } END {
      printf "| %s | %d | %d | %s | %.1f |\n", w, n, f, (n > 1 ? e : "-"), (f - e) / n }' \
      "$t/$name.empty" "$t/$name.full"
  done
  echo
  echo "By call, as above (rcdrop's whole run; the batch's and cp -r's per workbook):"
  printf '| call | rcdrop | rcdrop-batch | rcdrop-batch --out-dir | cp -r |\n|---|---|---|---|---|\n'
  awk -v n="$copies" '
    { f = FILENAME; sub(/.*\//, "", f); sub(/\.[a-z]+$/, "", f)
      v = (FILENAME ~ /\.empty$/ ? -$2 : $2) / (f == "rcdrop" ? 1 : n); c[$1, f] += v; k[$1] = 1 }
    END { for (x in k) {
      a = c[x, "rcdrop"]; b = c[x, "beside"]; o = c[x, "outdir"]; r = c[x, "cpr"]
      if (a * a + b * b + o * o + r * r >= 0.0001)
        printf "| %s | %d | %.2f | %.2f | %.2f |\n", x, a, b, o, r } }' \
    "$t"/rcdrop.* "$t"/beside.* "$t"/outdir.* "$t"/cpr.* | sort -t '|' -k5,5nr -k3,3nr -k2,2
  rm -rf "$t"
}
