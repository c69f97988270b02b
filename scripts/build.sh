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
# The compiler cache, where there is one. It is keyed on absolute paths: relative ones would change
# the source names that __FILE__ gives and the log lines of checked calls carry.
if command -v ccache >/dev/null; then
  options=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${options[@]}")
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
