# Shared head of the migration tool's shell tests; source it after testsupport/sandbox.sh and define
# fail() first.
#
#   migtool_outer "$@"   unless the script runs as "inner WORK ...", runs it again so, in a new
#                        private folder WORK, then insists that no loop device is left on
#                        WORK/disk.img and exits with the script's status
#   make_disk FILE SIZE SECTOR sfdisk|sgdisk ARGS
#                        a loop device ZLV_LOOP on FILE with SECTOR-byte sectors, its table from
#                        sfdisk (script on stdin) or sgdisk ARGS, its partition devices made; the
#                        device joins $disks, the disk API's list
#   fill_tree            files of a few sizes under $work/tree, for mkfs.ext4 -d
migtool_outer() {
    [ "${1:-}" = inner ] && return 0
    zlv_temp_dir
    work=$ZLV_TMP
    bash "$0" inner "$work" "$@" || exit $?
    zlv_loop_gone "$work/disk.img" ||
        fail "a loop device is left on $work/disk.img: $(losetup -n -O NAME -j "$work/disk.img")"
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
