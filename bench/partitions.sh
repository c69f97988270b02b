#!/usr/bin/env bash
# Lists the partition map of a dos disk with a long chain of logical partitions and of a GPT
# disk with 128 entries, through the image library (zlv-dimgtool partitions) and through
# sfdisk -d / sgdisk -p: ROUNDS (default 5) pairs of 50 listings each, the side that goes first
# alternating; every listing of both must name the partitions the disk holds (their first and last
# sectors). Prints every pair and the time ratio ours/peer as a median with its range, with the
# load (no goal). Each listing is a new process: the tool's start-up alone (opening an image and
# nothing more) is printed as well, since it dominates both sides.
# usage: bench/partitions.sh BUILD_DIR [ROUNDS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
rounds=${2:-5}
tool=$(bench_tool "$build" diskimage/tests/zlv-dimgtool zlv-dimgtool)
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

# "first last" of every partition that holds data (no extended container), sorted, from a listing
# of ours, of sfdisk -d or of sgdisk -p on standard input.
spans() {
    case $1 in
    ours) awk '$1 ~ /^0x/ && $5 != "0x05" && $5 != "0x0f" && $5 != "0x85" { print $3, $4 }' ;;
    sfdisk) sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p' |
        awk '$3 != "5" && $3 != "f" && $3 != "85" { print $1, $1 + $2 - 1 }' ;;
    sgdisk) awk '$1 ~ /^[0-9]+$/ && NF >= 6 { print $2, $3 }' ;;
    esac | sort
}
# LISTER IMAGE KIND: 50 listings, each a new process, their outputs kept one after another; every
# one of them must name the partitions of the reference listing.
loop50() { local i; for i in $(seq 50); do $1 "$2" >>"$3" 2>/dev/null; done; }
listings() {
    local out=$work/out.$3
    : >"$out"
    bench_timed loop50 "$1" "$2" "$out"
    [ "$(spans "$3" <"$out" | uniq -c | awk -v n=50 '$1 != n' | wc -l)" = 0 ] &&
        [ "$(spans "$3" <"$out" | uniq)" = "$want" ] || { echo "$3: a listing misses partitions" >&2; exit 1; }
}
ours_list() { "$tool" --log "$work" partitions "$1"; }

echo "$rounds pairs of 50 listings each [$(bench_load)]"
want=$(sfdisk -d "$work/dos.img" | spans sfdisk)
[ "$(ours_list "$work/dos.img" 2>/dev/null | spans ours)" = "$want" ] || { echo "ours lists other dos partitions than sfdisk" >&2; exit 1; }
ours() { listings ours_list "$work/dos.img" ours; }
peer() { listings "sfdisk -d" "$work/dos.img" sfdisk; }
bench_pairs "dos, $(wc -l <<<"$want") partitions in a chain of logical ones (ours, sfdisk -d)" "$rounds" ours peer
bench_input="a dos disk with 50 logical partitions, 50 listings"
bench_summary "dos against sfdisk -d" time -

want=$(sgdisk -p "$work/gpt.img" | spans sgdisk)
[ "$(ours_list "$work/gpt.img" 2>/dev/null | spans ours)" = "$want" ] || { echo "ours lists other GPT partitions than sgdisk" >&2; exit 1; }
ours() { listings ours_list "$work/gpt.img" ours; }
peer() { listings "sgdisk -p" "$work/gpt.img" sgdisk; }
bench_pairs "gpt, 128 entries (ours, sgdisk -p)" "$rounds" ours peer
bench_input="a GPT disk with 128 entries, 50 listings"
bench_summary "gpt against sgdisk -p" time -

info() { "$tool" --log "$work" info "$1"; }
: >"$work/info.out"
bench_timed loop50 info "$work/gpt.img" "$work/info.out"
echo "start-up and open only, 50 runs: ours $bench_s s"
