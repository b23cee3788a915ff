#!/usr/bin/env bash
# Times rcdrop on generated workbooks against `cp` of the same file, with peak
# memory from GNU time, and counts the system calls of one run.
#
#   scripts/bench.sh [SIZE_MIB...]        (default: 10 50 150)
#   RUNS=5 scripts/bench.sh 150           (runs per figure, default 3; the median is shown)
#   JOBS=4 scripts/bench.sh ...           (compile jobs of its build, default one per processor, at most 8)
#   MIX=alternate scripts/bench.sh 150    (the workbooks' row mix, see below)
#   scripts/bench.sh instructions [SIZE_MIB...]   (default: 10 150)
#   scripts/bench.sh batch [SIZE_MIB]     rcdrop-batch (default: 150 MiB for the large ones),
#                                         and its --survey against cleaning with --delete-all,
#                                         and the memory of reports of many elements,
#                                         then the system calls below
#   scripts/bench.sh syscalls             only the system calls per workbook: rcdrop on the
#                                         sample, rcdrop-batch --jobs 1 on COPIES copies of it
#                                         (default 2000), with and without --out-dir
#   scripts/bench.sh library [SIZE_MIB]   the C library and the Python package
#                                         (scripts/bench_library.py; default 150 MiB)
#   scripts/bench.sh web [SIZE_MIB]       the web page in headless Chromium against
#                                         rcdrop (default: 150 MiB; scripts/bench_web.py)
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
# `scripts/deps.sh bench` installs what it runs (as root; `deps.sh web` for the
# web mode).
set -eu
cd "$(dirname "$0")/.."

mode=timing
if [ "${1:-}" = instructions ] || [ "${1:-}" = batch ] || [ "${1:-}" = syscalls ] ||
  [ "${1:-}" = library ] || [ "${1:-}" = web ]; then
  mode=$1
  shift
fi
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  case $mode in
    timing) sizes=(10 50 150) ;;
    instructions) sizes=(10 150) ;;
    batch | syscalls | library | web) sizes=(150) ;;
  esac
fi
runs=${RUNS:-3}
build=$PWD/build-bench
data=$build/data
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

if [ -n "${TOOL:-}" ]; then
  tool=$(cd "$(dirname "$TOOL")" && pwd)/$(basename "$TOOL")
  batch_tool=$(dirname "$tool")/rcdrop-batch
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRCDROP_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target rcdrop rcdrop-batch >/dev/null
  tool=$build/rcdrop
  batch_tool=$build/rcdrop-batch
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

# syscall_figures DIR COPIES: the system calls per workbook.
# shellcheck source=scripts/bench_syscalls.sh
. scripts/bench_syscalls.sh

if [ $mode = syscalls ]; then
  export LC_ALL=C
  copies=${COPIES:-2000}
  rm -rf "$build/syscall-copies" && mkdir -p "$build/syscall-copies"
  for i in $(seq -w 1 "$copies"); do cp samples/sample.xls "$build/syscall-copies/s$i.xls"; done
  syscall_figures "$build/syscall-copies" "$copies"
  rm -rf "$build/syscall-copies"
  exit 0
fi

if [ $mode = web ]; then
  RCDROP_WEB_BUILD=$build/web-module bash scripts/build_web.sh "$build/web" >/dev/null
  wb=$(workbook "${sizes[0]}" numbers)
  /usr/bin/python3 scripts/bench_web.py "$build/web/index.html" "$tool" "$wb" "$runs"
  exit 0
fi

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

if [ $mode = library ]; then
  cmake --build "$build" -j "$jobs" --target rcdrop_library rcdrop_python >/dev/null
  big=$(workbook "${sizes[0]}" numbers)
  cat "$big" samples/sample.xls >/dev/null
  PYTHONPATH=$build/python /usr/bin/python3 scripts/bench_library.py "$tool" \
    "$build/librcdrop.so" "$big" samples/sample.xls "$runs"
  exit 0
fi

if [ $mode = batch ]; then
  # rcdrop-batch against cp -r of the same folder: 2,000 copies of the sample
  # workbook and 8 copies of a large one, --jobs 8; then --jobs 1 on one large
  # workbook against rcdrop. Each run writes its outputs anew (those of the
  # run before removed), the inputs in the page cache.
  export LC_ALL=C
  big=$(workbook "${sizes[0]}" numbers)
  work=$build/batch
  rm -rf "$work"
  mkdir -p "$work/small" "$work/large" "$work/one"
  for i in $(seq -w 1 2000); do cp samples/sample.xls "$work/small/s$i.xls"; done
  for i in 1 2 3 4 5 6 7 8; do cp "$big" "$work/large/w$i.xls"; done
  cp "$big" "$work/one/in.xls"
  printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$work/list.ini"
  cat "$work"/small/* "$work"/large/* "$work/one/in.xls" >/dev/null
  # One figure: median and shortest wall time of `runs` runs and the largest
  # peak RSS; before each run, prepare (a command) clears what the last left.
  timed() {
    local prepare=$1 times=() peak=0 t m start end timing
    shift
    timing=$(mktemp)
    for _ in $(seq "$runs"); do
      eval "$prepare"
      start=$EPOCHREALTIME
      /usr/bin/time -f "%M" -o "$timing" "$@" >/dev/null 2>&1
      end=$EPOCHREALTIME
      m=$(tail -n 1 "$timing")
      times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
      [ "$m" -gt "$peak" ] && peak=$m
    done
    rm -f "$timing"
    local sorted
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    printf '%s %s %s\n' "$(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted")" \
      "$(head -n 1 <<<"$sorted")" "$peak"
  }
  clean_outputs="find '$work' -name '*.clean.xls' -delete; rm -rf '$work/copy' '$work/out'"
  row() {
    awk -v w="$1" -v c="$2" -v cm="$3" -v b="$4" -v bm="$5" -v m="$6" 'BEGIN {
      printf "| %s | %.3f s (%.3f) | %.3f s (%.3f) | %.2f | %.1f MiB |\n",
        w, c, cm, b, bm, (c > 0 ? b / c : 0), m / 1024 }'
  }
  echo "rcdrop-batch --jobs 8 against cp -r of the same folder: median of $runs runs (shortest"
  echo "in brackets), the ratio of the medians, rcdrop-batch's peak RSS."
  printf '| folder | cp -r | rcdrop-batch --jobs 8 | ratio | peak RSS |\n|---|---|---|---|---|\n'
  for set in small large; do
    read -r c cm _ < <(timed "$clean_outputs" cp -r "$work/$set" "$work/copy")
    read -r b bm m < <(timed "$clean_outputs" "$batch_tool" --list "$work/list.ini" --jobs 8 \
      "$work/$set")
    if [ $set = small ]; then what="2,000 copies of samples/sample.xls"; else
      what="8 copies of a ${sizes[0]} MiB workbook"; fi
    row "$what" "$c" "$cm" "$b" "$bm" "$m"
  done
  # The outputs in a folder of their own, which the run makes as cp -r makes its copy.
  read -r c cm _ < <(timed "$clean_outputs" cp -r "$work/small" "$work/copy")
  read -r b bm m < <(timed "$clean_outputs" "$batch_tool" --list "$work/list.ini" --jobs 8 \
    --out-dir "$work/out" "$work/small")
  row "2,000 copies of samples/sample.xls, --out-dir" "$c" "$cm" "$b" "$bm" "$m"
  echo
  echo "rcdrop-batch --survey --delete-all against cleaning the same folder with --delete-all,"
  echo "--jobs 8 both (the survey writes nothing): median of $runs runs (shortest in brackets),"
  echo "the ratio of the medians, the survey's peak RSS."
  printf '| folder | --delete-all | --survey --delete-all | ratio | peak RSS |\n'
  printf '|---|---|---|---|---|\n'
  for set in small large; do
    read -r c cm _ < <(timed "$clean_outputs" "$batch_tool" --delete-all --jobs 8 "$work/$set")
    read -r b bm m < <(timed "$clean_outputs" "$batch_tool" --survey --delete-all --jobs 8 \
      "$work/$set")
    if [ $set = small ]; then what="2,000 copies of samples/sample.xls"; else
      what="8 copies of a ${sizes[0]} MiB workbook"; fi
    row "$what" "$c" "$cm" "$b" "$bm" "$m"
  done
  echo
  # The two take turns, run after run, so that the load of a shared machine
  # weighs on both alike; three times the runs, the differences being small.
  echo "One ${sizes[0]} MiB workbook: rcdrop-batch --jobs 1 against rcdrop (list mode), taking"
  echo "turns, $((runs * 3)) runs each."
  printf '| rcdrop | rcdrop-batch --jobs 1 | ratio | peak RSS rcdrop | rcdrop-batch |\n'
  printf '|---|---|---|---|---|\n'
  cp "$work/list.ini" "$work/one/rcdrop.ini"
  pairs=$(mktemp)
  saved_runs=$runs
  runs=1
  for _ in $(seq $((saved_runs * 3))); do
    read -r r _ rmem < <(cd "$work/one" && timed "rm -f rcdrop_out.xls" "$tool" in.xls)
    read -r b _ bmem < <(timed "$clean_outputs" "$batch_tool" --list "$work/list.ini" \
      --jobs 1 "$work/one/in.xls")
    echo "$r $b $rmem $bmem" >>"$pairs"
  done
  runs=$saved_runs
  sort -n -k1,1 "$pairs" | awk '{ r[NR] = $1; x = ($3 > x ? $3 : x); y = ($4 > y ? $4 : y) }
    END { print r[int((NR + 1) / 2)], r[1], x, y }' >"$pairs.r"
  sort -n -k2,2 "$pairs" | awk '{ b[NR] = $2 } END { print b[int((NR + 1) / 2)], b[1] }' \
    >"$pairs.b"
  read -r r rmin rmem bmem <"$pairs.r"
  read -r b bmin <"$pairs.b"
  awk -v r="$r" -v rm="$rmin" -v b="$b" -v bm="$bmin" -v x="$rmem" -v y="$bmem" 'BEGIN {
    printf "| %.3f s (%.3f) | %.3f s (%.3f) | %.3f | %.1f MiB | %.1f MiB |\n",
      r, rm, b, bm, (r > 0 ? b / r : 0), x / 1024, y / 1024 }'
  rm -f "$pairs" "$pairs.r" "$pairs.b"
  echo
  # Reports of many elements: a document of 50,000 elements that cannot be
  # handed over, each named by 31 control characters (a JSON line of 16 MB),
  # rcdrop against one report of the batch; then 64 links to it under a
  # reader that takes nothing for 5 s, so that the reports wait.
  many=$work/many
  mkdir -p "$many/links"
  /usr/bin/python3 - "$many/in.xls" <<'PY'
import sys
sys.path.insert(0, "tests/program")
import hostile_documents as h
h.names = lambda count: ["\x01" * 26 + "%05d" % i for i in range(count)]
h.over_workbook(50000)(sys.argv[1])
PY
  for i in $(seq 1 64); do ln "$many/in.xls" "$many/links/l$i.xls"; done
  : >"$many/rcdrop.ini"
  peak() { /usr/bin/time -f "%M" -o "$many/peak" "$@" >/dev/null 2>&1; tail -n 1 "$many/peak"; }
  echo "Reports of 50,000 elements not handed over: peak RSS."
  printf '| run | peak RSS |\n|---|---|\n'
  printf '| rcdrop | %.1f MiB |\n' "$(cd "$many" && peak "$tool" in.xls | awk '{ print $1 / 1024 }')"
  for mode in "" --json; do
    m=$(peak "$batch_tool" --delete-all $mode --jobs 1 "$many/in.xls")
    printf '| rcdrop-batch --jobs 1%s | %.1f MiB |\n' "${mode:+ $mode}" \
      "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"
    find "$many" -name '*.clean.xls' -delete
  done
  for j in 2 8; do
    /usr/bin/time -f "%M" -o "$many/peak" "$batch_tool" --delete-all --json --jobs $j \
      "$many/links" 2>/dev/null | sleep 5
    printf '| 64 links, --json --jobs %s, read after 5 s | %.1f MiB |\n' "$j" \
      "$(awk '{ m = $1 } END { print m / 1024 }' "$many/peak")"
    find "$many" -name '*.clean.xls' -delete
  done
  echo
  syscall_figures "$work/small" 2000
  rm -rf "$work"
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
