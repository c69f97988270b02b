#!/usr/bin/env bash
# Lists the partition map of a dos disk with a long chain of logical partitions and of a GPT
# disk with 128 entries, through the image library (zlv-dimgtool partitions) and through
# sfdisk -d / sgdisk -p; prints the median of 5 runs of 50 listings each and the ratio ours/peer.
# Each listing is a new process: the tool's start-up alone (opening an image and nothing more)
# is printed as well, since it dominates both sides.
# usage: bench/partitions.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
tool=$build/diskimage/tests/zlv-dimgtool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 50 logical partitions of 1 MiB each behind one extended partition.
truncate -s 256M "$work/dos.img"
{
    echo "label: dos"
    echo "start=2048, size=$((200 * 2048)), type=5"
    for _ in $(seq 50); do echo "size=2048, type=83"; done
} | sfdisk -q "$work/dos.img"

truncate -s 128M "$work/gpt.img"
args=(-o)
for i in $(seq 1 128); do args+=(-n "$i:0:+256K"); done
sgdisk "${args[@]}" "$work/gpt.img" >/dev/null

median() { sort -n | sed -n 3p; }
loop50() { for _ in $(seq 50); do "$@" >/dev/null 2>&1 || true; done; }
run5() { for _ in 1 2 3 4 5; do /usr/bin/time -f %e bash -c "$(declare -f loop50); loop50 $*" 2>&1 >/dev/null | tail -1; done | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

ours=$(run5 "$tool" --log "$work" partitions "$work/dos.img")
peer=$(run5 sfdisk -d "$work/dos.img")
echo "dos, 50 logical partitions, 50 listings: ours ${ours}s, sfdisk -d ${peer}s, ratio $(ratio "$ours" "$peer")"

ours=$(run5 "$tool" --log "$work" partitions "$work/gpt.img")
peer=$(run5 sgdisk -p "$work/gpt.img")
echo "gpt, 128 entries, 50 listings: ours ${ours}s, sgdisk -p ${peer}s, ratio $(ratio "$ours" "$peer")"

ours=$(run5 "$tool" --log "$work" info "$work/gpt.img")
echo "start-up and open only, 50 runs: ours ${ours}s"
