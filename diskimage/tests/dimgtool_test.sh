#!/usr/bin/env bash
# Shell-level cases for the image tool against real peers: qemu-img (always with an explicit
# -f raw), flock(1), strace and a small tmpfs in a private mount namespace.
# usage: dimgtool_test.sh CASE TOOL
set -euo pipefail
. "$(dirname "$0")/../../testsupport/sandbox.sh"
case_name=$1
tool=$2
zlv_temp_dir
work=$ZLV_TMP

dimg() { "$tool" --log "$work" "$@"; }
fail() { echo "FAIL: $*" >&2; [ -f "$work/dimgtool.log" ] && cat "$work/dimgtool.log" >&2; exit 1; }
virtual_size() { qemu-img info -f raw --output=json "$1" | sed -n 's/.*"virtual-size": *\([0-9]*\).*/\1/p'; }
same() { qemu-img compare -q -f raw -F raw "$1" "$2" || fail "qemu-img compare: $1 and $2 differ"; }
# Runs a command that must fail with the given result code.
must_fail() {
    local code=$1; shift
    local out
    if out=$("$@" 2>&1); then fail "succeeded: $*"; fi
    grep -q "error $code" <<<"$out" || fail "expected $code from $*, got: $out"
}

case $case_name in
info)
    dimg create "$work/a.img" 51200
    [ "$(virtual_size "$work/a.img")" = 26214400 ] || fail "qemu-img sees another size"
    [ "$(stat -c %a "$work/a.img")" = 600 ] || fail "new image is not private"
    out=$(dimg info "$work/a.img")
    grep -qx 'size_sectors=51200' <<<"$out" || fail "info: $out"
    grep -qx 'block_size=2048' <<<"$out" || fail "info: $out"
    grep -qx 'type=1' <<<"$out" || fail "info: $out"
    grep -qx 'chs=100/16/32' <<<"$out" || fail "info: $out"
    [ "$(dimg guess "$work/a.img")" = type=1 ] || fail "guess"
    qemu-img create -q -f raw "$work/ref.img" 25M
    same "$work/a.img" "$work/ref.img"
    # A raw image made by the peer opens as ours.
    qemu-img create -q -f raw "$work/peer.img" 40M
    dimg info "$work/peer.img" | grep -qx 'size_bytes=41943040' || fail "peer image"
    must_fail 0x80021013 dimg create "$work/a.img" 51200
    # Types whose driver makes no image say so instead of succeeding without a file.
    for type in 4 5 81; do
        if out=$(dimg --type $type create "$work/none.img" 51200 2>&1); then fail "type $type: create succeeded"; fi
        grep -q "cannot be created" <<<"$out" || fail "type $type: $out"
        [ ! -e "$work/none.img" ] || fail "type $type left a file"
    done
    ;;
compare)
    head -c $((3 * 1024 * 1024 + 512)) /dev/urandom >"$work/data.bin"
    qemu-img create -q -f raw "$work/ref.img" 32M
    dd if="$work/data.bin" of="$work/ref.img" bs=512 seek=10000 conv=notrunc status=none
    dimg create "$work/ours.img" 65536
    dimg write "$work/ours.img" 10000 "$work/data.bin"
    same "$work/ours.img" "$work/ref.img"
    dimg read "$work/ours.img" 10000 6145 "$work/back.bin"
    cmp "$work/back.bin" "$work/data.bin" || fail "read back differs"
    # The comparison does see a one-byte change.
    printf 'x' | dd of="$work/ref.img" bs=1 seek=$((65535 * 512)) conv=notrunc status=none
    if qemu-img compare -q -f raw -F raw "$work/ours.img" "$work/ref.img"; then fail "change not seen"; fi
    must_fail 0x80021011 dimg read "$work/ours.img" 65535 2 "$work/x.bin"
    must_fail 0x80021011 dimg write "$work/ours.img" 65530 "$work/data.bin"
    ;;
convert)
    head -c $((1024 * 1024)) /dev/urandom >"$work/data.bin"
    dimg create "$work/src.img" 60000
    dimg write "$work/src.img" 57952 "$work/data.bin"
    dimg write "$work/src.img" 100 "$work/data.bin"
    dimg --type 1 convert "$work/src.img" "$work/flat.img" 90
    same "$work/src.img" "$work/flat.img"
    dimg filter-clone "$work/src.img" "$work/clone.img"
    same "$work/src.img" "$work/clone.img"
    qemu-img convert -f raw -O raw "$work/src.img" "$work/peer.img"
    dimg --type 1 convert "$work/peer.img" "$work/back.img" 1
    same "$work/peer.img" "$work/back.img"
    must_fail 0x80021013 dimg filter-clone "$work/src.img" "$work/clone.img"
    ;;
resize)
    head -c $((1024 * 1024)) /dev/urandom >"$work/data.bin"
    dimg create "$work/a.img" 51200
    dimg write "$work/a.img" 49152 "$work/data.bin"
    cp "$work/a.img" "$work/ref.img"
    dimg --progress resize "$work/a.img" 56320 >"$work/progress.txt"
    [ "$(virtual_size "$work/a.img")" = $((56320 * 512)) ] || fail "grown size"
    grep -q '^progress ' "$work/progress.txt" || fail "no progress reported"
    qemu-img resize -q -f raw "$work/ref.img" $((56320 * 512))
    same "$work/a.img" "$work/ref.img"
    dimg resize "$work/a.img" 51200
    qemu-img resize -q -f raw --shrink "$work/ref.img" $((51200 * 512))
    same "$work/a.img" "$work/ref.img"
    must_fail 0x80021011 dimg resize "$work/a.img" 51199
    must_fail 0x80021011 dimg resize "$work/a.img" 51200
    [ "$(virtual_size "$work/a.img")" = 26214400 ] || fail "failed shrink changed the size"
    ;;
expanding)
    # The peer only ever sees raw files: the expanding image is read back through the tool.
    head -c $((3 * 1024 * 1024 + 512)) /dev/urandom >"$work/data.bin"
    qemu-img create -q -f raw "$work/ref.img" 64M
    dd if="$work/data.bin" of="$work/ref.img" bs=512 seek=127 conv=notrunc status=none
    dd if="$work/data.bin" of="$work/ref.img" bs=512 seek=100000 conv=notrunc status=none
    dimg --type 2 --block 128 create "$work/exp.img" 131072
    dimg write "$work/exp.img" 127 "$work/data.bin"
    dimg write "$work/exp.img" 100000 "$work/data.bin"
    [ "$(dimg guess "$work/exp.img")" = type=2 ] || fail "guess"
    dimg info "$work/exp.img" | grep -qx 'block_size=128' || fail "info"
    dimg convert "$work/exp.img" "$work/back.img" 1
    same "$work/back.img" "$work/ref.img"
    # Growing to 1 GiB moves the first block out of the table's way.
    dimg resize "$work/exp.img" 2097152
    qemu-img resize -q -f raw "$work/ref.img" 1G
    rm "$work/back.img"
    dimg convert "$work/exp.img" "$work/back.img" 1
    same "$work/back.img" "$work/ref.img"
    dimg resize "$work/exp.img" 65536
    qemu-img resize -q -f raw --shrink "$work/ref.img" 32M
    rm "$work/back.img"
    dimg convert "$work/exp.img" "$work/back.img" 1
    same "$work/back.img" "$work/ref.img"
    [ "$(dimg check "$work/exp.img")" = "counters=0 0 0 0" ] || fail "check"
    ;;
locked)
    dimg create "$work/a.img" 51200
    head -c 512 /dev/urandom >"$work/sector.bin"
    # Another process holds the image: writers are refused with the sharing code.
    must_fail 0x80021037 flock -x "$work/a.img" "$tool" --log "$work" write "$work/a.img" 0 "$work/sector.bin"
    flock -s "$work/a.img" "$tool" --log "$work" info "$work/a.img" >/dev/null || fail "shared open refused"
    grep -q 'OpenFile(.*a.img) failed!: 11' "$work/dimgtool.log" || fail "no lock log line"
    ;;
diskfull)
    mkdir "$work/small"
    zlv_require_root
    zlv_sandbox -- bash -euc '
        mount -t tmpfs -o size=8m tmpfs "$1/small"
        tool=$2
        if out=$("$tool" --log "$1" create "$1/small/big.img" 51200 2>&1); then exit 10; fi
        grep -q "error 0x80021022" <<<"$out" || exit 11
        "$tool" --log "$1" --type 90 create "$1/small/grow.img" 4096
        if out=$("$tool" --log "$1" --type 90 resize "$1/small/grow.img" 51200 2>&1); then exit 12; fi
        grep -q "error 0x80021022" <<<"$out" || exit 13
        [ "$(stat -c %s "$1/small/grow.img")" = 2097152 ] || exit 14
    ' _ "$work" "$tool" || fail "disk-full sequence ended with $?"
    grep -q 'creation canceled. No space left.' "$work/dimgtool.log" || fail "no creation-canceled line"
    grep -q 'Disk is full at plain disk allocation!' "$work/dimgtool.log" || fail "no disk-full line"
    ! mountpoint -q "$work/small" || fail "tmpfs leaked out of the namespace"
    ;;
repair)
    # Crafted corruptions of an expanding image: the tool repairs and compacts it, the peer only
    # ever compares raw files read back through the tool. 64 blocks of 1024 sectors (the plain copies need 25 MiB).
    u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
    put_u32() {
        printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
            dd of="$1" bs=1 seek="$2" conv=notrunc status=none
    }
    zero_ref() { dd if=/dev/zero of="$work/ref.img" bs=512 seek=$(($1 * 1024)) count=1024 conv=notrunc status=none; }
    raw_same() { rm -f "$work/back.img"; dimg convert "$1" "$work/back.img" 1; same "$work/back.img" "$work/ref.img"; }
    blocks_size() { [ "$(stat -c %s "$1")" = $((($2 + 1) * 524288)) ] || fail "$1 is not $2 blocks long"; }
    qemu-img create -q -f raw "$work/ref.img" 32M
    dimg --type 2 --block 1024 create "$work/exp.img" 65536
    for b in 0 16 33 40; do
        head -c 524288 /dev/urandom >"$work/data.bin"
        dimg write "$work/exp.img" $((b * 1024)) "$work/data.bin"
        dd if="$work/data.bin" of="$work/ref.img" bs=512 seek=$((b * 1024)) conv=notrunc status=none
    done
    # Element 16 names block 0's place instead of its own, element 33 loses its block: the copy
    # for element 16 takes the first hole, block 40 moves into the second, the file loses one.
    put_u32 "$work/exp.img" $((64 + 4 * 16)) "$(u32 "$work/exp.img" 64)"
    put_u32 "$work/exp.img" $((64 + 4 * 33)) 0
    dd if="$work/ref.img" of="$work/ref.img" bs=512 skip=0 seek=$((16 * 1024)) count=1024 conv=notrunc status=none
    zero_ref 33
    must_fail 0x80022000 dimg check "$work/exp.img" 1
    [ "$(dimg check "$work/exp.img" 2)" = "counters=1 0 1 0" ] || fail "repair counters"
    [ "$(dimg check "$work/exp.img" 1)" = "counters=0 0 0 0" ] || fail "re-check"
    blocks_size "$work/exp.img" 3
    raw_same "$work/exp.img"
    # A hole: the filtered clone holds only the used blocks, and so does the compacted image.
    put_u32 "$work/exp.img" $((64 + 4 * 16)) 0
    zero_ref 16
    dimg filter-clone "$work/exp.img" "$work/clone.img"
    blocks_size "$work/clone.img" 2
    raw_same "$work/clone.img"
    dimg compact "$work/exp.img"
    blocks_size "$work/exp.img" 2
    raw_same "$work/exp.img"
    # A file that ends inside its last block: that block is out of the image.
    truncate -s -1024 "$work/exp.img"
    must_fail 0x80022000 dimg check "$work/exp.img" 1
    [ "$(dimg check "$work/exp.img" 1 2>/dev/null)" = "counters=0 0 0 1" ] || fail "cut block not counted"
    ;;
closeorder)
    # Close syncs the data before the header write that clears the in-use mark: among the writes
    # and syncs on the image, the last header write comes right after a sync.
    strace -qq -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace here"; exit "$ZLV_SKIP"; }
    head -c 65536 /dev/urandom >"$work/data.bin"
    dimg --type 2 --block 128 create "$work/exp.img" 65536
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$work/trace.txt" -e trace=openat,pwrite64,fdatasync,fsync \
        "$tool" --log "$work" --close-only write "$work/exp.img" 300 "$work/data.bin" || fail "traced write"
    python3 - "$work/trace.txt" <<'PY' || fail "calls on the image: $(cat "$work/trace.txt")"
import re, sys
fds, calls = set(), []
for line in open(sys.argv[1]):
    m = re.match(r'(?:\d+\s+)?(\w+)\((\d+)?(.*)\)\s+=\s+(-?\d+)', line)
    if not m:
        continue
    name, fd, rest, ret = m.groups()
    if name == "openat":
        if "exp.img" in rest:
            fds.add(ret)
    elif fd in fds:
        calls.append((name, rest.rsplit(",", 1)[-1].strip() if name == "pwrite64" else ""))
headers = [i for i, c in enumerate(calls) if c == ("pwrite64", "0")]
data = [i for i, c in enumerate(calls) if c[0] == "pwrite64" and c[1] != "0"]
assert headers and data and headers[-1] > data[-1], calls
assert calls[headers[-1] - 1][0] in ("fdatasync", "fsync"), calls
PY
    [ "$(od -An -tu4 -j 44 -N4 "$work/exp.img" | tr -d ' ')" = 0 ] || fail "in-use mark left set"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok $case_name"
