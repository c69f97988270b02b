#!/usr/bin/env bash
# Sequential and random 4 KiB writes and reads into a 4 GiB expanding image through the disk
# image library, against the same pattern into a raw file with dd; prints seconds and the ratio.
# Sequential: one dd run over the whole range. Random: one dd run per 4 KiB piece, the only way dd
# follows a pattern, so that ratio also carries dd's process start per piece.
# usage: bench/expanding_io.sh BUILD_DIR [SCRATCH_DIR] [RANDOM_OPS]
set -euo pipefail
build=${1:?build directory}
prog=$build/bench/expanding_io
work=$(mktemp -d "${2:-/tmp}/expbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ops=${3:-2000}
sectors=$((4 * 1024 * 1024 * 2))        # 4 GiB
seq_count=$((256 * 1024))                # 1 GiB of 4 KiB pieces

seq 0 8 $(((seq_count - 1) * 8)) >"$work/seq.txt"
awk -v n="$ops" -v max=$((sectors / 8)) 'BEGIN { srand(17); for (i = 0; i < n; i++) print int(rand() * max) * 8 }' \
    >"$work/rand.txt"
head -c 4096 /dev/zero | tr '\0' 'Z' >"$work/piece.bin"
timed() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
fresh_raw() { rm -f "$work/raw.img"; truncate -s $((sectors * 512)) "$work/raw.img"; }
dd_pattern() {   # dd_pattern write|read FILE: one dd per piece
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
export -f dd_pattern
export work
# Reads from the disk, not the page cache: only these files' cached pages are dropped (GNU dd's
# posix_fadvise DONTNEED), never the whole page cache of a shared machine.
uncache() {
    local f
    for f in "$@"; do
        [ -f "$f" ] || continue
        sync "$f"
        dd if="$f" iflag=nocache count=0 status=none
    done
}

rm -f "$work/exp.img"; sync
ours=$(timed "$prog" "$work/exp.img" $sectors write "$work/seq.txt")
fresh_raw; sync
peer=$(timed dd if=/dev/zero of="$work/raw.img" bs=4096 count=$seq_count conv=notrunc,fsync status=none)
echo "sequential write 1 GiB in 4 KiB: ours ${ours}s, dd ${peer}s, ratio $(ratio "$ours" "$peer")"
uncache "$work"/exp.img*
ours=$(timed "$prog" "$work/exp.img" $sectors read "$work/seq.txt")
uncache "$work/raw.img"
peer=$(timed dd if="$work/raw.img" of=/dev/null bs=4096 count=$seq_count status=none)
echo "sequential read 1 GiB in 4 KiB: ours ${ours}s, dd ${peer}s, ratio $(ratio "$ours" "$peer")"

rm -f "$work/exp.img"; sync
ours=$(timed "$prog" "$work/exp.img" $sectors write "$work/rand.txt")
fresh_raw; sync
peer=$(timed bash -c 'dd_pattern write "$work/rand.txt"')
echo "random write $ops x 4 KiB: ours ${ours}s, dd ${peer}s, ratio $(ratio "$ours" "$peer")"
ours=$(timed "$prog" "$work/exp.img" $sectors read "$work/rand.txt")
peer=$(timed bash -c 'dd_pattern read "$work/rand.txt"')
echo "random read $ops x 4 KiB: ours ${ours}s, dd ${peer}s, ratio $(ratio "$ours" "$peer")"
