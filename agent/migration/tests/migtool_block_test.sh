#!/usr/bin/env bash
# The block-device commands of the migration tool against loop devices on sparse files, checked
# with blockdev, dd and cmp. The case runs in a private mount namespace; afterwards no loop device
# may be left on its disk.
# usage: migtool_block_test.sh CASE TOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"
zlv_require_root
fail() { echo "FAIL: $*" >&2; [ -f "$work/migtool.log" ] && cat "$work/migtool.log" >&2; exit 1; }

. "$here/migtool_lib.sh"
migtool_outer "$@"

zlv_enter_sandbox -- "$@"
work=$2
case_name=$3
tool=$4
mig() { "$tool" --log "$work" "$@"; }

# A 64 MiB disk with random data at a few places, on a loop device of the given sector size.
make_loop() {
    truncate -s 64M "$work/disk.img"
    head -c $((1024 * 1024 + 4096)) /dev/urandom | dd of="$work/disk.img" bs=4096 seek=100 conv=notrunc status=none
    head -c 8192 /dev/urandom | dd of="$work/disk.img" bs=4096 seek=$((16384 - 2)) conv=notrunc status=none
    zlv_loop_device "$work/disk.img" 64M -b "$1"
    loop=$ZLV_LOOP
}
check_params() {
    local ss out
    ss=$(blockdev --getss "$loop")
    [ "$ss" = "$1" ] || fail "blockdev says $ss bytes per sector"
    out=$(mig blk-params "$loop")
    [ "$out" = "sectorSize=$ss sizeInSectors=$(($(blockdev --getsize64 "$loop") / ss))" ] || fail "params: $out"
    [ "$out" = "$2" ] || fail "params: $out"
}
# blk-read equals dd, blk-write shows in the backing file; at the start, inside and at the very end.
check_transfers() {
    local ss=$1 last=$((64 * 1024 * 1024 / $1 - 1)) range
    for range in "0 3" "$((409600 / ss)) $((1048576 / ss + 1))" "$((last - 1)) 2"; do
        set -- $range
        mig blk-read "$loop" "$1" "$2" "$work/ours.bin"
        dd if="$work/disk.img" bs="$ss" skip="$1" count="$2" status=none >"$work/ref.bin"
        [ "$(stat -c %s "$work/ours.bin")" = $(($2 * ss)) ] || fail "blk-read $range: size"
        cmp "$work/ours.bin" "$work/ref.bin" || fail "blk-read $range differs from dd"
    done
    head -c $((300 * 1024 + 3 * ss)) /dev/urandom >"$work/in.bin"
    cp "$work/disk.img" "$work/before.img"
    mig blk-write "$loop" 77 "$work/in.bin"
    cmp "$work/in.bin" <(dd if="$work/disk.img" bs="$ss" skip=77 count=$(($(stat -c %s "$work/in.bin") / ss)) status=none) ||
        fail "blk-write does not show in the backing file"
    dd if="$work/in.bin" of="$work/before.img" bs="$ss" seek=77 conv=notrunc status=none
    cmp "$work/before.img" "$work/disk.img" || fail "blk-write touched other sectors"
    head -c "$ss" /dev/urandom >"$work/one.bin"
    mig blk-write "$loop" "$last" "$work/one.bin"
    cmp "$work/one.bin" <(tail -c "$ss" "$work/disk.img") || fail "last sector"
    if mig blk-read "$loop" "$last" 2 "$work/x.bin" 2>/dev/null; then fail "read past the end"; fi
    grep -q "Failed read block disk (b=$last, s=2, ss=$ss)" "$work/migtool.log" || fail "no read line"
}

case $case_name in
params-512)
    make_loop 512
    check_params 512 "sectorSize=512 sizeInSectors=131072"
    ;;
params-4096)
    make_loop 4096
    check_params 4096 "sectorSize=4096 sizeInSectors=16384"
    ;;
params-file)
    head -c 1000 /dev/urandom >"$work/small.bin"
    [ "$(mig blk-params "$work/small.bin")" = "sectorSize=512 sizeInSectors=1" ] || fail "1000-byte file"
    ;;
transfers-512)
    make_loop 512
    check_transfers 512
    ;;
transfers-4096)
    make_loop 4096
    check_transfers 4096
    ;;
failures)
    if out=$("$tool" blk-params "$work/missing" 2>&1); then fail "missing path opened"; fi
    grep -q "Failed to open block device $work/missing: No such file or directory" <<<"$out" ||
        fail "no open line on stderr: $out"
    make_loop 512
    head -c 1000 /dev/urandom >"$work/odd.bin"
    if mig blk-write "$loop" 0 "$work/odd.bin" 2>/dev/null; then fail "a partial sector was written"; fi
    zlv_loop_device "$work/disk.img" 64M -r
    head -c 512 /dev/urandom >"$work/one.bin"
    if mig blk-write "$ZLV_LOOP" 0 "$work/one.bin" 2>/dev/null; then fail "a read-only device was written"; fi
    # Depending on the kernel the open for writing or the write itself is refused.
    grep -Eq "Failed to open block device $ZLV_LOOP: |Failed write to block disk \(b=0, s=1, ss=512\)" \
        "$work/migtool.log" || fail "no refusal line for $ZLV_LOOP"
    mig blk-read "$ZLV_LOOP" 0 1 "$work/r.bin" || fail "a read-only device does not read"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
