#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for a bounded time; fails on any finding.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]     (default: 60, all targets)
#   RCDROP_FUZZ_COVERAGE=1 scripts/fuzz.sh ...           (then the line coverage
#       the corpus reaches in src/, from a second build in build-fuzz-cov/)
#
# Targets: open_document, run_tool, path_reader. The seed corpus is generated afresh by
# fuzz/make_seeds.py; what the fuzzer adds stays in build-fuzz/corpus/TARGET
# for the next run. A finding is left in build-fuzz/findings/TARGET/ and its
# log in build-fuzz/TARGET.log; reproduce it with
#   build-fuzz/fuzz/fuzz_TARGET build-fuzz/findings/TARGET/crash-...
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(open_document run_tool path_reader)
case $seconds in '' | *[!0-9]*) echo "seconds must be a whole number: $seconds" >&2; exit 2 ;; esac
bash scripts/deps.sh fuzz

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
build=$PWD/build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRCDROP_FUZZ=ON -DRCDROP_TESTS=OFF -DRCDROP_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

rm -rf "$build/seeds" "$build/tmp"
mkdir -p "$build/tmp"
/usr/bin/python3 fuzz/make_seeds.py "$build/seeds"

status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/$t.log
  mkdir -p "$corpus" "$findings"
  rm -f "$findings"/*
  set +e
  # -malloc_limit_mb: one allocation above it is a finding (sizes taken from a
  # file must not drive allocations). -timeout: an input that takes longer hangs.
  TMPDIR=$build/tmp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=1024 -malloc_limit_mb=256 -print_final_stats=1 \
    -dict="$PWD/fuzz/$t.dict" -artifact_prefix="$findings/" "$corpus" "$build/seeds/$t" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  edges=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  units=$(ls "$corpus" | wc -l)
  pct=""
  [ -n "$edges" ] && [ -n "$cov" ] && pct=$(awk -v c="$cov" -v e="$edges" 'BEGIN { printf " (%.1f%% of %d)", 100 * c / e, e }')
  echo "fuzz_$t: ${execs:-?} executions in ${seconds} s (${rate:-?}/s), coverage ${cov:-?} edges${pct}, ${ft:-?} features, corpus $units"
  if [ $rc -ne 0 ] || [ -n "$(ls "$findings")" ]; then
    echo "fuzz_$t: FINDING (exit $rc), see $log and $findings/" >&2
    grep -m 5 -E 'ERROR|runtime error|property failed|SUMMARY' "$log" >&2 || true
    status=1
  fi
done
rm -rf "$build/tmp"

if [ "${RCDROP_FUZZ_COVERAGE:-0}" = 1 ]; then
  cov=$PWD/build-fuzz-cov
  cmake -S . -B "$cov" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRCDROP_FUZZ=ON -DRCDROP_FUZZ_COVERAGE=ON -DRCDROP_TESTS=OFF -DRCDROP_WERROR=ON >/dev/null
  cmake --build "$cov" -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null
  mkdir -p "$build/tmp"
  for t in "${targets[@]}"; do
    rm -f "$cov/$t".prof*
    TMPDIR=$build/tmp LLVM_PROFILE_FILE=$cov/$t.profraw \
      "$cov/fuzz/fuzz_$t" -runs=0 "$build/corpus/$t" "$build/seeds/$t" >/dev/null 2>&1 || true
    llvm-profdata merge -o "$cov/$t.profdata" "$cov/$t.profraw"
    echo "fuzz_$t: line coverage of the corpus ($(ls "$build/corpus/$t" | wc -l) units and the seeds):"
    llvm-cov report "$cov/fuzz/fuzz_$t" -instr-profile="$cov/$t.profdata" src/storage src/filter src/run \
      | awk 'NR > 2 && $1 !~ /^-/ { printf "  %-36s lines %6s of %5s covered (%s)\n", $1, $8 - $9, $8, $10 }'
  done
  rm -rf "$build/tmp"
fi
exit $status
