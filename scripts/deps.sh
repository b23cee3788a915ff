#!/usr/bin/env bash
# Installs what a task needs, where it is missing (Debian, as root):
#   deps.sh [test]   the build and every test (scripts/test.sh);
#   deps.sh package  the release packages (scripts/package.sh): the compilers,
#                    dpkg-dev (build flags, dependencies), file (CPack's .deb
#                    generator runs it), lintian;
#   deps.sh check    installing and running the packages
#                    (scripts/check_packages.sh): Wine, man, xlrd, pefile;
#   deps.sh cross    the cross builds run under qemu-user (scripts/test_cross.sh),
#                    with cross:ARCH for the compilers of each architecture;
#   deps.sh fuzz     the fuzz targets (scripts/fuzz.sh): clang, its sanitizers;
#   deps.sh bench    the benchmarks (scripts/bench.sh): GNU time, valgrind
#                    (callgrind's instruction counts), strace (system calls);
#   deps.sh root     making a bare Debian root (scripts/ci_in_root.sh).
# Several groups may be named at once.
set -eu
[ $# -gt 0 ] || set -- test
packages=()
for group in "$@"; do
  case $group in
    test) packages+=(
      cmake g++ make libgtest-dev
      clang libclang-rt-14-dev clang-format-14
      python3 python3-olefile python3-xlrd python3-xlwt python3-uno
      libgsf-bin libspreadsheet-writeexcel-perl libole-storage-lite-perl libreoffice-calc-nogui
      time mandoc groff-base dpkg-dev
      g++-mingw-w64-x86-64 wine wine64
      parallel python3-jsonschema) ;;
    package) packages+=(cmake g++ make g++-mingw-w64-x86-64 dpkg-dev file lintian) ;;
    check) packages+=(
      cmake dpkg-dev binutils lintian man-db groff-base
      python3 python3-xlrd python3-pefile wine wine64) ;;
    cross) packages+=(
      cmake g++ make googletest qemu-user file python3 python3-xlwt python3-olefile
      python3-xlrd) ;;
    cross:arm64) packages+=(g++-aarch64-linux-gnu) ;;
    cross:s390x) packages+=(g++-s390x-linux-gnu) ;;
    cross:ppc64el) packages+=(g++-powerpc64le-linux-gnu) ;;
    cross:armhf) packages+=(g++-arm-linux-gnueabihf) ;;
    fuzz) packages+=(cmake make g++ clang libclang-rt-14-dev python3 python3-xlwt) ;;
    bench) packages+=(cmake g++ make python3 time valgrind strace) ;;
    root) packages+=(debootstrap git) ;;
    *) echo "deps.sh: no group $group (test, package, check, cross, cross:ARCH, fuzz, bench, root)" >&2
       exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
