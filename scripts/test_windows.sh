#!/usr/bin/env bash
# Cross-builds the Windows console executable build-windows/rcdrop.exe with
# MinGW-w64 and tests it under Wine:
#   1. the end-to-end tests of tests/program, run against rcdrop.exe with CR LF
#      line ends expected;
#   2. the Windows cases of tests/windows: non-ASCII names, the wide command
#      line, CR LF list files, links, and byte-identical output with the Linux
#      build; rcdrop-batch.exe with wildcards; and the check program of the
#      Windows file seam;
#   3. the platform cases: damaged documents, judged by the platform's own
#      structured storage (Wine's ole32, through storage_probe.exe) and by the
#      Linux rcdrop, whose verdicts must agree;
#   4. the library: rcdrop.dll's exports, and the example program of
#      docs/rcdrop.3 built against its import library and run.
# Wine gets a fresh prefix in a temporary directory, removed at the end; every
# Wine call is bounded by a timeout.
#
# Usage: scripts/test_windows.sh
# RCDROP_HOST_BUILD may name an existing Linux build directory (with tests) to
# take the Linux rcdrop and the end-to-end tests from; by default they are
# built in build-windows/host.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
started=$(date +%s)
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash scripts/deps.sh

echo "== cross build (MinGW-w64)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target rcdrop rcdrop-batch file_env_check storage_probe \
  rcdrop_library
exe="$root/build-windows/rcdrop.exe"
batch_exe="$root/build-windows/rcdrop-batch.exe"
check_exe="$root/build-windows/file_env_check.exe"
probe_exe="$root/build-windows/storage_probe.exe"

host="${RCDROP_HOST_BUILD:-$root/build-windows/host}"
if [ -z "${RCDROP_HOST_BUILD:-}" ]; then
  echo "== host build (Linux rcdrop and the end-to-end tests)"
  cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRCDROP_WERROR=ON >/dev/null
  cmake --build "$host" -j "$jobs" --target rcdrop rcdrop-batch program_end_to_end_tests
fi

echo "== Wine prefix"
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/rcdrop-wine.XXXXXX")
# The cases' scratch files, removed with the prefix even if a timeout cuts them short.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rcdrop-windows.XXXXXX")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Arguments reach Wine as UTF-8; an English locale gives the ANSI code page
# 1252 that the cases of tests/windows expect in messages.
export LC_ALL=C.UTF-8
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$scratch"
}
trap cleanup EXIT
# One server for the whole pass, so that each run does not start its own. It
# and the services that wineboot starts outlive the commands that start them:
# they must not hold this script's output open, or whoever reads it waits on.
timeout 30 wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wineboot -i </dev/null >/dev/null 2>&1

status=0

echo "== end-to-end tests against rcdrop.exe under Wine"
RCDROP_BIN="$exe" RCDROP_RUNNER=wine RCDROP_CRLF=1 \
  timeout 600 "$host/tests/program/program_end_to_end_tests" --gtest_brief=1 || status=1

echo "== Windows cases"
TMPDIR="$scratch" timeout 600 /usr/bin/python3 tests/windows/windows_cases.py \
  "$exe" "$host/rcdrop" "$check_exe" "$batch_exe" "$host/rcdrop-batch" || status=1

echo "== platform cases: the platform's storage and rcdrop on damaged documents"
TMPDIR="$scratch" timeout 600 /usr/bin/python3 tests/windows/platform_cases.py "$probe_exe" "$host/rcdrop" \
  || status=1

echo "== the library: rcdrop.dll and the example program against it"
TMPDIR="$scratch" timeout 600 /usr/bin/python3 tests/api/installed_library.py windows \
  "$root/build-windows" "$root" "$host/rcdrop" || status=1

echo "== Windows pass took $(( $(date +%s) - started )) s"
exit $status
