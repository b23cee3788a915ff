#!/usr/bin/env bash
# Cross-builds the tool for other architectures Debian builds for, with
# Debian's cross compilers, and runs under qemu-user, each within a time
# bound:
#   1. the unit tests (shared., storage., filter., run.) and the end-to-end tests, the built
#      program run as a child through qemu (ctest, each test under a timeout);
#   2. the cross-built program against this machine's on every fixture, the
#      sample and the fuzz seed corpus, in both modes (scripts/compare_builds.sh):
#      every report and output must be the same bytes.
# GoogleTest is built for each architecture from Debian's sources
# (/usr/src/googletest, package googletest): Debian's libgtest-dev is for
# this machine's architecture only.
#
# Usage: scripts/test_cross.sh [ARCH...]    (default: arm64 s390x)
# ARCH is a Debian architecture: arm64 (little-endian), s390x (big-endian),
# ppc64el, armhf. RCDROP_HOST_BUILD may name an existing build directory of
# this machine with rcdrop and tools/fuzz_unpack; by default one is made in
# build-cross/host.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
[ $# -gt 0 ] || set -- arm64 s390x
started=$(date +%s)
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# ARCH -> the compilers' triplet and qemu's program.
declare -A triplet=([arm64]=aarch64-linux-gnu [s390x]=s390x-linux-gnu
                    [ppc64el]=powerpc64le-linux-gnu [armhf]=arm-linux-gnueabihf)
declare -A qemu=([arm64]=qemu-aarch64 [s390x]=qemu-s390x [ppc64el]=qemu-ppc64le [armhf]=qemu-arm)
# What `file` says of a program built for it.
declare -A machine=([arm64]=aarch64 [s390x]=S/390 [ppc64el]=PowerPC [armhf]=ARM,)
for arch in "$@"; do
  [ -n "${triplet[$arch]:-}" ] || { echo "test_cross.sh: no architecture $arch" >&2; exit 2; }
done
bash scripts/deps.sh cross "${@/#/cross:}"

host=${RCDROP_HOST_BUILD:-$root/build-cross/host}
if [ -z "${RCDROP_HOST_BUILD:-}" ]; then
  echo "== host build"
  cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DRCDROP_TESTS=OFF -DRCDROP_WERROR=ON >/dev/null
  cmake --build "$host" -j "$jobs" --target rcdrop fuzz_unpack >/dev/null
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rcdrop-cross.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The fuzz seeds: small documents of every layout the reader knows, damaged
# ones among them, and whole runs.
/usr/bin/python3 fuzz/make_seeds.py "$scratch/seeds" >/dev/null

# wrap DIR BUILD RUNNER...: DIR holds rcdrop and fuzz_unpack, which run
# BUILD's through RUNNER (compare_builds.sh runs DIR/rcdrop).
wrap() {
  local dir=$1 build=$2
  shift 2
  mkdir -p "$dir"
  for program in rcdrop:rcdrop fuzz_unpack:tools/fuzz_unpack; do
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$build/${program#*:}" >"$dir/${program%%:*}"
    chmod +x "$dir/${program%%:*}"
  done
}
wrap "$scratch/host" "$host"

status=0
for arch in "$@"; do
  t=${triplet[$arch]}
  runner="${qemu[$arch]} -L /usr/$t"
  build=$root/build-cross/$arch
  echo "== $arch ($t, under ${qemu[$arch]})"
  arch_started=$(date +%s)
  if [ ! -f "$build/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/gtest-build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-cross.cmake" -DRCDROP_CROSS_TRIPLET="$t" \
      -DRCDROP_CROSS_QEMU="${qemu[$arch]}" -DBUILD_GMOCK=OFF \
      -DCMAKE_INSTALL_PREFIX="$build/gtest" >/dev/null
    cmake --build "$build/gtest-build" -j "$jobs" >/dev/null
    cmake --install "$build/gtest-build" >/dev/null
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRCDROP_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-cross.cmake" -DRCDROP_CROSS_TRIPLET="$t" \
    -DRCDROP_CROSS_QEMU="${qemu[$arch]}" -DCMAKE_PREFIX_PATH="$build/gtest" >/dev/null
  # Only what runs here: the program, the unit and end-to-end tests, and
  # fuzz_unpack (for the comparison). Test discovery runs each test program
  # once under qemu.
  cmake --build "$build" -j "$jobs" --target rcdrop fuzz_unpack shared_unit_tests storage_tests \
    filter_tests run_tests program_end_to_end_tests >/dev/null
  file "$build/rcdrop" | grep -q "${machine[$arch]}" \
    || { echo "$arch: $build/rcdrop is not a ${machine[$arch]} program" >&2; exit 1; }

  # The end-to-end tests start the program through qemu.
  (cd "$build" && RCDROP_RUNNER="$runner" timeout 1200 ctest --no-tests=error \
     -R '^(shared|storage|filter|run|program)\.' --timeout 300 -j "$jobs" --output-on-failure \
     >"$scratch/$arch.ctest" 2>&1) || status=1
  grep -E '^[0-9]+% tests passed|tests failed|Total Test time' "$scratch/$arch.ctest" || true
  [ $status = 0 ] || { grep -E 'Failed|Timeout|\*\*\*' "$scratch/$arch.ctest" | head -40; }

  wrap "$scratch/$arch" "$build" $runner
  timeout 1200 bash scripts/compare_builds.sh "$scratch/host" "$scratch/$arch" \
    --corpus "$scratch/seeds" -j "$jobs" >"$scratch/$arch.compare" 2>&1 || status=1
  sed -n '/^cases compared:/,$p' "$scratch/$arch.compare"
  grep '^DIFF' "$scratch/$arch.compare" | head -20 || true
  echo "== $arch took $(( $(date +%s) - arch_started )) s"
done
echo "== cross builds took $(( $(date +%s) - started )) s"
exit $status
