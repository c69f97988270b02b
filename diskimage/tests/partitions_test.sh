#!/usr/bin/env bash
# Partition maps read by the image tool against the tools that wrote them: sfdisk (dos labels
# with extended and logical partitions), sgdisk (GPT, hybrid MBR), and a read-only loop device
# checked against blockdev.
# usage: partitions_test.sh CASE TOOL
set -euo pipefail
case_name=$1
tool=$2
work=$(mktemp -d)
loop=
cleanup() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

dimg() { "$tool" --log "$work" "$@"; }
fail() { echo "FAIL: $*" >&2; [ -f "$work/dimgtool.log" ] && cat "$work/dimgtool.log" >&2; exit 1; }
hex_key() { printf '0x%08x' "$1"; }
# The tool's line for a key: key parent start end type bootable table entry type-uuid id name.
line_of() { grep "^$(hex_key "$2") " <<<"$1" || fail "no record $(hex_key "$2") in: $1"; }
field() { awk -v n="$2" '{print $n}' <<<"$1"; }

# Every partition sfdisk lists appears with our key, range, type and boot flag.
check_against_sfdisk() {
    local image=$1 listing=$2 extended=0 primaries=0 logicals=0
    while read -r name _ start size type rest; do
        local number=${name##*[!0-9]}
        start=${start#start=}; start=${start%,}
        size=${size#size=}; size=${size%,}
        type=${type#type=}; type=${type%,}
        local key end bootable=0
        case $type in
        5|f|85) key=$((0x10000000 + extended)); end=$((start + size)); extended=$((extended + 1)) ;;
        *) key=$number; end=$((start + size - 1))
           if [ "$number" -ge 5 ]; then logicals=$((logicals + 1)); else primaries=$((primaries + 1)); fi ;;
        esac
        [[ $rest == *bootable* ]] && bootable=1
        local ours; ours=$(line_of "$listing" "$key")
        [ "$(field "$ours" 3) $(field "$ours" 4)" = "$start $end" ] || fail "range of $name: $ours"
        [ "$(field "$ours" 5)" = "$(printf '0x%02x' "0x$type")" ] || fail "type of $name: $ours"
        [ "$(field "$ours" 6)" = "$bootable" ] || fail "boot flag of $name: $ours"
    done < <(sfdisk -d "$image" | grep ' : start=' | sed 's/= */=/g')
    # Besides those: one link record per logical partition after the first.
    local records; records=$(grep -c '^0x' <<<"$listing")
    [ "$records" = $((primaries + logicals + extended + (logicals > 1 ? logicals - 1 : 0))) ] ||
        fail "record count $records: $listing"
}

# Every GPT partition sgdisk lists appears under 0x80000000 + its number with GUIDs, range and name.
check_against_sgdisk() {
    local image=$1 listing=$2 number
    for number in $(sgdisk -p "$image" | awk '/^ +[0-9]+ /{print $1}'); do
        local info ours
        info=$(sgdisk -i "$number" "$image")
        ours=$(line_of "$listing" $((0x80000000 + number)))
        local type_guid unique first last name
        type_guid=$(sed -n 's/^Partition GUID code: \([^ ]*\).*/\1/p' <<<"$info")
        unique=$(sed -n 's/^Partition unique GUID: \(.*\)/\1/p' <<<"$info")
        first=$(sed -n 's/^First sector: \([0-9]*\).*/\1/p' <<<"$info")
        last=$(sed -n 's/^Last sector: \([0-9]*\).*/\1/p' <<<"$info")
        name=$(sed -n "s/^Partition name: '\(.*\)'$/\1/p" <<<"$info")
        [ "$(field "$ours" 3) $(field "$ours" 4)" = "$first $last" ] || fail "range of $number: $ours"
        [ "$(field "$ours" 9)" = "${type_guid,,}" ] || fail "type GUID of $number: $ours"
        [ "$(field "$ours" 10)" = "${unique,,}" ] || fail "unique GUID of $number: $ours"
        [ "$(cut -d' ' -f11- <<<"$ours")" = "$name" ] || fail "name of $number: $ours"
        [ "$(field "$ours" 2) $(field "$ours" 8)" = "0x80000000 $((number - 1))" ] || fail "origin of $number: $ours"
    done
}

make_dos() {
    truncate -s 64M "$1"
    sfdisk -q "$1" <<'TABLE'
label: dos
start=2048, size=20480, type=83, bootable
start=22528, size=81920, type=5
start=104448, size=8192, type=c
start=24576, size=8192, type=83
start=34816, size=4096, type=82
start=40960, size=10240, type=7
TABLE
}

make_gpt() {
    truncate -s 64M "$1"
    sgdisk -o -n 1:2048:+10M -t 1:8300 -c 1:"root fs" -n 2:0:+5M -t 2:ef00 -c 2:EFI \
        -n 3:0:+1M -n 4:0:0 "$1" >/dev/null
}

case $case_name in
dos)
    make_dos "$work/d.img"
    out=$(dimg partitions "$work/d.img")
    check_against_sfdisk "$work/d.img" "$out"
    grep -qx 'result=0x00000000' <<<"$out" || fail "result: $out"
    # Logical partitions name the extended record that led to their EBR.
    [ "$(field "$(line_of "$out" 5)" 2)" = 0x10000000 ] || fail "parent of 5: $out"
    [ "$(field "$(line_of "$out" 6)" 2)" = 0x10000001 ] || fail "parent of 6: $out"
    ;;
gpt)
    make_gpt "$work/g.img"
    out=$(dimg partitions "$work/g.img")
    check_against_sgdisk "$work/g.img" "$out"
    [ "$(grep -c '^0x' <<<"$out")" = 4 ] || fail "records: $out"
    grep -qx 'result=0x00000000' <<<"$out" || fail "result: $out"
    ;;
hybrid)
    make_gpt "$work/h.img"
    sgdisk -h 1:2 "$work/h.img" >/dev/null
    out=$(dimg partitions "$work/h.img")
    check_against_sgdisk "$work/h.img" "$out"
    # The MBR repeats partitions 1 and 2 exactly: nothing to merge.
    [ "$(grep -c '^0x' <<<"$out")" = 4 ] || fail "records: $out"
    grep -qx 'result=0x00000000' <<<"$out" || fail "result: $out"
    # An MBR-only partition in the free fourth slot is added under its MBR key.
    python3 - "$work/h.img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(446 + 3 * 16)
    f.write(struct.pack("<B3sB3sII", 0x80, b"\0\0\0", 0x0C, b"\0\0\0", 40960, 2048))
PY
    [ "$(sfdisk -d --label dos "$work/h.img" 2>/dev/null | grep -c ' : start=')" = 4 ] ||
        fail "sfdisk does not see the fourth MBR slot"
    out=$(dimg partitions "$work/h.img")
    check_against_sgdisk "$work/h.img" "$out"
    [ "$(cut -d' ' -f1-8 <<<"$(line_of "$out" 4)")" = "0x00000004 0x88888888 40960 43007 0x0c 1 0 3" ] ||
        fail "MBR-only record: $out"
    [ "$(grep -c '^0x' <<<"$out")" = 5 ] || fail "records: $out"
    grep -qx 'result=0x80021065' <<<"$out" || fail "result: $out"
    ;;
loop)
    make_dos "$work/d.img"
    loop=$(losetup -f --show -r "$work/d.img")
    out=$(dimg --type 4 info "$loop")
    grep -qx "size_bytes=$(blockdev --getsize64 "$loop")" <<<"$out" || fail "size of $loop: $out"
    grep -qx 'type=4' <<<"$out" || fail "type of $loop: $out"
    grep -qx "name=$loop" <<<"$out" || fail "name of $loop: $out"
    out=$(dimg --type 4 partitions "$loop")
    check_against_sfdisk "$loop" "$out"
    [ "$out" = "$(dimg partitions "$work/d.img")" ] || fail "the device and its file differ"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
