#!/usr/bin/env bash
# The disk API commands of the migration tool against loop devices partitioned by sfdisk and
# sgdisk, file systems made by mkfs.ext4 and mkfs.xfs and volumes made by lvm2, checked with
# sfdisk, sgdisk, lvs, dumpe2fs and cmp. Each case runs in a private mount namespace; afterwards
# no loop device may be left on its files.
# usage: migtool_disks_test.sh CASE TOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"
. "$here/migtool_lib.sh"
reference=$here/../../../testsupport/ext_used_reference.py
zlv_require_root
fail() { echo "FAIL: $*" >&2; [ -f "$work/migtool.log" ] && tail -20 "$work/migtool.log" >&2; exit 1; }

if [ "${1:-}" != inner ]; then
    zlv_temp_dir
    work=$ZLV_TMP
    bash "$here/$(basename "$0")" inner "$work" "$@" || exit $?
    for _ in $(seq 100); do
        [ -z "$(losetup -n -O NAME -j "$work/a.img"; losetup -n -O NAME -j "$work/b.img")" ] && exit 0
        sleep 0.1
    done
    fail "a loop device is left on $work"
fi

zlv_enter_sandbox -- "$@"
work=$2
case_name=$3
tool=$4
cd "$work"
mig() { ZLV_KESTRUNE_DISKS=$disks "$tool" --log "$work" "$@"; }
disks=

mkfs_ext4() { mkfs.ext4 -q -F -d "$work/tree" "$@"; }
# mkfs.xfs refuses file systems below 300 MB unless told that it makes one for tests.
mkfs_xfs() { TEST_DEV=1 TEST_DIR=1 QA_CHECK_FS=1 mkfs.xfs -q -f "$1"; }

# Bytes that dumpe2fs counts as used.
used_bytes() {
    dumpe2fs -h "$1" 2>/dev/null | awk -F: '
        /^Block count/ { n = $2 } /^Free blocks/ { f = $2 } /^Block size/ { b = $2 }
        END { print (n - f) * b }'
}

# The snapshot of VOLUME (tool syntax) equals the used-block reference of DEVICE, and delivers
# exactly the used bytes in units of BLOCK/SECTOR.
check_ext_snapshot() {
    local volume=$1 device=$2 sector=$3 block=$4 out
    fill_tree
    out=$(mig snapshot "$volume" "$work/snap.img") || fail "snapshot $volume"
    python3 "$reference" "$device" "$work/ref.img"
    cmp "$work/snap.img" "$work/ref.img" || fail "snapshot of $volume differs from the used-block reference"
    local delivered=${out#delivered=}
    delivered=${delivered% unit=*}
    [ $((delivered * sector)) = "$(used_bytes "$device")" ] || fail "$out: not the used bytes $(used_bytes "$device")"
    [ "${out#* unit=}" = $((block > sector ? block / sector : 1)) ] || fail "$out: wrong unit"
}

# An LVM volume group on PARTITION with lv1 (two segments, ext4 at its extents) and lv2 (raw).
make_lvm() {
    pv=$1
    zlv_lvm_setup "$work/lvm"
    make_vg0 12m 8m 8m
    fill_tree
    truncate -s 20m "$work/lv1.fs"
    mkfs_ext4 "$work/lv1.fs"
    head -c 8m /dev/urandom >"$work/lv2.raw"
    write_lv "$work/lv1.fs" lv1
    write_lv "$work/lv2.raw" lv2
}

# Lines "part NUMBER START SIZE" of a device as sfdisk lists it (extended partitions left out).
sfdisk_parts() {
    sfdisk -J "$1" | python3 -c '
import json, sys
t = json.load(sys.stdin)["partitiontable"]
for p in t["partitions"]:
    if p["type"].lower() not in ("5", "f", "85"):
        print("part %s %d %d" % (p["node"].rsplit("p", 1)[1], p["start"], p["size"]))'
}
sfdisk_id() { sfdisk -J "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin)["partitiontable"]["id"])'; }
ext_totals() {
    dumpe2fs -h "$1" 2>/dev/null | awk -F: '
        /^Block count/ { n = $2 } /^Free blocks/ { f = $2 } /^Block size/ { b = $2 }
        END { print n * b, f * b }'
}

# The MBR disk of 512-byte sectors: ext4 (1 KiB blocks), xfs, raw, then logical swap and an LVM
# physical volume.
make_mbr_disk() {
    make_disk "$work/a.img" 256M 512 sfdisk <<<$'label: dos\n,40M,L\n,40M,L\n,20M,L\n,,E\n,20M,S\n,,8e'
    mbr=$ZLV_LOOP
    fill_tree
    mkfs_ext4 -b 1024 "${mbr}p1"
    mkfs_xfs "${mbr}p2"
    head -c 1M /dev/urandom | dd of="${mbr}p3" bs=64k seek=100 conv=notrunc status=none
    mkswap -q "${mbr}p5" >/dev/null
}

# The GPT disk of 4096-byte sectors: ext4 (4 KiB blocks), raw.
make_gpt_disk() {
    make_disk "$work/b.img" 128M 4096 sgdisk -n 1:0:+40M -n 2:0:+20M
    gpt=$ZLV_LOOP
    fill_tree
    mkfs_ext4 -b 4096 "${gpt}p1"
    head -c 1M /dev/urandom | dd of="${gpt}p2" bs=64k seek=10 conv=notrunc status=none
}

# An appender to FILE, started by start_appender; $work/count says how many lines went through.
stop() { kill -9 "$1" 2>/dev/null || true; }
start_appender() {
    (
        i=0
        while :; do
            i=$((i + 1))
            echo "$i" >>"$1"
            echo "$i" >"$work/count.new" && mv "$work/count.new" "$work/count"
            sleep 0.02
        done
    ) &
    appender=$!
    zlv_on_exit stop "$appender"
}
count() { cat "$work/count" 2>/dev/null || echo 0; }
# moves_within TENTHS: the appender goes on within that time. The count of an append that went
# through just before a freeze may still come after it: two appends are needed.
# The window is measured on the clock: on a loaded machine a round of the loop may take long.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
moves_within() {
    local before end
    before=$(count)
    end=$(($(now_ms) + $1 * 100))
    while [ "$(now_ms)" -lt "$end" ]; do
        [ "$(count)" -ge $((before + 2)) ] && return 0
        sleep 0.1
    done
    [ "$(count)" -ge $((before + 2)) ]
}
# appender_on MOUNT TOOL LOG TMP: an appender to MOUNT/appended, running; held snapshots are taken
# by TOOL, with its log in LOG and its temporary files in TMP.
appender_on() {
    mkfifo "$work/hold"
    exec 3<>"$work/hold"
    held_tool=$2 held_log=$3 held_tmp=$4
    start_appender "$1/appended"
    moves_within 100 || fail "the appender does not run"
}
# held_snapshot OUT VOLUME [OPTION...]: the tool $held_tool (log folder $held_log, temporary folder
# $held_tmp) holds the snapshot of VOLUME until a line comes on descriptor 3 ($work/hold).
held_snapshot() {
    : >"$work/held"
    TMPDIR=$held_tmp ZLV_KESTRUNE_DISKS=$disks "$held_tool" --log "$held_log" snapshot --hold "${@:3}" "$2" "$1" \
        <"$work/hold" >"$work/held" 2>>"$held_log/stderr" &
    holder=$!
    zlv_on_exit stop "$holder"
    for _ in $(seq 300); do grep -q "^held" "$work/held" && return 0; sleep 0.05; done
    fail "the snapshot did not start: $(cat "$held_log/stderr")"
}
# stalls_while_held OUT VOLUME: the appender stalls while the snapshot of VOLUME is held, and goes
# on after it.
stalls_while_held() {
    held_snapshot "$1" "$2"
    if moves_within 10; then fail "the appender went on while the snapshot of $2 lived"; fi
    echo go >&3
    wait "$holder" || fail "the held snapshot failed: $(cat "$held_log/stderr")"
    moves_within 100 || fail "the appender still waits after the snapshot's release"
}
# thawed_when_killed OUT VOLUME: the tool killed while it holds the snapshot of VOLUME, the
# watchdog thaws at once.
thawed_when_killed() {
    held_snapshot "$1" "$2"
    if moves_within 5; then fail "the appender went on while the snapshot of $2 lived"; fi
    kill -9 "$holder"
    moves_within 50 || fail "not thawed within 5 s of the tool's death"
    wait "$holder" 2>/dev/null || true
}
# mount_here DEVICE MOUNT: mounted until the end; a watchdog that thaws after a killed tool holds
# the mount a moment longer. Thawed first on the way out: a test that failed because a fault left
# it frozen ends at once instead of waiting in the unmount.
unmount() { for _ in $(seq 50); do umount "$1" 2>/dev/null && return 0; sleep 0.1; done; umount "$1"; }
thaw() { fsfreeze -u "$1" 2>/dev/null || true; }
mount_here() {
    mkdir -p "$2"
    mount "$1" "$2"
    zlv_on_exit unmount "$2"
    zlv_on_exit thaw "$2"
}

case $case_name in
disks)
    make_mbr_disk
    make_lvm "${mbr}p6"
    make_gpt_disk
    {
        echo "disk 1 mbr 524288 512 {$(printf '%08x' "$(sfdisk_id "$mbr")")-0000-0000-0000-000000000000}"
        sfdisk_parts "$mbr" | while read -r word number start size; do
            case $number in
            1) echo "$word $number $start $size ext4 $(ext_totals "${mbr}p1")" ;;
            2) echo "$word $number $start $size xfs $((size * 512)) 0" ;;
            3) echo "$word $number $start $size unknown $((size * 512)) 0" ;;
            5) echo "$word $number $start $size swap $((size * 512)) 0" ;;
            6) echo "$word $number $start $size LVM2_member $((size * 512)) 0" ;;
            esac
        done
        echo "disk 2 gpt 32768 4096 {$(sgdisk -p "$gpt" | sed -n 's/^Disk identifier (GUID): //p' | tr 'A-F' 'a-f')}"
        sgdisk -p "$gpt" | awk '/^ +[0-9]+ +[0-9]+ +[0-9]+/ { print $1, $2, $3 - $2 + 1 }' | while read -r number start size; do
            if [ "$number" = 1 ]; then
                echo "part 1 $start $size ext4 $(ext_totals "${gpt}p1")"
            else
                echo "part $number $start $size unknown $((size * 4096)) 0"
            fi
        done
        echo "lv vg0/lv1 $(($(lvm lvs --noheadings --units b --nosuffix -o lv_size vg0/lv1) / 512)) ext4 $(ext_totals "$work/lv1.fs")"
        echo "lv vg0/lv2 $(($(lvm lvs --noheadings --units b --nosuffix -o lv_size vg0/lv2) / 512)) unknown 8388608 0"
    } >"$work/expected"
    mig disks >"$work/listed" || fail "disks"
    diff -u "$work/expected" "$work/listed" || fail "disks lists otherwise than sfdisk, sgdisk, lvs and dumpe2fs"
    ;;
snapshot-ext4-1k-512)
    make_disk "$work/a.img" 64M 512 sfdisk <<<$'label: dos\n,40M,L'
    fill_tree
    mkfs_ext4 -b 1024 "${ZLV_LOOP}p1"
    check_ext_snapshot 1:1 "${ZLV_LOOP}p1" 512 1024
    ;;
snapshot-ext4-4k-512)
    make_disk "$work/a.img" 64M 512 sfdisk <<<$'label: dos\n,40M,L'
    fill_tree
    mkfs_ext4 -b 4096 "${ZLV_LOOP}p1"
    check_ext_snapshot 1:1 "${ZLV_LOOP}p1" 512 4096
    ;;
snapshot-ext4-4k-4096)
    make_gpt_disk
    check_ext_snapshot 1:1 "${gpt}p1" 4096 4096
    ;;
snapshot-xfs)
    make_mbr_disk
    out=$(mig snapshot 1:2 "$work/snap.img") || fail "snapshot of xfs"
    cmp "$work/snap.img" "${mbr}p2" || fail "xfs snapshot differs from the partition"
    [ "$out" = "delivered=$(blockdev --getsz "${mbr}p2") unit=1" ] || fail "xfs: $out"
    ;;
snapshot-lv)
    make_disk "$work/a.img" 64M 512 sfdisk <<<$'label: dos\n,,8e'
    make_lvm "${ZLV_LOOP}p1"
    check_ext_snapshot vg0/lv1 "$work/lv1.fs" 512 1024
    out=$(mig snapshot vg0/lv2 "$work/snap.img") || fail "snapshot of lv2"
    cmp "$work/snap.img" "$work/lv2.raw" || fail "lv2 differs from what its extents hold"
    ;;
snapshot-mounted)
    # The file system holds the tool's program, log, temporary folder and standard error, as a
    # running system's root holds the agent's.
    make_disk "$work/a.img" 160M 512 sfdisk <<<$'label: dos\n,120M,L'
    fill_tree
    mkfs_ext4 "${ZLV_LOOP}p1"
    mnt=$work/mnt
    mount_here "${ZLV_LOOP}p1" "$mnt"
    mkdir "$mnt/bin" "$mnt/log" "$mnt/tmp"
    cp "$tool" "$mnt/bin/zlv-migtool"
    appender_on "$mnt" "$mnt/bin/zlv-migtool" "$mnt/log" "$mnt/tmp"

    stalls_while_held "$work/snap.img" 1:1
    e2fsck -fn "$work/snap.img" >/dev/null || fail "the snapshot of the mounted file system is not clean"
    # What was logged during the freeze came after the thaw, in order, to the log and the console.
    for file in "$mnt/log/migtool.log" "$mnt/log/stderr"; do
        order=$(grep -o -e "Froze file system" -e "Snapshot of .* delivers" -e "Thawed file system" "$file" | sed 's/ of .*//')
        [ "$order" = $'Froze file system\nSnapshot\nThawed file system' ] || fail "$file: lines $order"
    done
    lines=$(wc -l <"$mnt/appended")
    head -n "$lines" "$mnt/appended" | cmp -s - <(seq "$lines") || fail "the appender lost lines"

    # The tool killed while it holds the file system frozen: the watchdog thaws at once.
    thawed_when_killed "$work/snap2.img" 1:1

    # A copy that stalls: the watchdog thaws after the limit, and the copy then fails.
    held_snapshot "$work/snap3.img" 1:1 --stall-limit 8000
    if moves_within 20; then fail "thawed before the stall limit"; fi
    moves_within 300 || fail "the watchdog did not thaw a stalled copy"
    echo go >&3
    if wait "$holder"; then fail "a copy went on after the watchdog's thaw"; fi
    grep -q "0x8B2004B" "$mnt/log/stderr" || fail "no freeze code: $(tail -3 "$mnt/log/stderr")"
    grep -qF "the watchdog thawed the file system of ${ZLV_LOOP} partition 1 at $mnt: the copy made no progress for 8 s" \
        "$mnt/log/stderr" || fail "the failure does not say what was thawed and why: $(tail -3 "$mnt/log/stderr")"
    grep -q "The watchdog thawed file system" "$mnt/log/migtool.log" || fail "the watchdog's thaw is not logged: $(tail -5 "$mnt/log/migtool.log") $(tail -30 "$mnt/log/stderr")"
    ;;
snapshot-mounted-pv)
    # The partition that holds a volume group's physical volume, copied raw while the group's
    # volume on it is mounted and written: the volume is frozen for the copy's time, the watchdog
    # thaws it when the tool dies, and the copy holds its file system clean. Without device-mapper
    # a loop device over the volume's extents stands for it, and the nodes a system has for it
    # lead there, in a /dev of this namespace's own.
    make_disk "$work/a.img" 64M 512 sfdisk <<<$'label: dos\n,,8e'
    pv=${ZLV_LOOP}p1
    zlv_lvm_setup "$work/lvm"
    {
        lvm pvcreate -q "$pv"
        lvm vgcreate -q -s 4m vgz "$pv"
        lvm lvcreate -q --driverloaded n -an -Zn -L 24m -n root vgz
    } >/dev/null 2>&1
    range=$(lvm lvs --noheadings -o seg_pe_ranges vgz/root | tr -d ' ')
    range=${range##*:}
    offset=$(($(lvm pvs --noheadings --units b --nosuffix -o pe_start "$pv" | tr -d ' ') + ${range%-*} * (4 << 20)))
    lvloop=$(losetup --find --show -o $(($(partx -g -o START -n 1 "$ZLV_LOOP" | tr -d ' ') * 512 + offset)) \
        --sizelimit $((24 << 20)) "$work/a.img")
    zlv_on_exit losetup -d "$lvloop"
    fill_tree
    mkfs_ext4 "$lvloop"
    mkdir "$work/dev" "$work/log"
    mount -t tmpfs -o mode=0755 tmpfs "$work/dev"
    cp -a --one-file-system /dev/. "$work/dev/"
    mkdir "$work/dev/vgz"
    ln -s "../${lvloop#/dev/}" "$work/dev/vgz/root"
    mount --bind "$work/dev" /dev
    mnt=$work/mnt
    mount_here "$lvloop" "$mnt"
    appender_on "$mnt" "$tool" "$work/log" "$work"

    stalls_while_held "$work/pv.img" 1:1
    grep -q "Froze file system $mnt (logical volume vgz/root on ${ZLV_LOOP} partition 1; " "$work/log/migtool.log" ||
        fail "the volume was not frozen by name: $(grep -E 'Froze|Thawed' "$work/log/migtool.log")"
    # The volume's file system in the copy: no journal to recover, clean, its appended lines whole.
    dd if="$work/pv.img" of="$work/root.img" bs=1M iflag=skip_bytes,count_bytes skip="$offset" count=$((24 << 20)) \
        status=none
    features=$(dumpe2fs -h "$work/root.img" 2>/dev/null | sed -n 's/^Filesystem features://p')
    case $features in *needs_recovery*) fail "the copy's file system has a journal to recover: $features" ;; esac
    e2fsck -fn "$work/root.img" >"$work/e2fsck.out" 2>&1 || { cat "$work/e2fsck.out"; fail "the copy's file system is not clean"; }
    debugfs -R "cat /appended" "$work/root.img" >"$work/appended" 2>/dev/null
    lines=$(wc -l <"$work/appended")
    [ "$lines" -gt 0 ] && cmp -s "$work/appended" <(seq "$lines") || fail "the copy's appended file is not whole lines"

    # The tool killed while it holds the volume frozen: the watchdog thaws it at once.
    thawed_when_killed "$work/pv2.img" 1:1
    ;;
snapshot-mounted-damaged)
    # A snapshot whose Init fails after the freeze (a block bitmap that fails its checksum; the
    # kernel reads that group's bitmap only once it allocates there) leaves the file system
    # writable while the failed snapshot is still held.
    make_disk "$work/a.img" 64M 512 sfdisk <<<$'label: dos\n,40M,L'
    fill_tree
    mkfs_ext4 -b 1024 -O metadata_csum "${ZLV_LOOP}p1"
    debugfs -w -f - "${ZLV_LOOP}p1" <<<$'set_bg 4 block_bitmap_csum 0xdead\nset_bg 4 checksum calc' >/dev/null 2>&1
    mkdir "$work/mnt"
    mount -o errors=continue,no_prefetch_block_bitmaps "${ZLV_LOOP}p1" "$work/mnt"
    zlv_on_exit unmount "$work/mnt"
    zlv_on_exit thaw "$work/mnt"
    mkfifo "$work/hold"
    exec 3<>"$work/hold"
    stop() { kill -9 "$1" 2>/dev/null || true; }
    ZLV_KESTRUNE_DISKS=$disks "$tool" --log "$work" snapshot --hold 1:1 "$work/snap.img" <"$work/hold" >"$work/held" 2>/dev/null &
    holder=$!
    zlv_on_exit stop "$holder"
    for _ in $(seq 300); do grep -q "^held" "$work/held" && break; sleep 0.05; done
    [ "$(cat "$work/held")" = "held failed=0x8B20049" ] || fail "the snapshot did not fail as damaged: $(cat "$work/held")"
    (echo after >"$work/mnt/after" && sync -f "$work/mnt/after" && touch "$work/wrote") &
    for _ in $(seq 100); do [ -e "$work/wrote" ] && break; sleep 0.1; done
    [ -e "$work/wrote" ] || fail "the file system stays frozen after a failed snapshot"
    echo go >&3
    if wait "$holder"; then fail "a damaged snapshot succeeded"; fi
    grep -q "Froze file system" "$work/migtool.log" || fail "the snapshot failed before the freeze"
    ;;
disks-mounted)
    # The free space of a mounted ext4 is the kernel's: its superblock on disk still counts the
    # blocks that were free before the file was written.
    make_disk "$work/a.img" 256M 512 sfdisk <<<$'label: dos\n,200M,L'
    mkdir -p "$work/tree"
    mkfs_ext4 "${ZLV_LOOP}p1"
    mkdir "$work/mnt"
    mount "${ZLV_LOOP}p1" "$work/mnt"
    zlv_on_exit umount "$work/mnt"
    head -c 120M /dev/zero | tr '\0' x >"$work/mnt/data"
    sync -f "$work/mnt/data"
    total=$(ext_totals "${ZLV_LOOP}p1")
    total=${total% *}
    free=$(stat -f -c '%f * %S' "$work/mnt")
    listed=$(mig disks | grep "^part 1 ") || fail "disks"
    [ "$listed" = "part 1 2048 409600 ext4 $total $((free))" ] || fail "listed $listed, the kernel says $total $((free))"
    [ $((total - free)) -ge $((120 << 20)) ] || fail "the written file is not counted as used"
    ;;
mktable)
    out=$("$tool" --log "$work" mktable "$work/mk.img" 1000 20000000 3000 100 200) || fail "mktable"
    p3=$((8064 + 1000 + 20000000)) ext=$((8064 + 1000 + 20000000 + 3000))
    [ "$(sfdisk -d "$work/mk.img" | grep '^/' | tr -d ' ')" = "\
$work/mk.img1:start=8064,size=1000,type=83,bootable
$work/mk.img2:start=9064,size=20000000,type=83
$work/mk.img3:start=$p3,size=3000,type=83
$work/mk.img4:start=$ext,size=426,type=f
$work/mk.img5:start=$((ext + 63)),size=100,type=83
$work/mk.img6:start=$((ext + 63 + 100 + 63)),size=200,type=83" ] || fail "layout: $(sfdisk -d "$work/mk.img")"
    grep -q "^part 6 $((ext + 63 + 100 + 63)) 200 logical$" <<<"$out" || fail "starts written back: $out"
    # Every CHS field of the MBR and the EBRs against its LBA, decoded apart.
    python3 - "$work/mk.img" <<'PY' || fail "CHS fields"
import struct, sys
disk = open(sys.argv[1], "rb")
def sector(n):
    disk.seek(n * 512)
    return disk.read(512)
def chs(lba):
    if lba >= 1024 * 255 * 63:
        return (1023, 254, 63)
    return (lba // (255 * 63), lba // 63 % 255, lba % 63 + 1)
def decoded(raw):
    return ((raw[1] & 0xC0) << 2 | raw[2], raw[0], raw[1] & 0x3F)
def check(table, base, extended):
    data = sector(table)
    assert data[510:512] == b"\x55\xaa", table
    links = []
    for slot in range(4):
        e = data[446 + 16 * slot:462 + 16 * slot]
        kind, first, count = e[4], *struct.unpack("<II", e[8:16])
        if kind == 0:
            continue
        start = (extended if kind in (5, 15) and table else table) + first
        for raw, lba in ((e[1:4], start), (e[5:8], start + count - 1)):
            assert decoded(raw) == chs(lba), (table, slot, decoded(raw), chs(lba))
        if kind in (5, 15):
            links.append(start)
    return links
todo = [(0, 0)]
while todo:
    table, extended = todo.pop()
    for link in check(table, 0, extended):
        todo.append((link, extended or link))
PY
    ;;
clone-mbr)
    make_mbr_disk
    head -c 2M /dev/urandom | dd of="${mbr}p6" bs=64k seek=30 conv=notrunc status=none
    mig clone 1 1,2,6 "$work/clone.img" >/dev/null 2>&1 || fail "clone"
    [ "$(sfdisk -d "$work/clone.img" | sed 1,3d | sed 's|^[^ ]*img||')" = "$(sfdisk -d "$mbr" | sed 1,3d | sed 's|^[^ ]*loop[0-9]*p||')" ] ||
        fail "the clone's table differs: $(sfdisk -d "$work/clone.img")"
    same() { cmp <(dd if="$1" bs=512 skip="$3" count="$4" status=none) <(dd if="$2" bs=512 skip="$3" count="$4" status=none); }
    same "$mbr" "$work/clone.img" 0 2048 || fail "boot area"
    # The EBRs lie in the gaps before the logical partitions.
    same "$mbr" "$work/clone.img" 206848 2048 || fail "first EBR"
    same "$mbr" "$work/clone.img" 249856 2048 || fail "second EBR"
    python3 "$reference" "${mbr}p1" "$work/ref1.img"
    cmp "$work/ref1.img" <(dd if="$work/clone.img" bs=512 skip=2048 count=81920 status=none) || fail "ext4 partition"
    same "$mbr" "$work/clone.img" 83968 81920 || fail "xfs partition"
    same "$mbr" "$work/clone.img" 251904 272384 || fail "last logical partition"
    cmp -n $((40960 * 512)) /dev/zero <(dd if="$work/clone.img" bs=512 skip=165888 count=40960 status=none) ||
        fail "a partition that was not selected was copied"
    ;;
clone-gpt)
    make_disk "$work/a.img" 96M 512 sgdisk -n 1:0:+40M -n 2:0:+20M -n 3:0:0
    fill_tree
    mkfs_ext4 "${ZLV_LOOP}p1"
    head -c 1M /dev/urandom | dd of="${ZLV_LOOP}p3" bs=64k seek=10 conv=notrunc status=none
    mig clone 1 1,3 "$work/clone.img" >/dev/null 2>&1 || fail "clone"
    sgdisk -v "$work/clone.img" | grep -q "^No problems found" || fail "sgdisk -v: $(sgdisk -v "$work/clone.img")"
    sectors=$(blockdev --getsz "$ZLV_LOOP")
    cmp -n $((2048 * 512)) "$ZLV_LOOP" "$work/clone.img" || fail "protective MBR, primary header and array"
    cmp -i $(((sectors - 33) * 512)) "$ZLV_LOOP" "$work/clone.img" || fail "backup array and header"
    python3 "$reference" "${ZLV_LOOP}p1" "$work/ref1.img"
    start=$(sgdisk -i 1 "$ZLV_LOOP" | sed -n 's/^First sector: \([0-9]*\).*/\1/p')
    cmp "$work/ref1.img" <(dd if="$work/clone.img" bs=512 skip="$start" count=81920 status=none) || fail "ext4 partition"
    start=$(sgdisk -i 3 "$ZLV_LOOP" | sed -n 's/^First sector: \([0-9]*\).*/\1/p')
    cmp "${ZLV_LOOP}p3" <(dd if="$work/clone.img" bs=512 skip="$start" count="$(blockdev --getsz "${ZLV_LOOP}p3")" status=none) ||
        fail "raw partition"
    ;;
clone-mixed)
    make_mbr_disk
    make_lvm "${mbr}p6"
    # Five volumes: three primary partitions, then two logical ones.
    mig clone mixed 1:1,1:2,1:3,vg0/lv1,vg0/lv2 "$work/clone.img" >/dev/null 2>&1 || fail "clone"
    sizes=(81920 81920 40960 40960 16384)
    starts=(8064 $((8064 + 81920)) $((8064 + 163840)) $((8064 + 204800 + 63)) $((8064 + 204800 + 63 + 40960 + 63)))
    [ "$(blockdev --getsz "$work/clone.img" 2>/dev/null || echo $(($(stat -c %s "$work/clone.img") / 512)))" = \
        $((8064 + 204800 + 40960 + 16384 + 2 * 63)) ] || fail "clone size $(stat -c %s "$work/clone.img")"
    listed=$(sfdisk -d "$work/clone.img" | grep '^/' | tr -d ' ' | sed 's/^[^:]*img//')
    for i in 0 1 2 3 4; do
        number=$((i < 3 ? i + 1 : i + 2))
        grep -q "^$number:start=${starts[i]},size=${sizes[i]}," <<<"$listed" || fail "partition $number: $listed"
    done
    part() { dd if="$work/clone.img" bs=512 skip="${starts[$1]}" count="${sizes[$1]}" status=none; }
    python3 "$reference" "${mbr}p1" "$work/ref1.img"
    cmp "$work/ref1.img" <(part 0) || fail "ext4 partition"
    cmp "${mbr}p2" <(part 1) || fail "xfs partition"
    cmp "${mbr}p3" <(part 2) || fail "raw partition"
    python3 "$reference" "$work/lv1.fs" "$work/reflv.img"
    cmp "$work/reflv.img" <(part 3) || fail "ext4 logical volume"
    cmp "$work/lv2.raw" <(part 4) || fail "raw logical volume"
    ;;
clone-cancel)
    make_mbr_disk
    if out=$(mig clone --cancel-after 2 1 1,2 "$work/clone.img" 2>/dev/null); then fail "a cancelled clone succeeded"; fi
    [ "$out" = "status=0x8B17026" ] || fail "cancel: $out"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
