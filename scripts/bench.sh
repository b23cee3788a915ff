#!/usr/bin/env bash
# Times rcdrop on generated workbooks against `cp` of the same file, with peak
# memory from GNU time, and counts the system calls of one run.
#
#   scripts/bench.sh [SIZE_MIB...]        (default: 10 50 150)
#   RUNS=5 scripts/bench.sh 150           (runs per figure, default 3; the median is shown)
#   MIX=alternate scripts/bench.sh 150    (the workbooks' row mix, see below)
#   scripts/bench.sh instructions [SIZE_MIB...]   (default: 10 150)
#   ELEMENTS="10000 40000" scripts/bench.sh 10
#                                         (root element counts of the transfer section,
#                                          default 10000 20000 40000 80000; "" skips it)
#
# The instructions mode counts instructions with callgrind instead of timing:
# for each size, both row mixes of make_large_workbook.py (the default one, a
# LABELSST and then NUMBER cells, and --mix alternate, LABELSST and NUMBER by
# turns, where "/d" deletes every other cell), in list mode and with "/d".
# It prints the whole run's instructions per record and those of the record
# filter's own code (the self cost of its functions, the copying memcpy and
# the streams' loans left out). TOOL=path/to/rcdrop measures another build
# (say one of an older commit) on the same workbooks.
#
# The workbooks (made by scripts/make_large_workbook.py, kept for later runs)
# and a Release build of the tool live in build-bench/. Every file is read
# once before timing, so that all figures are taken with the file in the page
# cache: they measure the tool, not the disk. Each rcdrop run uses the list
# file below (types that carry no cell value: BLANK, INTERFACEHDR/END,
# WRITEACCESS, COUNTRY, BOOKBOOL); the "/d" run deletes all but the keep list.
set -eu
cd "$(dirname "$0")/.."

mode=timing
if [ "${1:-}" = instructions ]; then
  mode=instructions
  shift
fi
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  if [ $mode = timing ]; then sizes=(10 50 150); else sizes=(10 150); fi
fi
runs=${RUNS:-3}
build=$PWD/build-bench
data=$build/data
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

if [ -n "${TOOL:-}" ]; then
  tool=$(cd "$(dirname "$TOOL")" && pwd)/$(basename "$TOOL")
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRCDROP_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target rcdrop >/dev/null
  tool=$build/rcdrop
fi
mkdir -p "$data"

# The workbook of SIZE MiB with the row mix MIX, made once and kept (with
# its record count in a .stats file beside it).
workbook() {
  local size=$1 mix=$2 wb
  wb=$data/workbook-$size.xls
  [ "$mix" = numbers ] || wb=$data/workbook-$size-$mix.xls
  if [ ! -s "$wb" ] || [ ! -s "$wb.stats" ]; then
    /usr/bin/python3 scripts/make_large_workbook.py "$wb" --size "$size" --mix "$mix" \
      --stats >"$wb.stats"
  fi
  echo "$wb"
}

if [ $mode = instructions ]; then
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
  echo "Instructions per record (callgrind): the whole run, and the record filter's own code."
  printf '| Workbook stream | mix | records | mode | instructions | per record | record filter |\n'
  printf '|---|---|---|---|---|---|---|\n'
  for size in "${sizes[@]}"; do
    for mix in numbers alternate; do
      wb=$(workbook "$size" "$mix")
      records=$(sed -n 's/.* \([0-9]*\) records.*/\1/p' "$wb.stats")
      work=$(mktemp -d "$build/run.XXXXXX")
      printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$work/rcdrop.ini"
      for arg in list /d; do
        (
          cd "$work"
          rm -f rcdrop_out.xls callgrind.out
          # shellcheck disable=SC2046 # no argument in list mode
          valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
            "$tool" "$wb" $([ "$arg" = list ] || echo "$arg") >/dev/null 2>valgrind.txt
          total=$(sed -n 's/^summary: *//p' callgrind.out)
          # Self costs; everything of the filter is inlined into these symbols
          # (named as this tree names them, and as builds before it did).
          filter=$(callgrind_annotate --threshold=100 callgrind.out 2>/dev/null |
            awk '/rcdrop::(filter::)?(record_filter|fix_kept_record)\(|filter_run::|filter(_|::)detail::/ {
                   gsub(",", "", $1); n += $1 } END { print n + 0 }')
          awk -v s="$size" -v m="$mix" -v r="$records" -v a="$arg" -v t="$total" -v f="$filter" \
            'BEGIN { printf "| %s MiB | %s | %d | %s | %.1f M | %.1f | %.1f |\n",
                     s, m, r, a, t / 1e6, t / r, f / r }'
        )
      done
      rm -rf "$work"
    done
  done
  exit 0
fi

# Median and shortest wall time (s) and largest peak RSS (KiB) of `runs` runs
# of a command. On a shared machine the shortest is the steadier figure.
# The clock is read in-process, so the locale must write decimal points.
export LC_ALL=C
# The first argument names the file the command writes: it is removed before
# every run, so that each run creates it anew (overwriting a file in place
# costs a flush on close that a new file does not).
measure() {
  local out=$1 times=() peak=0 t m timing start end
  shift
  timing=$(mktemp)
  for _ in $(seq "$runs"); do
    rm -f "$out"
    # GNU time for the peak memory; the shell's clock, finer than time's
    # 10 ms, for the wall time (what time itself adds is the same for all).
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$timing" "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    m=$(tail -n 1 "$timing")
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  rm -f "$timing"
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  printf '%s %s %s\n' "$(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted")" "$(head -n 1 <<<"$sorted")" "$peak"
}

echo "Wall times: median of $runs runs (shortest in brackets); ratios of medians to cp."
printf '| Workbook stream | records | cp | rcdrop (list) | ratio | rcdrop /d | ratio | peak RSS rcdrop | rcdrop s per 100 MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for size in "${sizes[@]}"; do
  wb=$(workbook "$size" "${MIX:-numbers}")
  records=$(sed -n 's/.* \([0-9]*\) records.*/\1/p' "$wb.stats")
  work=$(mktemp -d "$build/run.XXXXXX")
  cp "$wb" "$work/in.xls"
  printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$work/rcdrop.ini"
  cat "$work/in.xls" >/dev/null
  (
    cd "$work"
    read -r cp_t cp_min _ < <(measure copy.xls cp in.xls copy.xls)
    rm -f copy.xls
    read -r list_t list_min list_m < <(measure rcdrop_out.xls "$tool" in.xls)
    read -r all_t all_min all_m < <(measure rcdrop_out.xls "$tool" in.xls /d)
    peak=$(( list_m > all_m ? list_m : all_m ))
    awk -v s="$size" -v r="$records" -v c="$cp_t" -v cm="$cp_min" -v l="$list_t" -v lm="$list_min" \
        -v a="$all_t" -v am="$all_min" -v m="$peak" 'BEGIN {
      printf "| %s MiB | %d | %.3f s (%.3f) | %.3f s (%.3f) | %.1f | %.3f s (%.3f) | %.1f | %.1f MiB | %.3f s |\n",
        s, r, c, cm, l, lm, (c > 0 ? l / c : 0), a, am, (c > 0 ? a / c : 0), m / 1024, l * 100 / s }'
  )
  rm -rf "$work"
done

# Handing elements over: small workbooks whose document holds many more
# streams beside "Workbook" (--elements), each carried over to the output. The
# cost must grow with the count, not its square.
elements=${ELEMENTS-10000 20000 40000 80000}
if [ -n "$elements" ]; then
  echo
  echo "Handing over elements: median of $runs runs (shortest in brackets)."
  printf '| root elements | document | rcdrop (list) | per 10 000 elements | peak RSS |\n'
  printf '|---|---|---|---|---|\n'
  for n in $elements; do
    wb=$data/elements-$n.xls
    [ -s "$wb" ] ||
      /usr/bin/python3 scripts/make_large_workbook.py "$wb" --size 0.05 --elements "$n"
    work=$(mktemp -d "$build/run.XXXXXX")
    cp "$wb" "$work/in.xls"
    printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$work/rcdrop.ini"
    (
      cd "$work"
      read -r t t_min m < <(measure rcdrop_out.xls "$tool" in.xls)
      awk -v n="$n" -v b="$(stat -c %s in.xls)" -v t="$t" -v tm="$t_min" -v m="$m" 'BEGIN {
        printf "| %d | %.1f MiB | %.3f s (%.3f) | %.4f s | %.1f MiB |\n",
          n + 2, b / 1048576, t, tm, t * 10000 / (n + 2), m / 1024 }'
    )
    rm -rf "$work"
  done
fi

# System calls of one list-mode run on the largest workbook: the reads and
# writes of the records must not each be a call.
if command -v strace >/dev/null; then
  last=${sizes[${#sizes[@]}-1]}
  wb=$(workbook "$last" "${MIX:-numbers}")
  records=$(sed -n 's/.* \([0-9]*\) records.*/\1/p' "$wb.stats")
  work=$(mktemp -d "$build/run.XXXXXX")
  cp "$wb" "$work/in.xls"
  printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$work/rcdrop.ini"
  (cd "$work" && strace -f -c -o strace.txt "$tool" in.xls >/dev/null)
  echo
  echo "System calls of one run on the $last MiB workbook ($records records):"
  awk '$NF ~ /^(pread64|pwrite64|read|write|lseek|total)$/ { printf "  %-9s %9s calls\n", $NF, $4 }' "$work/strace.txt"
  rm -rf "$work"
fi

# Hostile documents: tests/program/hostile_documents.py makes them at the size
# of the reports that found them (sparse files: the 64 GiB ones take 4 MB of
# disk). Each is run `runs` times in a directory of its own, with an empty
# list file, under GNU time -v: the median wall time, the largest peak
# memory, and the output's size against the input's. HOSTILE=0 skips them.
if [ "${HOSTILE:-1}" != 0 ]; then
  hostile=$build/hostile
  rm -rf "$hostile"
  /usr/bin/python3 tests/program/hostile_documents.py make "$hostile" --scale issue
  echo
  echo "Hostile documents: wall time (median of $runs runs) and peak RSS from /usr/bin/time -v."
  printf '| document | input | on disk | verdict | wall | peak RSS | output |\n'
  printf '|---|---|---|---|---|---|---|\n'
  for doc in "$hostile"/*.xls; do
    work=$(mktemp -d "$build/run.XXXXXX")
    ln "$doc" "$work/in.xls"  # a link, not a copy of a sparse file
    : >"$work/rcdrop.ini"
    times=() peak=0
    for _ in $(seq "$runs"); do
      rm -f "$work/rcdrop_out.xls"
      (cd "$work" && /usr/bin/time -v -o time.txt "$tool" in.xls >out.txt 2>/dev/null)
      t=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
      m=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
      times+=("$t")
      [ "$m" -gt "$peak" ] && peak=$m
    done
    wall=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
    errors=$(grep -c '^transfer error: ' "$work/out.txt" || true)
    if grep -q '^record:$' "$work/out.txt"; then
      verdict="report, $errors transfer errors"
    else
      verdict=$(head -n 1 "$work/out.txt" | sed 's/: in\.xls$//')
    fi
    output=$(stat -c %s "$work/rcdrop_out.xls" 2>/dev/null || echo 0)
    read -r size blocks < <(stat -c '%s %b' "$doc")
    awk -v n="$(basename "$doc" .xls)" -v s="$size" -v b="$blocks" -v v="$verdict" -v t="$wall" \
        -v m="$peak" -v o="$output" 'BEGIN {
      human = "B KiB MiB GiB"; split(human, u, " ")
      printf "| %s | %s | %s | %s | %s s | %.1f MiB | %s |\n", n, h(s), h(b * 512), v, t, m / 1024, h(o) }
      function h(x,  i) { for (i = 1; x >= 1024 && i < 4; i++) x /= 1024; return sprintf(i == 1 ? "%d %s" : "%.1f %s", x, u[i]) }'
    rm -rf "$work"
  done
fi
