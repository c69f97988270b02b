# Shared head of the migration tool's shell tests; source it after testsupport/sandbox.sh and define
# fail() first.
#
#   migtool_outer "$@"   unless the script runs as "inner WORK ...", runs it again so, in a new
#                        private folder WORK, then insists that no loop device is left on any
#                        WORK/*.img and exits with the script's status
#   make_disk FILE SIZE SECTOR sfdisk|sgdisk ARGS
#                        a loop device ZLV_LOOP on FILE with SECTOR-byte sectors, its table from
#                        sfdisk (script on stdin) or sgdisk ARGS, its partition devices made; the
#                        device joins $disks, the disk API's list
#   fill_tree            files of a few sizes under $work/tree, for mkfs.ext4 -d
#   lvm COMMAND ARGS     lvm2 on the physical volume $pv alone
#   make_vg0 SIZE1 SIZE2 GROWTH
#                        (after zlv_lvm_setup) volume group vg0 of 4 MiB extents on $pv with lv1 of
#                        SIZE1 and lv2 of SIZE2 (lvm2's units), then lv1 grown by GROWTH: two segments
#   write_lv FILE LV     FILE into the extents of vg0/LV in order: without device-mapper there is no
#                        device to write it to
migtool_outer() {
    [ "${1:-}" = inner ] && return 0
    zlv_temp_dir
    work=$ZLV_TMP
    bash "$0" inner "$work" "$@" || exit $?
    local file
    for file in "$work"/*.img; do
        [ -e "$file" ] && ! zlv_loop_gone "$file" && fail "a loop device is left on $file: $(losetup -n -O NAME -j "$file")"
    done
    exit 0
}

make_disk() {
    local file=$1 size=$2 sector=$3
    shift 3
    zlv_loop_device "$file" "$size" -b "$sector"
    if [ "$1" = sfdisk ]; then
        sfdisk -q "$ZLV_LOOP"
    else
        "$@" "$ZLV_LOOP" >/dev/null
    fi
    partx -a "$ZLV_LOOP"
    zlv_on_exit partx -d "$ZLV_LOOP"
    disks=${disks:+$disks:}$ZLV_LOOP
}

fill_tree() {
    mkdir -p "$work/tree/sub"
    echo hello >"$work/tree/a"
    head -c 3000000 /dev/urandom >"$work/tree/b"
    head -c 70000 /dev/urandom >"$work/tree/sub/c"
}

lvm() { command lvm "$1" --devices "$pv" "${@:2}"; }

make_vg0() {
    {
        lvm pvcreate -q "$pv"
        lvm vgcreate -q -s 4m vg0 "$pv"
        lvm lvcreate -q --driverloaded n -an -Zn -L "$1" -n lv1 vg0
        lvm lvcreate -q --driverloaded n -an -Zn -L "$2" -n lv2 vg0
        lvm lvextend -q --driverloaded n -L "+$3" vg0/lv1
    } >/dev/null 2>&1
}

write_lv() {
    local file=$1 lv=$2 extent=$((4 * 1024 * 1024)) start offset=0 range
    start=$(lvm pvs --noheadings --units b --nosuffix -o pe_start "$pv" | tr -d ' ')
    for range in $(lvm lvs --noheadings -o seg_pe_ranges "vg0/$lv" | tr -d ' '); do
        range=${range##*:}
        local first=${range%-*} count=$((${range#*-} - ${range%-*} + 1))
        dd if="$file" of="$pv" bs=1M iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc status=none \
            skip=$((offset * extent)) seek=$((start + first * extent)) count=$((count * extent))
        offset=$((offset + count))
    done
}
