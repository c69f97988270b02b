#!/usr/bin/env bash
# Sequential (1 GiB) and random (RANDOM_OPS) 4 KiB writes and reads into a 4 GiB expanding image
# through the disk image library, against the same pattern into a raw file with dd; ROUNDS (default
# 3) pairs of each, the side that goes first alternating. Sequential: one dd run over the whole
# range. Random: one dd run per 4 KiB piece, the only way dd follows a pattern, so that ratio also
# carries dd's process start per piece. Every write is checked afterwards (our image read back
# through the library, the raw file's pieces compared); our reads check every piece they read, dd's
# must report every byte. Reads start from the disk: only the benchmark's own files' cached pages are
# dropped, never the page cache of the whole machine. Prints every pair and the time ratio ours/dd
# as a median with its range, with the load (no goal).
# usage: bench/expanding_io.sh BUILD_DIR [SCRATCH_DIR] [RANDOM_OPS] [ROUNDS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
prog=$(bench_tool "$build" bench/expanding_io expanding_io)
work=$(mktemp -d "${2:-/tmp}/expbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ops=${3:-2000}
rounds=${4:-3}
sectors=$((4 * 1024 * 1024 * 2))        # 4 GiB
seq_count=$((256 * 1024))                # 1 GiB of 4 KiB pieces

seq 0 8 $(((seq_count - 1) * 8)) >"$work/seq.txt"
awk -v n="$ops" -v max=$((sectors / 8)) 'BEGIN { srand(17); for (i = 0; i < n; i++) print int(rand() * max) * 8 }' \
    >"$work/rand.txt"
# What both write: 0x5a bytes ("Z"), as the library's side does.
head -c 4096 /dev/zero | tr '\0' 'Z' >"$work/piece.bin"
for _ in $(seq 1024); do cat "$work/piece.bin"; done >"$work/mib.bin"
for _ in $(seq 1024); do cat "$work/mib.bin"; done >"$work/seq.bin"
dd_pattern() {   # dd_pattern write|read PATTERN: one dd per piece
    local mode=$1 list=$2 s
    while read -r s; do
        if [ "$mode" = write ]; then
            dd if="$work/piece.bin" of="$work/raw.img" bs=4096 seek=$((s / 8)) count=1 conv=notrunc status=none
        else
            dd if="$work/raw.img" of=/dev/null bs=4096 skip=$((s / 8)) count=1 status=none
        fi
    done <"$list"
    [ "$mode" = write ] && sync "$work/raw.img"
    return 0
}
# The raw file holds "Z" at every piece of PATTERN.
check_raw() {
    python3 - "$work/raw.img" "$1" <<'PY' || { echo "dd's raw file misses pieces of $1" >&2; exit 1; }
import sys
want = b"Z" * 4096
with open(sys.argv[1], "rb") as raw:
    for line in open(sys.argv[2]):
        raw.seek(int(line) * 512)
        if raw.read(4096) != want:
            sys.exit(1)
PY
}
# Reads start from the disk, not the page cache.
uncache() { local f; for f in "$@"; do [ -f "$f" ] && bench_uncache "$f"; done; return 0; }
bench_input="a 4 GiB expanding image: 1 GiB in sequence, $ops random 4 KiB pieces"
ratios() { bench_summary "$1 against dd" time -; }

echo "$rounds pairs each [$(bench_load)]"
ours() { rm -f "$work"/exp.img*; sync "$work"; bench_timed "$prog" "$work/exp.img" $sectors write "$work/seq.txt"; }
peer() {
    rm -f "$work/raw.img"; truncate -s $((sectors * 512)) "$work/raw.img"; sync "$work" "$work/raw.img"
    bench_timed dd if="$work/seq.bin" of="$work/raw.img" bs=4096 count=$seq_count conv=notrunc,fsync status=none
}
bench_pairs "sequential write 1 GiB in 4 KiB" "$rounds" ours peer
"$prog" "$work/exp.img" $sectors read "$work/seq.txt" || { echo "our image does not read back" >&2; exit 1; }
cmp -s -n $((seq_count * 4096)) "$work/raw.img" "$work/seq.bin" || { echo "dd's raw file differs" >&2; exit 1; }
ratios "sequential write"

ours() { uncache "$work"/exp.img*; bench_timed "$prog" "$work/exp.img" $sectors read "$work/seq.txt"; }
peer() {
    uncache "$work/raw.img"
    bench_timed dd if="$work/raw.img" of=/dev/null bs=4096 count=$seq_count 2>"$work/dd.err"
    grep -q "^$((seq_count * 4096)) bytes" "$work/dd.err" || { echo "dd read: $(cat "$work/dd.err")" >&2; exit 1; }
}
bench_pairs "sequential read 1 GiB in 4 KiB" "$rounds" ours peer
ratios "sequential read"

ours() { rm -f "$work"/exp.img*; sync "$work"; bench_timed "$prog" "$work/exp.img" $sectors write "$work/rand.txt"; }
peer() { rm -f "$work/raw.img"; truncate -s $((sectors * 512)) "$work/raw.img"; sync "$work" "$work/raw.img"; bench_timed dd_pattern write "$work/rand.txt"; }
bench_pairs "random write $ops x 4 KiB" "$rounds" ours peer
"$prog" "$work/exp.img" $sectors read "$work/rand.txt" || { echo "our image does not read back" >&2; exit 1; }
check_raw "$work/rand.txt"
ratios "random write"

ours() { uncache "$work"/exp.img*; bench_timed "$prog" "$work/exp.img" $sectors read "$work/rand.txt"; }
peer() {
    uncache "$work/raw.img"
    bench_timed dd_pattern read "$work/rand.txt" 2>"$work/dd.err"
    [ ! -s "$work/dd.err" ] || { echo "dd read: $(cat "$work/dd.err")" >&2; exit 1; }
}
bench_pairs "random read $ops x 4 KiB" "$rounds" ours peer
ratios "random read"
