#!/usr/bin/env bash
# Copies a 512 MiB raw image with random content through the image library (filter-clone) and
# through qemu-img convert, and reads it back to a raw file (read) against qemu-img dd; prints the
# median of 3 runs each and the ratio ours/peer.
# usage: bench/diskimage_copy.sh BUILD_DIR [SCRATCH_DIR]
set -euo pipefail
build=${1:?build directory}
tool=$build/diskimage/tests/zlv-dimgtool
work=$(mktemp -d "${2:-/tmp}/dimgbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
sectors=$((512 * 2048))

head -c $((sectors * 512)) /dev/urandom >"$work/src.img"

median() { sort -n | sed -n 2p; }
timed() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
run3() {   # run3 CLEANUP COMMAND...: median wall seconds of three runs
    local cleanup=$1; shift
    for _ in 1 2 3; do
        eval "$cleanup"
        sync
        timed "$@"
    done | median
}

ours=$(run3 'rm -f "$work/dst.img"' "$tool" --log "$work" --type 1 filter-clone "$work/src.img" "$work/dst.img")
peer=$(run3 'rm -f "$work/dst.img"' qemu-img convert -f raw -O raw "$work/src.img" "$work/dst.img")
echo "copy 512 MiB: ours ${ours}s, qemu-img convert ${peer}s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"

ours=$(run3 'rm -f "$work/out.bin"' "$tool" --log "$work" --type 1 read "$work/src.img" 0 $sectors "$work/out.bin")
peer=$(run3 'rm -f "$work/out.bin"' qemu-img dd -f raw -O raw bs=1M if="$work/src.img" of="$work/out.bin")
echo "read 512 MiB: ours ${ours}s, qemu-img dd ${peer}s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
