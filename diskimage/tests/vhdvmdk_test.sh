#!/usr/bin/env bash
# Dynamic VHD and sparse VMDK images through the image tool against qemu-img and qemu-io (always
# with an explicit -f vpc, -f vmdk or -f raw). Every write goes both to the image and, with dd, to
# a raw shadow; qemu's raw conversion of the image and our own reads must equal the shadow.
# usage: vhdvmdk_test.sh CASE TOOL
set -euo pipefail
case_name=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dimg() { "$tool" --log "$work" "$@"; }
fail() { echo "FAIL: $*" >&2; [ -f "$work/dimgtool.log" ] && tail -n 40 "$work/dimgtool.log" >&2; exit 1; }
virtual_size() { qemu-img info -f "$1" --output=json "$2" | sed -n 's/.*"virtual-size": *\([0-9]*\).*/\1/p' | head -n 1; }
must_fail() {
    local code=$1; shift
    local out
    if out=$("$@" 2>&1); then fail "succeeded: $*"; fi
    grep -q "error $code" <<<"$out" || fail "expected $code from $*, got: $out"
}

# shadow_write FORMAT TYPE IMAGE SHADOW SECTOR SECTORS: random data at SECTOR, into both.
n=0
shadow_write() {
    local type=$2 image=$3 shadow=$4 sector=$5 sectors=$6
    n=$((n + 1))
    head -c $((sectors * 512)) /dev/urandom >"$work/w$n.bin"
    dimg --type "$type" write "$image" "$sector" "$work/w$n.bin" || fail "write $sectors at $sector"
    dd if="$work/w$n.bin" of="$shadow" bs=512 seek="$sector" conv=notrunc status=none
}

# The image equals its shadow as qemu converts it and, range by range, as we read it.
check_against_shadow() {
    local format=$1 type=$2 image=$3 shadow=$4; shift 4
    qemu-img convert -f "$format" -O raw "$image" "$work/converted.raw"
    qemu-img compare -q -f raw -F raw "$work/converted.raw" "$shadow" || fail "$format: qemu's view differs from the shadow"
    rm -f "$work/converted.raw"
    local range sector sectors
    for range in "$@"; do
        sector=${range%:*}
        sectors=${range#*:}
        dimg --type "$type" read "$image" "$sector" "$sectors" "$work/back.bin" || fail "read $range"
        dd if="$shadow" of="$work/want.bin" bs=512 skip="$sector" count="$sectors" status=none
        cmp -s "$work/back.bin" "$work/want.bin" || fail "$format: our read of $range differs from the shadow"
    done
}

# peer_image FORMAT TYPE SIZE OPTIONS BLOCK_SECTORS: qemu makes and pre-writes the image, we write
# inside its blocks, into new blocks, across block ends and at the very end.
peer_image() {
    local format=$1 type=$2 size=$3 options=$4 block=$5
    local image="$work/peer.$format"
    rm -f "$image" "$work/shadow.raw"
    qemu-img create -q -f "$format" ${options:+-o "$options"} "$image" "$size"
    qemu-io -f "$format" -c "write -P 0x5a 0 64k" -c "write -P 0xa5 $((block * 512 * 3 + 4096)) 8k" "$image" >/dev/null
    qemu-img convert -f "$format" -O raw "$image" "$work/shadow.raw"
    local bytes
    bytes=$(virtual_size "$format" "$image")
    [[ $bytes =~ ^[0-9]+$ ]] || fail "$format $size: qemu-img reports no size"
    dimg --type "$type" info "$image" | grep -qx "size_bytes=$bytes" || fail "$format $size $options: size differs from qemu's $bytes"
    local last=$((bytes / 512))
    shadow_write "$format" "$type" "$image" "$work/shadow.raw" 100 8                         # inside qemu's first block
    shadow_write "$format" "$type" "$image" "$work/shadow.raw" $((block * 3 + 1)) 16          # around qemu's bytes
    shadow_write "$format" "$type" "$image" "$work/shadow.raw" $((block * 5 - 3)) $((block + 6))  # two new blocks
    shadow_write "$format" "$type" "$image" "$work/shadow.raw" $((last - 2)) 2                # the last sectors
    if [ "$format" = vmdk ]; then
        qemu-img check -q -f vmdk "$image" || fail "qemu-img check after our writes"
    fi
    check_against_shadow "$format" "$type" "$image" "$work/shadow.raw" \
        0:$((block * 7)) $((last - block)):$block
    # qemu reads and writes the blocks we added, and we read what it wrote there.
    qemu-io -f "$format" -c "write -P 0x33 $(((block * 5) * 512)) 4k" "$image" >/dev/null
    head -c 4096 /dev/zero | tr '\0' '\063' | dd of="$work/shadow.raw" bs=512 seek=$((block * 5)) conv=notrunc status=none
    check_against_shadow "$format" "$type" "$image" "$work/shadow.raw" $((block * 5)):$block
    if [ "$bytes" -le $((512 << 20)) ]; then
        # The whole disk in many chunks at once; chunks of blocks the image lacks stay holes.
        check_against_shadow "$format" "$type" "$image" "$work/shadow.raw" 0:$last
        local used=$(($(stat -c '%b * %B' "$work/back.bin")))
        [ "$used" -le $((bytes / 4)) ] || fail "$format $size: $used bytes written for a disk mostly without blocks"
    fi
}

case $case_name in
vhd-peer)
    # BAT sizes a multiple of 128 entries (256M, 4G) and not (300M), with and without exact sizes.
    for size in 256M 300M 4G; do
        for options in subformat=dynamic subformat=dynamic,force_size=on; do
            peer_image vpc 81 "$size" "$options" 4096
        done
    done
    ;;
vmdk-peer)
    for size in 1G 4G; do
        peer_image vmdk 91 "$size" "" 128
    done
    ;;
vmdk-ours)
    dimg --type 91 --block 128 create "$work/ours.vmdk" 2000000
    info=$(qemu-img info -f vmdk "$work/ours.vmdk")
    grep -q "virtual size: .*(1024000000 bytes)" <<<"$info" || fail "qemu sees another size: $info"
    grep -q "create type: monolithicSparse" <<<"$info" || fail "qemu sees another type: $info"
    qemu-img check -q -f vmdk "$work/ours.vmdk" || fail "qemu-img check of a new image"
    truncate -s 1024000000 "$work/shadow.raw"
    shadow_write vmdk 91 "$work/ours.vmdk" "$work/shadow.raw" 0 1
    shadow_write vmdk 91 "$work/ours.vmdk" "$work/shadow.raw" 1000 300
    shadow_write vmdk 91 "$work/ours.vmdk" "$work/shadow.raw" 1999990 10
    qemu-img check -q -f vmdk "$work/ours.vmdk" || fail "qemu-img check after our writes"
    check_against_shadow vmdk 91 "$work/ours.vmdk" "$work/shadow.raw" 0:2048 1999872:128
    # The peer writes into our image, into our grains and new ones; we read it.
    qemu-io -f vmdk -c "write -P 0x77 $((1000 * 512)) 64k" -c "write -P 0x78 $((500000 * 512)) 4k" \
        "$work/ours.vmdk" >/dev/null
    head -c 65536 /dev/zero | tr '\0' '\167' | dd of="$work/shadow.raw" bs=512 seek=1000 conv=notrunc status=none
    head -c 4096 /dev/zero | tr '\0' '\170' | dd of="$work/shadow.raw" bs=512 seek=500000 conv=notrunc status=none
    check_against_shadow vmdk 91 "$work/ours.vmdk" "$work/shadow.raw" 896:512 499968:256
    # The tool's info names the type by the descriptor.
    dimg --type 91 info "$work/ours.vmdk" | grep -qx 'type=91' || fail "type"
    ;;
vmdk-refused)
    qemu-img create -q -f vmdk -o subformat=streamOptimized "$work/stream.vmdk" 64M
    qemu-img create -q -f vmdk -o zeroed_grain=on "$work/zeroed.vmdk" 64M
    for image in stream zeroed; do
        must_fail 0x80021033 dimg --type 91 info "$work/$image.vmdk"
    done
    grep -q "Error: VMDK image .*stream.vmdk has invalid format" "$work/dimgtool.log" || fail "message"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS: $case_name"
