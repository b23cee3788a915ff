#!/usr/bin/env bash
# Builds the release packages into dist/, each in a fresh Release build of
# its own under build-packages/, without tests:
#   deb/      rcdrop_VERSION_ARCH.deb, built with Debian's hardening flags
#             (dpkg-buildflags) where dpkg-buildflags is there;
#   python-deb/  python3-rcdrop_VERSION_ARCH.deb, the Python package, with
#             the same flags;
#   tgz/      rcdrop-VERSION-Linux-ARCH.tar.gz, the C++ runtime linked in,
#             with the same flags;
#   windows/  rcdrop-VERSION-win64.zip (MinGW-w64).
# Each carries the web page, built once into build-packages/web/ by
# scripts/build_web.sh. It installs only what packaging needs (scripts/deps.sh
# package).
# Usage: scripts/package.sh [OUT_DIR]   (default: dist)
set -eu
cd "$(dirname "$0")/.."
out=${1:-dist}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

bash scripts/deps.sh package
mkdir -p "$out"
# Only packages of ours are replaced: OUT_DIR may hold other files.
rm -f "$out"/rcdrop-*.tar.gz "$out"/rcdrop_*.deb "$out"/python3-rcdrop_*.deb "$out"/rcdrop-*.zip

# Debian's flags for the Linux builds, as its own packages get them: a stack
# protector, fortified functions, read-only relocations bound at start.
# (Given on the command line: the environment's CXXFLAGS would reach the
# MinGW build too, which has no use for them.)
linux_flags=()
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  linux_flags=(
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
    "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
fi

build() {
  local dir=build-packages/$1
  shift
  echo "== $dir"
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DRCDROP_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target release
  (cd "$dir" && cpack -B "$(pwd)/packages" >/dev/null)
  local p
  for p in "$dir"/packages/*.tar.gz "$dir"/packages/*.deb "$dir"/packages/*.zip; do
    if [ -f "$p" ]; then cp "$p" "$out"/; fi
  done
}

echo "== build-packages/web"
RCDROP_WEB_BUILD=$PWD/build-packages/web-module bash scripts/build_web.sh build-packages/web
page=-DRCDROP_WEB_PAGE=$PWD/build-packages/web/index.html

build deb -DRCDROP_PACKAGE=deb "$page" "${linux_flags[@]}"
build python-deb -DRCDROP_PACKAGE=python-deb "${linux_flags[@]}"
build tgz -DRCDROP_PACKAGE=tgz "$page" "${linux_flags[@]}"
build windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$page"

ls -l "$out"
for pattern in 'rcdrop-*-Linux-*.tar.gz' 'rcdrop_*.deb' 'python3-rcdrop_*.deb' 'rcdrop-*-win64.zip'; do
  compgen -G "$out/$pattern" >/dev/null || { echo "package.sh: no $pattern in $out" >&2; exit 1; }
done
