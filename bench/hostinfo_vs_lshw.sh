#!/usr/bin/env bash
# The whole host inventory (hostinfo-dump --mask all) against lshw -xml -quiet on this machine,
# run alternately RUNS times (default 5); prints both best times, the ratio ours/lshw of the times
# pair by pair (median and range, with the load; goal: at most 0.5 of lshw's time). A second
# figure runs the inventory over a fixture root whose /dev/disk/by-id holds eight loop-device
# disks with partition tables, against the same lshw best. Every run of ours must give a
# well-formed document (xmllint --noout) with every section and list; the benchmark stops when
# one does not. Goals: at most half of lshw's time, under 1 s.
# Needs root (lshw, loop devices). Build without sanitizers, e.g.
#   scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release && bench/hostinfo_vs_lshw.sh build-bench
# usage: bench/hostinfo_vs_lshw.sh BUILD_DIR [RUNS]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
runs=${2:-5}
dump=$build/hostinfo/tests/hostinfo-dump
[ -x "$dump" ] || { echo "no $dump" >&2; exit 1; }
work=$(mktemp -d)
loops=()
cleanup() {
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

sections=(Cpu OsVersion MemorySettings NetworkSettings HardDisks OpticalDisks FloppyDisks SerialPorts ParallelPorts
          UsbDevices GenericPciDevices GenericScsiDevices SoundOutputDevices SoundMixerDevices NetworkAdapters)

# Seconds one command takes; its output goes to $work/out. The clock is the shell's own: a process
# to read it would add the same few milliseconds to both sides of a ratio.
timed() {
    local start end
    start=$EPOCHREALTIME
    "$@" >"$work/out" 2>/dev/null
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

checked() {
    xmllint --noout "$work/out" || { echo "run $1: not well-formed" >&2; exit 1; }
    for s in "${sections[@]}"; do
        grep -q "<$s[ >/]" "$work/out" || { echo "run $1: no $s" >&2; exit 1; }
    done
}

best() { sort -n | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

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

ours=() peer=() disks=()
for run in $(seq "$runs"); do
    ours+=("$(timed "$dump" --mask all)")
    checked "$run"
    peer+=("$(timed lshw -xml -quiet)")
    disks+=("$(timed "$dump" --root "$root" --mask all)")
    checked "$run (eight disks)"
    [ "$(grep -c '<HardDisk[ >]' "$work/out")" -eq 8 ] || { echo "run $run: not eight disks" >&2; exit 1; }
    [ "$(grep -c '<Partition[ >]' "$work/out")" -eq 44 ] || { echo "run $run: not 44 partitions" >&2; exit 1; }
done

o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${peer[@]}" | best)
d=$(printf '%s\n' "${disks[@]}" | best)
echo "whole inventory, best of $runs: hostinfo-dump ${o}s, lshw -xml ${p}s, ratio $(ratio "$o" "$p")"
echo "with eight loop-device disks under a fixture root: hostinfo-dump ${d}s, ratio to lshw $(ratio "$d" "$p")"
bench_ratios "inventory time" "<=0.5" $(for i in "${!ours[@]}"; do ratio "${ours[$i]}" "${peer[$i]}"; echo; done)
