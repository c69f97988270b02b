#!/usr/bin/env bash
# Reads a 4 GiB dynamic VHD and a 4 GiB sparse VMDK, every block allocated, to a raw file through
# the image library (the image tool's read) and through qemu-img convert -O raw, in the same run;
# RUNS alternating pairs (default 5), every output compared with the source's digest; prints the
# medians, every pair's throughput ratio ours/peer and the median with its range, with the load
# (goal: at least 1 in every pair).
# Both read the image from the page cache (it is read once before every run) and qemu-img runs with
# its fastest settings for this (-W: writes out of order, 16 coroutines).
# The raw output goes to OUT_DIR (default: /dev/shm when it has room), so that the disk's write
# speed does not hide the readers'.
# usage: RUNS=5 bench/diskimage_vhdvmdk.sh BUILD_DIR [SCRATCH_DIR]   (BUILD_DIR: a build without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
tool=$build/diskimage/tests/zlv-dimgtool
work=$(mktemp -d "${2:-/tmp}/vhdvmdkbench.XXXXXX")
if [ -z "${OUT_DIR:-}" ] && [ "$(df --output=avail -k /dev/shm 2>/dev/null | tail -1)" -gt $((5 * 1024 * 1024)) ]; then
    OUT_DIR=/dev/shm
fi
out=$(mktemp -d "${OUT_DIR:-$work}/vhdvmdkout.XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT
bytes=$((4 * 1024 * 1024 * 1024))
sectors=$((bytes / 512))

# 64 MiB of random data repeated: no block is empty, and making it stays quick.
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/chunk"
for _ in $(seq 64); do cat "$work/chunk"; done >"$work/src.raw"
rm -f "$work/chunk"
qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$work/src.raw" "$work/img.vhd"
qemu-img convert -f raw -O vmdk "$work/src.raw" "$work/img.vmdk"
want=$(md5sum < "$work/src.raw")
rm -f "$work/src.raw"

sync
runs=${RUNS:-5}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() {   # wall seconds of one run; its output is removed and flushed before, and checked after
    local t
    rm -f "$out/out.raw"
    sync
    t=$(/usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1)
    [ "$(md5sum < "$out/out.raw")" = "$want" ] || { echo "$1: the raw output differs from the source" >&2; exit 1; }
    rm -f "$out/out.raw"
    echo "$t"
}

for pair in "vpc 81 img.vhd" "vmdk 91 img.vmdk"; do
    read -r format type image <<<"$pair"
    # Alternating runs, so that both see the same state of the caches.
    ours_runs=() peer_runs=()
    for _ in $(seq "$runs"); do
        cat "$work/$image" >/dev/null
        ours_runs+=("$(timed "$tool" --log "$work" --type "$type" read "$work/$image" 0 $sectors "$out/out.raw")")
        cat "$work/$image" >/dev/null
        peer_runs+=("$(timed qemu-img convert -W -m 16 -f "$format" -O raw "$work/$image" "$out/out.raw")")
    done
    for i in "${!ours_runs[@]}"; do
        [ -n "${ours_runs[$i]}" ] && [ -n "${peer_runs[$i]}" ] || { echo "a run failed" >&2; exit 1; }
    done
    ours=$(printf '%s\n' "${ours_runs[@]}" | median)
    peer=$(printf '%s\n' "${peer_runs[@]}" | median)
    echo "read 4 GiB $format to raw: ours ${ours}s ($(awk -v s="$ours" 'BEGIN { printf "%.0f", 4096 / s }') MiB/s)," \
         "qemu-img convert ${peer}s ($(awk -v s="$peer" 'BEGIN { printf "%.0f", 4096 / s }') MiB/s)," \
         "throughput ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')," \
         "pairs $(for i in "${!ours_runs[@]}"; do awk -v a="${ours_runs[$i]}" -v b="${peer_runs[$i]}" 'BEGIN { printf "%.2f ", (a > 0 ? b / a : 0) }'; done)," \
         "$(bench_load)"
    bench_ratios "$format" ">=1" $(for i in "${!ours_runs[@]}"; do awk -v a="${ours_runs[$i]}" -v b="${peer_runs[$i]}" 'BEGIN { print (a > 0 ? b / a : 0) }'; done)
done
