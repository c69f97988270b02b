#!/usr/bin/env bash
# Configures and builds into the folder given as $1 (default build/); further arguments go to cmake,
# up to a "--" after which come the targets to build (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
shift || true
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
# The compiler cache, where there is one, keyed on paths relative to the checkout: a copy of the
# checkout elsewhere (scripts/check-any-folder.sh) gets the objects built here.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
  options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}")
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
