#!/usr/bin/env bash
# The whole host inventory (hostinfo-dump --mask all) against lshw -xml -quiet on this machine,
# RUNS (default 5) pairs, the side that goes first alternating; prints every pair, both median
# times and the time ratio ours/lshw as a median with its range, with the load (goal: at most 0.5
# of lshw's time). A second figure runs the inventory over a fixture root whose /dev/disk/by-id
# holds eight loop-device disks with partition tables, RUNS times. Every run of ours must give a
# well-formed document (xmllint --noout) with every section and list (and the eight disks with
# their 44 partitions over the fixture), every run of lshw a well-formed document with this
# computer's node; the benchmark stops when one does not. Goals: at most half of lshw's time,
# under 1 s.
# Needs root (lshw, loop devices). Build without sanitizers, e.g.
#   scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release && bench/hostinfo_vs_lshw.sh build-bench
# usage: bench/hostinfo_vs_lshw.sh BUILD_DIR [RUNS]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
runs=${2:-5}
dump=$(bench_tool "$build" hostinfo/tests/hostinfo-dump hostinfo-dump)
work=$(mktemp -d)
loops=()
cleanup() {
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

sections=(Cpu OsVersion MemorySettings NetworkSettings HardDisks OpticalDisks FloppyDisks SerialPorts ParallelPorts
          UsbDevices GenericPciDevices GenericScsiDevices SoundOutputDevices SoundMixerDevices NetworkAdapters)

checked() {
    xmllint --noout "$work/out" || { echo "run $1: not well-formed" >&2; exit 1; }
    for s in "${sections[@]}"; do
        grep -q "<$s[ >/]" "$work/out" || { echo "run $1: no $s" >&2; exit 1; }
    done
}

# Eight disks: four with a dos table of three partitions, four with a GPT of eight.
root=$work/root
mkdir -p "$root/dev/disk/by-id"
for i in 1 2 3 4 5 6 7 8; do
    image=$work/disk$i.img
    truncate -s 64M "$image"
    if [ "$i" -le 4 ]; then
        printf 'label: dos\nsize=16M, type=83\nsize=16M, type=82\n type=83\n' | sfdisk -q "$image"
    else
        args=(-o)
        for p in $(seq 1 8); do args+=(-n "$p:0:+4M"); done
        sgdisk "${args[@]}" "$image" >/dev/null
    fi
    loop=$(losetup --find --show --read-only "$image")
    loops+=("$loop")
    ln -s "$loop" "$root/dev/disk/by-id/ata-BENCH_DISK_$i"
done

ours() { bench_timed "$dump" --mask all >"$work/out" 2>/dev/null; checked ours; }
peer() {
    bench_timed lshw -xml -quiet >"$work/out" 2>/dev/null
    xmllint --noout "$work/out" && grep -q '<node id="[^"]*"[^>]* class="system"' "$work/out" ||
        { echo "lshw gave no document of this computer" >&2; exit 1; }
}
echo "$runs pairs [$(bench_load)]"
bench_pairs "whole inventory (ours, lshw -xml)" "$runs" ours peer
bench_input="this computer's whole inventory"
bench_summary "whole inventory against lshw -xml" time "<=0.5"
disks=()
for run in $(seq "$runs"); do
    bench_timed "$dump" --root "$root" --mask all >"$work/out" 2>/dev/null
    checked "$run (eight disks)"
    [ "$(grep -c '<HardDisk[ >]' "$work/out")" -eq 8 ] || { echo "run $run: not eight disks" >&2; exit 1; }
    [ "$(grep -c '<Partition[ >]' "$work/out")" -eq 44 ] || { echo "run $run: not 44 partitions" >&2; exit 1; }
    disks+=("$bench_s")
done
awk -v d="$(bench_median "${disks[@]}")" -v o="$(bench_median "${bench_ours[@]}")" 'BEGIN {
    printf "with eight loop-device disks under a fixture root: %.3f s (median); under 1 s: %s\n", d, (d < 1 && o < 1 ? "met" : "missed") }'
