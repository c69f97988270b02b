#!/usr/bin/env bash
# Sessions of the whole computer (zlv-migtool serve --select all) against the python migration
# client (rdi_peer.py --serve-images): an MBR disk (three primary and two logical partitions:
# ext4, ext4, random bytes, ext4, random bytes), a GPT disk with five ext4 partitions and an LVM
# physical volume holding two logical volumes with ext4 at their extents, all on loop devices;
# layouts: a physical volume in logical partition 5 before partition 6, and data disks that are one
# ext4 or one FAT without a partition table.
# Every image must equal its source where the agent copies (boot area, tables, used blocks), hold
# clean file systems with the source's files, and list its partitions to the image library as
# sfdisk does. GPT disks of several layouts, one with a physical volume, are converted to MBR for a
# client without GPT. Each case runs in private mount and network namespaces.
# usage: select_all_test.sh CASE TOOL PEER DIMGTOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"
reference=$here/../../../testsupport/ext_used_reference.py
zlv_require_root
fail() { echo "FAIL: $*" >&2; [ -f "$work/migtool.log" ] && tail -n 40 "$work/migtool.log" >&2; exit 1; }

. "$here/migtool_lib.sh"
migtool_outer "$@"

zlv_enter_sandbox -n -- "$@"
work=$2
case_name=$3
tool=$4
peer=$5
dimg=$6
port=1622
disks=
mkdir "$work/images" "$work/mnt"

tree() {   # DIR: a few files of their own for each file system
    mkdir -p "$1/sub"
    echo "$1" >"$1/name"
    head -c 300000 /dev/urandom >"$1/b"
    head -c 70000 /dev/urandom >"$1/sub/c"
}

mkfs_tree() {   # DEVICE|FILE TREE
    tree "$2"
    mkfs.ext4 -q -F -d "$2" "$1"
}

make_mbr() {
    make_disk "$work/mbr.img" 48M 512 sfdisk <<<$'label: dos\n,8M,L\n,8M,L\n,8M,L\n,,E\n,8M,L\n,2M,L'
    mbr=$ZLV_LOOP
    mkfs_tree "${mbr}p1" "$work/tree/mbr1"
    mkfs_tree "${mbr}p2" "$work/tree/mbr2"
    head -c 8M /dev/urandom >"${mbr}p3"
    mkfs_tree "${mbr}p5" "$work/tree/mbr5"
    head -c 2M /dev/urandom >"${mbr}p6"
}

make_gpt() {
    make_disk "$work/gpt.img" 32M 512 sgdisk -o -n 1:0:+4M -n 2:0:+4M -n 3:0:+4M -n 4:0:+4M -n 5:0:+4M
    gpt=$ZLV_LOOP
    for n in 1 2 3 4 5; do mkfs_tree "${gpt}p$n" "$work/tree/gpt$n"; done
}

# Volume group vg0 on the physical volume $pv with lv1 (two segments) and lv2, each holding ext4.
make_volumes() {
    zlv_lvm_setup "$work/lvm"
    make_vg0 8m 12m 4m
    for lv in lv1 lv2; do
        truncate -s 12m "$work/$lv.fs"
        mkfs_tree "$work/$lv.fs" "$work/tree/$lv"
        write_lv "$work/$lv.fs" $lv
    done
}

# A whole-disk physical volume with them.
make_lvm() {
    zlv_loop_device "$work/lvm.img" 48M
    pv=$ZLV_LOOP
    disks=$disks:$pv
    make_volumes
}

serve() {   # SERVE OPTIONS...
    ZLV_KESTRUNE_DISKS=${disks#:} "$tool" --log "$work" serve --listen "127.0.0.1:$port" --select all "$@" \
        >"$work/out" 2>"$work/err" &
    serve_pid=$!
    zlv_wait_for_text "$work/out" listening 20 || fail "serve does not listen: $(cat "$work/err")"
}

run_peer() {   # REPORT [peer options...]
    python3 "$peer" --connect "127.0.0.1:$port" --serve-images "$work/images" "${@:2}" >"$1" || fail "peer failed"
}

steps() { grep -v -e '^progress' -e '^listening' "$work/out" | tr '\n' ' '; }

# The image of a disk as a client gets it from a session, by the disk's UUID as the disk API gives it.
image_of() {
    local uuid
    uuid=$(ZLV_KESTRUNE_DISKS=$1 "$tool" disks | awk '/^disk 1 /{print $NF; exit}')
    uuid=${uuid,,}
    uuid=${uuid#\{}
    uuid=${uuid%\}}
    [ -f "$work/images/{$uuid}.img" ] || fail "no image for $1 ($uuid): $(ls "$work/images")"
    echo "$work/images/{$uuid}.img"
}

# EXPECTED: the source disk with every ext4 partition replaced by its used-block reference.
expected_of() {   # DISK OUT PART...
    local disk=$1 out=$2
    shift 2
    cp --sparse=always "$work/$(basename "$(losetup -n -O BACK-FILE "$disk")")" "$out"
    for part in "$@"; do
        python3 "$reference" "$part" "$work/ref.img"
        dd if="$work/ref.img" of="$out" bs=1M oflag=seek_bytes conv=notrunc,sparse status=none \
            seek=$(($(cat "/sys/class/block/$(basename "$part")/start") * 512))
    done
}

fsck_and_diff() {   # IMAGE START_SECTOR SIZE_SECTORS TREE
    dd if="$1" of="$work/fs.img" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) \
        status=none
    e2fsck -fn "$work/fs.img" >"$work/fsck" 2>&1 || fail "e2fsck of $1 at $2: $(cat "$work/fsck")"
    mount -o ro,offset=$(($2 * 512)),sizelimit=$(($3 * 512)) "$1" "$work/mnt"
    diff -r --exclude=lost+found "$4" "$work/mnt" || { umount "$work/mnt"; fail "files of $1 at $2 differ"; }
    umount "$work/mnt"
}

# The image library lists the partitions of IMAGE at the places sfdisk finds them.
check_listing() {
    "$dimg" partitions "$1" >"$work/listing" || fail "zlv-dimgtool partitions $1"
    python3 - "$1" "$work/listing" <<'PY' || fail "listing of $1: $(cat "$work/listing")"
import json, subprocess, sys
table = json.loads(subprocess.run(["sfdisk", "-J", sys.argv[1]], check=True, capture_output=True).stdout)
want = sorted((p["start"], p["start"] + p["size"] - 1) for p in table["partitiontable"]["partitions"]
              if p["type"].lower() not in ("5", "f", "85"))
got = sorted((int(w[2]), int(w[3])) for w in (l.split() for l in open(sys.argv[2]))
             if w[0].startswith("0x") and int(w[4], 16) not in (0x05, 0x0F, 0x85))
assert got == want, (got, want)
PY
}

table_dump() { sfdisk -d "$1" | sed -e "s#^$1p*\([0-9]\)#part\1#" -e '/^device:/d'; }

check_mbr() {   # IMAGE
    expected_of "$mbr" "$work/expected.img" "${mbr}p1" "${mbr}p2" "${mbr}p5"
    cmp "$work/expected.img" "$1" || fail "the MBR image differs from its source's boot area, tables and used blocks"
    [ "$(table_dump "$1")" = "$(table_dump "$mbr")" ] || fail "sfdisk -d: $(table_dump "$1")"
    check_listing "$1"
}

# The disk GUID and the partition lines of sgdisk -p (its model line names the device).
gpt_table() { sgdisk -p "$1" | sed -n -e '/^Disk identifier/p' -e '/^Number/,$p'; }

check_gpt() {   # IMAGE
    expected_of "$gpt" "$work/expected.img" "${gpt}p1" "${gpt}p2" "${gpt}p3" "${gpt}p4" "${gpt}p5"
    cmp "$work/expected.img" "$1" || fail "the GPT image differs from its source's tables and used blocks"
    sgdisk -v "$1" | grep -q 'No problems found' || fail "sgdisk -v: $(sgdisk -v "$1")"
    [ "$(gpt_table "$1")" = "$(gpt_table "$gpt")" ] || fail "sgdisk -p: $(sgdisk -p "$1")"
    check_listing "$1"
}

# Each partition of the image (sfdisk's order) holds the file system of the next TREE, clean.
check_created() {   # IMAGE TREE...
    local image=$1 i=0 starts sizes
    shift
    starts=($(sfdisk -J "$image" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    if p["type"].lower() not in ("5", "f", "85"): print(p["start"], p["size"])'))
    [ $((${#starts[@]} / 2)) = $# ] || fail "partitions of $image: ${starts[*]}"
    for t in "$@"; do
        fsck_and_diff "$image" "${starts[i]}" "${starts[i + 1]}" "$t"
        i=$((i + 2))
    done
    check_listing "$image"
}

# A whole session of a client without GPT support over one disk: its item, then nothing left.
serve_one_disk_no_gpt() {   # [FAILURE PREFIX]
    serve --no-gpt
    run_peer "$work/peer.json"
    wait "$serve_pid" || fail "${1:-}serve failed: $(cat "$work/err")"
    [ "$(steps)" = "init 0x8000000 item 0x8000000 item 0x8B1704A reinit 0x8000000 deinit 0x8000000 " ] ||
        fail "${1:-}steps: $(steps)"
}

# A new MBR table in IMAGE for the GPT disk SOURCE: sfdisk finds no fault in it, the image is no
# smaller than the disk, the partitions have the source's sizes, and each holds a clean copy of one
# TREE (the one its file "name" names), every TREE once.
check_converted() {   # IMAGE SOURCE TREE...
    local image=$1 source=$2 i parts
    shift 2
    sfdisk -V "$image" >"$work/verify" 2>&1 || fail "sfdisk -V: $(cat "$work/verify"); $(sfdisk -d "$image")"
    sfdisk -d "$image" | grep -q '^label: dos$' || fail "no MBR table: $(sfdisk -d "$image")"
    [ "$(stat -c %s "$image")" -ge "$(blockdev --getsize64 "$source")" ] || fail "image smaller than its disk"
    parts=($(sfdisk -J "$image" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    if p["type"].lower() not in ("5", "f", "85"): print(p["start"], p["size"])'))
    [ "$(printf '%s\n' "${parts[@]}" | awk 'NR % 2 == 0' | sort -n)" = \
      "$(for p in "$source"p*; do cat "/sys/class/block/${p##*/}/size"; done | sort -n)" ] ||
        fail "partition sizes of $image: $(sfdisk -d "$image")"
    : >"$work/seen"
    for ((i = 0; i < ${#parts[@]}; i += 2)); do
        mount -o ro,offset=$((parts[i] * 512)),sizelimit=$((parts[i + 1] * 512)) "$image" "$work/mnt" ||
            fail "partition at ${parts[i]} of $image does not mount: $(sfdisk -d "$image")"
        cat "$work/mnt/name" >>"$work/seen"
        umount "$work/mnt"
        fsck_and_diff "$image" "${parts[i]}" "${parts[i + 1]}" "$(tail -n 1 "$work/seen")"
    done
    [ "$(sort "$work/seen")" = "$(printf '%s\n' "$@" | sort)" ] || fail "file systems of $image: $(cat "$work/seen")"
}

case $case_name in
whole)
    make_mbr
    make_gpt
    make_lvm
    serve
    run_peer "$work/peer.json"
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = "init 0x8000000 item 0x8000000 item 0x8000000 item 0x8000000 item 0x8B1704A reinit 0x8000000 deinit 0x8000000 " ] ||
        fail "steps: $(steps)"
    check_mbr "$(image_of "$mbr")"
    check_gpt "$(image_of "$gpt")"
    lvm_image="$work/images/{c49d8571-a94c-4d45-b52a-d2e6d17e94e2}.img"
    [ -f "$lvm_image" ] || fail "no image of the LVM set: $(ls "$work/images")"
    lv_sectors=$(( ($(lvm lvs --noheadings --units b --nosuffix -o lv_size vg0/lv1) +
                    $(lvm lvs --noheadings --units b --nosuffix -o lv_size vg0/lv2)) / 512 ))
    [ "$(stat -c %s "$lvm_image")" = $(((8064 + lv_sectors) * 512)) ] || fail "LVM image size $(stat -c %s "$lvm_image")"
    [ "$(ls "$work/images" | wc -l)" = 3 ] || fail "images: $(ls "$work/images")"
    check_created "$lvm_image" "$work/tree/lv1" "$work/tree/lv2"
    ;;
layouts)
    # Disks as users lay them out: an MBR disk whose logical partition 5 is an LVM physical volume
    # between ext4 partitions 1 and 6 (the clients select its logical volumes, not the partition),
    # and a data disk that is one ext4 without a partition table.
    make_disk "$work/mbr.img" 64M 512 sfdisk <<<$'label: dos\n,8M,L\n,,E\n,32M,8e\n,8M,L'
    mbr=$ZLV_LOOP
    mkfs_tree "${mbr}p1" "$work/tree/p1"
    mkfs_tree "${mbr}p6" "$work/tree/p6"
    pv=${mbr}p5
    make_volumes
    zlv_loop_device "$work/data.img" 24M
    data=$ZLV_LOOP
    disks=$disks:$data
    mkfs_tree "$data" "$work/tree/data"
    # A FAT data disk without a table: its boot sector carries the MBR's signature, and its boot
    # message runs into the bytes where an MBR keeps its first entry (to a table reader, an entry
    # of no sectors), as boot code other than mkfs.fat's does.
    zlv_loop_device "$work/fat.img" 24M
    fat=$ZLV_LOOP
    disks=$disks:$fat
    mkfs.vfat "$fat" >/dev/null
    printf 'Not a startup disk\r\n' | dd of="$fat" bs=1 seek=436 conv=notrunc status=none
    serve
    run_peer "$work/peer.json"
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = "init 0x8000000 item 0x8000000 item 0x8000000 item 0x8000000 item 0x8000000 item 0x8B1704A reinit 0x8000000 deinit 0x8000000 " ] ||
        fail "steps: $(steps)"

    # The MBR disk's image has its table entry for entry, partition 6 numbered 6; the physical
    # volume's partition, not copied, is zero: no volume is found there.
    image=$(image_of "$mbr")
    [ "$(table_dump "$image")" = "$(table_dump "$mbr")" ] || fail "sfdisk -d: $(table_dump "$image")"
    [ "$(sfdisk -d "$image" | sed -n "s#^${image}6 : start= *\([0-9]*\),.*#\1#p")" = \
      "$(cat "/sys/class/block/${mbr##*/}p6/start")" ] || fail "no partition 6 where the source has it: $(sfdisk -d "$image")"
    read -r p5 p5size < <(partx -g -o START,SECTORS -n 5 "$image")
    [ -z "$(blkid -p -O $((p5 * 512)) -o value -s TYPE "$image")" ] || fail "partition 5 holds $(blkid -p -O $((p5 * 512)) "$image")"
    expected_of "$mbr" "$work/expected.img" "${mbr}p1" "${mbr}p6"
    dd if=/dev/zero of="$work/expected.img" bs=512 seek="$p5" count="$p5size" conv=notrunc status=none
    cmp "$work/expected.img" "$image" || fail "the MBR image differs from its source's boot area, tables and used blocks"
    read -r p6 p6size < <(partx -g -o START,SECTORS -n 6 "$image")
    fsck_and_diff "$image" "$p6" "$p6size" "$work/tree/p6"
    check_listing "$image"

    # The data disk's image: its file system's used blocks from sector 0, no table.
    image=$(image_of "$data")
    [ "$(stat -c %s "$image")" = "$(blockdev --getsize64 "$data")" ] || fail "data image size $(stat -c %s "$image")"
    ! sfdisk -d "$image" >/dev/null 2>&1 || fail "the data image has a table: $(sfdisk -d "$image")"
    python3 "$reference" "$data" "$work/ref.img"
    cmp "$work/ref.img" "$image" || fail "the data image differs from its file system's used blocks"
    fsck_and_diff "$image" 0 $(($(blockdev --getsize64 "$data") / 512)) "$work/tree/data"
    # The FAT disk's image is the disk, its boot sector as it was: no table's repair touches it.
    cmp "$(image_of "$fat")" "$fat" || fail "the FAT data disk's image differs from the disk"

    check_created "$work/images/{c49d8571-a94c-4d45-b52a-d2e6d17e94e2}.img" "$work/tree/lv1" "$work/tree/lv2"
    [ "$(ls "$work/images" | wc -l)" = 4 ] || fail "images: $(ls "$work/images")"
    ;;
no-gpt)
    make_gpt
    serve_one_disk_no_gpt
    image=$(image_of "$gpt")
    # Three primary partitions, then the extended one with two logical partitions.
    python3 - "$image" <<'PY' || fail "the created table: $(sfdisk -d "$image")"
import json, re, subprocess, sys
table = json.loads(subprocess.run(["sfdisk", "-J", sys.argv[1]], check=True, capture_output=True).stdout)["partitiontable"]
assert table["label"] == "dos", table
got = [(int(re.search(r"(\d+)$", p["node"]).group(1)), p["type"].lower() in ("5", "f", "85")) for p in table["partitions"]]
assert got == [(1, False), (2, False), (3, False), (4, True), (5, False), (6, False)], got
PY
    check_created "$image" "$work"/tree/gpt{1,2,3,4,5}
    ;;
no-gpt-pv)
    # A GPT disk with ext4 and an LVM physical volume, converted for a client without GPT: the
    # volume's partition, copied as it is, keeps the type of one in the new MBR.
    make_disk "$work/gpt.img" 48M 512 sgdisk -o -n 1:0:+8M -n 2:0:0 -t 2:8e00
    gpt=$ZLV_LOOP
    mkfs_tree "${gpt}p1" "$work/tree/gpt1"
    pv=${gpt}p2
    make_volumes
    serve --no-gpt
    run_peer "$work/peer.json"
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = "init 0x8000000 item 0x8000000 item 0x8000000 item 0x8B1704A reinit 0x8000000 deinit 0x8000000 " ] ||
        fail "steps: $(steps)"
    image=$(image_of "$gpt")
    sfdisk -d "$image" | grep -q '^label: dos$' || fail "no MBR table: $(sfdisk -d "$image")"
    read -r start1 size1 type1 start2 size2 type2 rest < <(sfdisk -J "$image" | python3 -c '
import json, sys
print(*(w for p in json.load(sys.stdin)["partitiontable"]["partitions"] for w in (p["start"], p["size"], p["type"])))')
    [ -z "$rest" ] && [ "$type1" = 83 ] && [ "$type2" = 8e ] || fail "partition types: $(sfdisk -d "$image")"
    fsck_and_diff "$image" "$start1" "$size1" "$work/tree/gpt1"
    [ "$size2" = "$(blockdev --getsz "$pv")" ] || fail "physical volume of $size2 sectors: $(sfdisk -d "$image")"
    cmp <(dd if="$image" bs=512 skip="$start2" count="$size2" status=none) "$pv" ||
        fail "the physical volume's partition differs from its source"
    ;;
no-gpt-layouts)
    # GPT layouts as disks have them, each converted for a client without GPT: one partition to the
    # last usable sector, partitions out of disk order, gaps, and five partitions filling the disk.
    layouts=("-n 1:0:0"
             "-n 2:0:+8M -n 1:0:0"
             "-n 1:4096:+6M -n 2:24576:+6M -n 3:49152:0"
             "-n 1:0:+6M -n 2:0:+6M -n 3:0:+6M -n 4:0:+6M -n 5:0:0")
    for l in "${!layouts[@]}"; do
        disks=
        rm -f "$work"/images/*
        # shellcheck disable=SC2086
        make_disk "$work/layout$l.img" 32M 512 sgdisk -o ${layouts[l]}
        gpt=$ZLV_LOOP
        trees=()
        for part in "$gpt"p*; do
            trees+=("$work/tree/layout$l-${part##*p}")
            mkfs_tree "$part" "${trees[-1]}"
        done
        serve_one_disk_no_gpt "layout ${layouts[l]}: "
        check_converted "$(image_of "$gpt")" "$gpt" "${trees[@]}"
    done
    ;;
resume)
    make_mbr
    serve
    # The client goes away after the tables (the image, 33 boot-area and 2 EBR writes) and the
    # first two partitions, in the middle of the third (8 MiB sent in four writes), then comes back.
    run_peer "$work/peer1.json" --drop-after 46
    for _ in $(seq 600); do grep -q '^item' "$work/out" && break; sleep 0.05; done
    run_peer "$work/peer2.json"
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = "init 0x8000000 item 0x8B15001 reinit 0x8000000 item 0x8000000 item 0x8B1704A reinit 0x8000000 deinit 0x8000000 " ] ||
        fail "steps: $(steps)"
    check_mbr "$(image_of "$mbr")"
    # The boot area and the EBRs went out once, in the first run.
    python3 - "$work/peer1.json" "$work/peer2.json" <<'PY' || fail "table writes: $(cat "$work/peer1.json")"
import json, sys
first, second = (json.load(open(p))["writes"] for p in sys.argv[1:])
boot = [w for w in first + second if w[1] == 0]
assert len(boot) == 1 and boot[0] in first, boot
assert second and all(w[1] != 0 for w in second), second
PY
    ;;
sector-size)
    # A client whose images have 4096-byte sectors cannot take a disk of 512-byte sectors copied
    # sector for sector: the item fails before anything is written.
    make_mbr
    serve
    python3 "$peer" --connect "127.0.0.1:$port" --serve-images "$work/images" --sector-size 4096 >"$work/peer.json" &
    peer_pid=$!
    zlv_wait_for_text "$work/out" item 60 || fail "no item: $(cat "$work/err")"
    kill "$serve_pid"
    wait "$serve_pid" || true
    wait "$peer_pid" || true
    [ "$(steps)" = "init 0x8000000 item 0x8B2004D " ] || fail "steps: $(steps)"
    grep -q "Error : Disk image sector size 4096 differs from the disk's 512" "$work/migtool.log" || fail "no sector size line"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert r["bytes_written"] == 0, r' "$work/peer.json" ||
        fail "written: $(cat "$work/peer.json")"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
