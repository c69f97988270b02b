#!/usr/bin/env bash
# Reads a 4 GiB dynamic VHD and a 4 GiB sparse VMDK, every block allocated, to a raw file through
# the image library (the image tool's read) and through qemu-img convert -O raw, in the same run;
# one run of each side first that is not counted (the first run of a series pays for the program's
# pages and the caches), then RUNS (default 5) pairs, the side that goes first alternating, every
# output compared with the source's digest; prints every pair, the medians and the throughput ratio ours/qemu-img as a median
# with its range, with the load (goal: at least 1).
# Both read the image from the page cache (it is read once before every run) and qemu-img runs with
# its fastest settings for this (-W: writes out of order, 16 coroutines).
# The raw output goes to OUT_DIR (default: /dev/shm when it has room), so that the disk's write
# speed does not hide the readers'.
# FORMATS (default "vpc vmdk") picks the images: each takes 4 GiB in SCRATCH_DIR, beside the 4 GiB
# source while they are made.
# usage: RUNS=5 [FORMATS=vpc] bench/diskimage_vhdvmdk.sh BUILD_DIR [SCRATCH_DIR]   (BUILD_DIR: a build without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
tool=$(bench_tool "$build" diskimage/tests/zlv-dimgtool zlv-dimgtool)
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
formats=${FORMATS:-vpc vmdk}
for format in $formats; do
    case $format in
    vpc) qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$work/src.raw" "$work/img.vhd" ;;
    vmdk) qemu-img convert -f raw -O vmdk "$work/src.raw" "$work/img.vmdk" ;;
    *) echo "unknown format $format (vpc, vmdk)" >&2; exit 1 ;;
    esac
done
want=$(md5sum < "$work/src.raw")
rm -f "$work/src.raw"

# Only this benchmark's files are written back: a machine-wide sync waits for every other writer.
sync "$work"/img.*
runs=${RUNS:-5}
# One run from an emptied and written-back output folder, the image read into the page cache first;
# the raw output must be the source.
run() {
    rm -f "$out/out.raw"
    sync "$out"
    cat "$work/$image" >/dev/null
    bench_timed "$@" >/dev/null 2>"$out/err" || { cat "$out/err" >&2; exit 1; }
    [ "$(md5sum < "$out/out.raw")" = "$want" ] || { echo "$1: the raw output differs from the source" >&2; exit 1; }
    rm -f "$out/out.raw"
}
ours() { run "$tool" --log "$work" --type "$type" read "$work/$image" 0 $sectors "$out/out.raw"; }
peer() { run qemu-img convert -W -m 16 -f "$format" -O raw "$work/$image" "$out/out.raw"; }

echo "$runs pairs each [$(bench_load)]"
for pair in "vpc 81 img.vhd" "vmdk 91 img.vmdk"; do
    read -r format type image <<<"$pair"
    [[ " $formats " == *" $format "* ]] || continue
    bench_input="4 GiB $format image, every block allocated, read from the page cache"
    bench_warmup ours peer
    bench_pairs "read 4 GiB $format to raw (ours, qemu-img convert)" "$runs" ours peer
    awk -v o="$(bench_median "${bench_ours[@]}")" -v p="$(bench_median "${bench_peer[@]}")" -v f="$format" 'BEGIN {
        printf "read 4 GiB %s to raw: ours %.0f MiB/s, qemu-img convert %.0f MiB/s (medians)\n", f, 4096 / o, 4096 / p }'
    bench_summary "$format against qemu-img convert" throughput ">=1"
done
