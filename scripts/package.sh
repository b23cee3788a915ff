#!/usr/bin/env bash
# Builds the three release packages into dist/:
#   rcdrop-VERSION-Linux-x86_64.tar.gz and rcdrop_VERSION_amd64.deb (Linux
#   build), rcdrop-VERSION-win64.zip (MinGW-w64 build).
# Release builds without tests, in build-packages/linux and build-packages/windows.
# Usage: scripts/package.sh [OUT_DIR]   (default: dist)
set -eu
cd "$(dirname "$0")/.."
out=${1:-dist}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash scripts/deps.sh
mkdir -p "$out"
# Only packages of ours are replaced: OUT_DIR may hold other files.
rm -f "$out"/rcdrop-*.tar.gz "$out"/rcdrop_*.deb "$out"/rcdrop-*.zip

build() {
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DRCDROP_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target rcdrop
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -B "$(pwd)/packages" >/dev/null)
  cp "$dir"/packages/*.tar.gz "$dir"/packages/*.deb "$dir"/packages/*.zip "$out"/ 2>/dev/null || true
}

build build-packages/linux
build build-packages/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

ls -l "$out"
for pattern in 'rcdrop-*-Linux-x86_64.tar.gz' 'rcdrop_*_amd64.deb' 'rcdrop-*-win64.zip'; do
  compgen -G "$out/$pattern" >/dev/null || { echo "package.sh: no $pattern in $out" >&2; exit 1; }
done
