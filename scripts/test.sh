#!/usr/bin/env bash
# Sets up what the tests need, checks the sources' layout, builds, and runs
# every test, with warnings as errors throughout (the builds are those of
# CMakePresets.json):
#   1. GCC, RelWithDebInfo: every test;
#   2. GCC, Release (-O3: the optimiser's own warnings): every test;
#   3. clang, Debug: every test but the slow (LibreOffice) ones and the web
#      page's (built with emscripten whatever the preset);
#   4. GCC, Debug under AddressSanitizer and UndefinedBehaviorSanitizer: every
#      test but the slow ones and the web page's;
#   5. the Windows console build, cross-built with MinGW-w64 and run under Wine.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh test web
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# The C++ sources as clang-format 14 lays them out (.clang-format).
echo "== format"
find src include tests fuzz tools bench web \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 clang-format-14 --dry-run --Werror

# configure_and_test PRESET: one of the builds of CMakePresets.json, configured,
# built and tested (a build that lost its tests fails: noTestsAction).
configure_and_test() {
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

configure_and_test default
configure_and_test release
configure_and_test clang
configure_and_test sanitize

# The Windows console build, cross-built and run under Wine.
RCDROP_HOST_BUILD="$(pwd)/build" bash scripts/test_windows.sh
