#!/usr/bin/env bash
# Builds the web page into OUT_DIR: OUT_DIR/index.html, one file holding the
# page, its style, its scripts and the worker with the library compiled to
# WebAssembly, so that it works opened from disk (file://) as from any
# static server.
#
#   scripts/build_web.sh OUT_DIR
#
# The module is web/CMakeLists.txt's target, configured with emcmake in
# $RCDROP_WEB_BUILD (build-web/ by default) and built four jobs at a time;
# web/make_page.py then assembles the page. Emscripten is installed where it
# is missing (scripts/deps.sh web, as root). RCDROP_WERROR=ON makes the
# compiler's warnings errors, as in the native build.
set -eu
[ $# -eq 1 ] || { sed -n '2,12p' "$0"; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$PWD
build=${RCDROP_WEB_BUILD:-$root/build-web}

if ! command -v emcc >/dev/null || [ ! -d /usr/share/nodejs/acorn ]; then
  if [ "$(id -u)" -eq 0 ]; then
    bash scripts/deps.sh web
  else
    echo "build_web.sh: emscripten (emcc) or node-acorn is missing: run scripts/deps.sh web as root" >&2
    exit 1
  fi
fi
# emcc's JavaScript optimizer needs Debian's acorn module, which a node from
# elsewhere on the PATH does not look for in /usr/share/nodejs.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

mkdir -p "$build"
emcmake cmake -S web -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DRCDROP_WERROR="${RCDROP_WERROR:-OFF}" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j 4
/usr/bin/python3 web/make_page.py "$build/rcdrop_module.js" "$out/index.html"
echo "build_web.sh: $out/index.html"
