#!/usr/bin/env bash
# Sets up what the tests need, checks the sources' layout, builds, and runs
# every test, with warnings as errors throughout:
#   1. GCC, RelWithDebInfo: every test;
#   2. GCC, Release (-O3: the optimiser's own warnings): every test;
#   3. clang, Debug: every test but the slow (LibreOffice) ones;
#   4. GCC, Debug under AddressSanitizer and UndefinedBehaviorSanitizer: every
#      test but the slow ones;
#   5. the Windows console build, cross-built with MinGW-w64 and run under Wine.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# The C++ sources as clang-format 14 lays them out (.clang-format).
echo "== format"
find src include tests fuzz tools bench \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 clang-format-14 --dry-run --Werror

# configure_and_test DIR LABEL-ARGS -- CMAKE-ARGS...
configure_and_test() {
  local dir=$1 ctest_args=$2
  shift 3
  echo "== $dir: $*"
  cmake -S . -B "$dir" -DRCDROP_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # --no-tests=error: a build that lost its tests fails here instead of passing.
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --no-tests=error -j "$jobs" $ctest_args)
}

configure_and_test build "" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_test build-release "" -- -DCMAKE_BUILD_TYPE=Release
configure_and_test build-clang "-LE slow" -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++
configure_and_test build-san "-LE slow" -- -DCMAKE_BUILD_TYPE=Debug -DRCDROP_SANITIZE=ON

# The Windows console build, cross-built and run under Wine.
RCDROP_HOST_BUILD="$(pwd)/build" bash scripts/test_windows.sh
