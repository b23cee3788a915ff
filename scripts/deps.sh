#!/usr/bin/env bash
# Installs what the build and the tests need, where it is missing (Debian, as root).
set -eu
packages=(
  cmake g++ make libgtest-dev
  clang libclang-rt-14-dev clang-format-14
  python3 python3-olefile python3-xlrd python3-xlwt python3-uno
  libgsf-bin libspreadsheet-writeexcel-perl libole-storage-lite-perl libreoffice-calc-nogui
  time mandoc groff-base dpkg-dev
  g++-mingw-w64-x86-64 wine wine64
)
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
