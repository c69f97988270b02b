#!/usr/bin/env bash
# A 512 MiB raw image of random bytes copied through the image library (zlv-dimgtool filter-clone)
# against qemu-img convert, and read back to a raw file (zlv-dimgtool read) against qemu-img dd;
# ROUNDS (default 3) pairs of each, the side that goes first alternating, every copy compared with
# the source; prints every pair and the throughput ratio ours/qemu-img as a median with its range,
# with the load (no goal).
# usage: bench/diskimage_copy.sh BUILD_DIR [SCRATCH_DIR] [ROUNDS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
rounds=${3:-3}
tool=$(bench_tool "$build" diskimage/tests/zlv-dimgtool zlv-dimgtool)
work=$(mktemp -d "${2:-/tmp}/dimgbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
sectors=$((512 * 2048))

head -c $((sectors * 512)) /dev/urandom >"$work/src.img"

# One run writing OUT, timed from an emptied and written-back folder; OUT must equal the source.
run() {   # OUT COMMAND...
  local out=$1
  shift
  rm -f "$out"
  sync "$(dirname "$out")"
  bench_timed "$@" >/dev/null
  cmp -s "$out" "$work/src.img" || { echo "$1: $out differs from the source" >&2; exit 1; }
  rm -f "$out"
}

echo "$rounds pairs each [$(bench_load)]"
ours() { run "$work/dst.img" "$tool" --log "$work" --type 1 filter-clone "$work/src.img" "$work/dst.img"; }
peer() { run "$work/dst.img" qemu-img convert -f raw -O raw "$work/src.img" "$work/dst.img"; }
bench_pairs "copy 512 MiB (ours, qemu-img convert)" "$rounds" ours peer
bench_input="a 512 MiB raw image"
bench_summary "copy 512 MiB against qemu-img convert" throughput -

ours() { run "$work/out.bin" "$tool" --log "$work" --type 1 read "$work/src.img" 0 $sectors "$work/out.bin"; }
peer() { run "$work/out.bin" qemu-img dd -f raw -O raw bs=1M if="$work/src.img" of="$work/out.bin"; }
bench_pairs "read 512 MiB (ours, qemu-img dd)" "$rounds" ours peer
bench_summary "read 512 MiB against qemu-img dd" throughput -
