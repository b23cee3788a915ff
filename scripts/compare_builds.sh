#!/usr/bin/env bash
# Runs two builds of rcdrop on the same inputs, each in a scratch directory of
# its own, and compares what each run printed and the rcdrop_out.xls it left
# (byte for byte, and whether there is one at all). Prints one line per
# difference and a count per group of cases; exits 1 on any difference.
#
#   scripts/compare_builds.sh OLD_DIR NEW_DIR [options]
#
# OLD_DIR and NEW_DIR each hold a build's `rcdrop` and `fuzz_unpack`
# (tools/fuzz_unpack.cpp, which lays out a run_tool fuzz input as the run
# sees it, wrapping a bare stream with that build's own writer), at the top
# or under tools/ as a CMake build leaves it; a fuzz input that either side
# cannot unpack counts as a difference, so that a missing tool cannot pass.
#
#   --workbooks DIR   every *.xls in DIR (made by scripts/make_large_workbook.py)
#   --corpus DIR      DIR/open_document/* as input documents,
#                     DIR/run_tool/* unpacked and replayed as whole runs
#   -j N              cases run at once (default 8)
#
# Always included: every workbook in tests/fixtures, samples/sample.xls, and
# the runs that end before the copy (no argument, a missing input, no list
# file). Each workbook runs with several list files and with "/d".
#
# When both dirs also hold rcdrop-batch, it runs over one folder holding a
# copy of every input workbook above (fixtures, sample, --workbooks, the
# corpus's documents): with --list and each list file, and --delete-all;
# text and --json; --jobs 1 and 4; with and without --out-dir. Compared:
# standard output, the exit status, every file the batch left (byte for
# byte, and which there are), and standard error with its figures of time
# masked (the summary's seconds).
set -eu
cd "$(dirname "$0")/.."
root=$PWD

[ $# -ge 2 ] || { sed -n '2,20p' "$0"; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
workbooks=()
corpus=
jobs=8
while [ $# -gt 0 ]; do
  case $1 in
    --workbooks) workbooks+=("$2"); shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rcdrop-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# List files: the benchmark's (cell-less records), the sample's, one that
# deletes the records the offset fix-ups act on and CONTINUE's neighbours,
# an empty one, and one with junk lines.
mkdir -p "$scratch/lists"
printf '01\nE1\nE2\n5C\n8C\nDA\n' >"$scratch/lists/bench"
cp samples/rcdrop.ini "$scratch/lists/sample"
printf '0B\nD7\nFC\n3C\nFD\n' >"$scratch/lists/fixups"
: >"$scratch/lists/empty"
printf 'zz\r\n 0 1 \n85\n09\n1a\x1a04\n' >"$scratch/lists/junk"

# One case: KIND INPUT LIST ARG. LIST is a file under lists/ or "-" for none;
# for KIND "fuzz" INPUT is a run_tool corpus entry and LIST and ARG are unused.
run_case() {
  local kind=$1 input=$2 list=$3 arg=$4
  local id
  id=$(printf '%s\n' "$kind $input $list $arg" | md5sum | cut -c1-16)
  local diff=
  for side in old new; do
    local bin dir=$scratch/$id.$side
    [ $side = old ] && bin=$old || bin=$new
    mkdir -p "$dir"
    local a=$arg
    if [ "$kind" = fuzz ]; then
      local unpack=$bin/fuzz_unpack
      [ -x "$unpack" ] || unpack=$bin/tools/fuzz_unpack
      a=$("$unpack" "$input" "$dir") || { a=unpack-failed; diff="$diff unpack($side)"; }
      [ "$a" = skip ] && { rm -rf "$scratch/$id".*; return 0; }
    else
      case $input in -|missing) ;; *) cp "$input" "$dir/in.xls" ;; esac
      [ "$list" = - ] || cp "$scratch/lists/$list" "$dir/rcdrop.ini"
    fi
    case $a in
      none) (cd "$dir" && "$bin/rcdrop" >stdout.txt 2>stderr.txt) || echo "exit $?" >>"$dir/stdout.txt" ;;
      *) (cd "$dir" && "$bin/rcdrop" in.xls $a >stdout.txt 2>stderr.txt) || echo "exit $?" >>"$dir/stdout.txt" ;;
    esac
  done
  local o=$scratch/$id.old n=$scratch/$id.new
  cmp -s "$o/stdout.txt" "$n/stdout.txt" || diff="$diff stdout"
  cmp -s "$o/stderr.txt" "$n/stderr.txt" || diff="$diff stderr"
  if [ -e "$o/rcdrop_out.xls" ] || [ -e "$n/rcdrop_out.xls" ]; then
    cmp -s "$o/rcdrop_out.xls" "$n/rcdrop_out.xls" || diff="$diff rcdrop_out.xls"
  fi
  # The input as the run found it: for a wrapped fuzz stream, each build's writer made it.
  if [ -e "$o/in.xls" ] || [ -e "$n/in.xls" ]; then
    cmp -s "$o/in.xls" "$n/in.xls" || diff="$diff in.xls"
  fi
  if [ -n "$diff" ]; then
    echo "DIFF $kind $input list=$list arg=$arg:$diff"
  else
    echo "SAME $kind"
  fi
  rm -rf "$o" "$n"
}
export -f run_case

# One batch case: LIST (a file under lists/, or "-" for --delete-all), FORM
# (text or json), JOBS and OUT (out or -).
run_batch_case() {
  local list=$1 form=$2 jobs=$3 out=$4
  local id=batch-$list-$form-$jobs-$out diff= side
  for side in old new; do
    local bin dir=$scratch/$id.$side
    [ $side = old ] && bin=$old || bin=$new
    mkdir -p "$dir"
    cp -r "$scratch/books" "$dir/books"
    local args=()
    if [ "$list" = - ]; then args+=(--delete-all); else cp "$scratch/lists/$list" "$dir/list.ini"; args+=(--list list.ini); fi
    [ "$form" = json ] && args+=(--json)
    args+=(--jobs "$jobs")
    [ "$out" = out ] && args+=(--out-dir out)
    local status=0
    (cd "$dir" && "$bin/rcdrop-batch" "${args[@]}" books >../$id.$side.stdout 2>../$id.$side.stderr) || status=$?
    echo "exit $status" >>"$scratch/$id.$side.stdout"
    sed -E 's/, [0-9]+\.[0-9] s$/, (seconds) s/' "$scratch/$id.$side.stderr" >"$scratch/$id.$side.err"
  done
  local o=$scratch/$id.old n=$scratch/$id.new
  cmp -s "$o.stdout" "$n.stdout" || diff="$diff stdout"
  cmp -s "$o.err" "$n.err" || diff="$diff stderr"
  diff -r -q "$o" "$n" >/dev/null || diff="$diff files"
  if [ -n "$diff" ]; then
    echo "DIFF batch list=$list $form jobs=$jobs out-dir=$out:$diff"
  else
    echo "SAME batch"
  fi
  rm -rf "$o" "$n" "$o".* "$n".*
}
export -f run_batch_case
export old new scratch

cases=$scratch/cases
: >"$cases"
add_workbook() {
  local kind=$1 wb=$2 l
  for l in bench sample fixups empty junk; do printf '%s\t%s\t%s\t%s\n' "$kind" "$wb" "$l" /x >>"$cases"; done
  printf '%s\t%s\t%s\t%s\n' "$kind" "$wb" - /d >>"$cases"
  printf '%s\t%s\t%s\t%s\n' "$kind" "$wb" bench /D >>"$cases"
}
for f in tests/fixtures/*.xls samples/sample.xls; do add_workbook fixture "$root/$f"; done
for d in "${workbooks[@]}"; do
  for f in "$d"/*.xls; do add_workbook large "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"; done
done
printf '%s\t%s\t%s\t%s\n' early - bench none early "$root/samples/sample.xls" - /x \
  early "$root/samples/sample.xls" - /dd early missing bench /x >>"$cases"
if [ -n "$corpus" ]; then
  for f in "$corpus"/open_document/*; do
    [ -f "$f" ] || continue
    printf '%s\t%s\t%s\t%s\n' document "$f" bench /x document "$f" fixups /d >>"$cases"
  done
  for f in "$corpus"/run_tool/*; do
    [ -f "$f" ] && printf '%s\t%s\t%s\t%s\n' fuzz "$f" - - >>"$cases"
  done
fi

results=$scratch/results
# Large workbooks first, so that the long cases overlap the many short ones.
sort -t"$(printf '\t')" -k1,1r "$cases" |
  tr '\t' '\n' | xargs -d '\n' -n 4 -P "$jobs" bash -c 'run_case "$@"' _ >"$results"

if [ -x "$old/rcdrop-batch" ] && [ -x "$new/rcdrop-batch" ]; then
  # Every input workbook of the cases above, each under a name of its own.
  mkdir -p "$scratch/books"
  n=0
  while IFS=$'\t' read -r kind input _; do
    case $kind in fixture | large | document) ;; *) continue ;; esac
    [ -f "$input" ] || continue
    n=$((n + 1))
    dest=$scratch/books/$(printf '%05d' $n)-$kind-$(basename "$input" .xls).xls
    [ -e "$dest" ] || cp "$input" "$dest"
  done < <(awk -F'\t' '!seen[$1 "\t" $2]++' "$cases")
  batch_cases=$scratch/batch_cases
  : >"$batch_cases"
  for l in bench sample fixups empty junk -; do
    for form in text json; do
      for j in 1 4; do
        for o in - out; do printf '%s\n' "$l" "$form" "$j" "$o" >>"$batch_cases"; done
      done
    done
  done
  # Each case runs up to four workers of its own.
  xargs -d '\n' -n 4 -P "$(( (jobs + 3) / 4 ))" bash -c 'run_batch_case "$@"' _ \
    <"$batch_cases" >>"$results"
fi

grep '^DIFF' "$results" || true
echo "cases compared:"
awk '{ n[$2]++; if ($1 == "DIFF") d[$2]++ } END { for (k in n) printf "  %-9s %6d cases, %d differ\n", k, n[k], d[k]; }' "$results" | sort
total=$(wc -l <"$results")
differ=$(grep -c '^DIFF' "$results" || true)
echo "total: $total cases, $differ differ"
[ "$differ" -eq 0 ]
