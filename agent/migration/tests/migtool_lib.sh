# Shared head of the migration tool's shell tests; source it after testsupport/sandbox.sh and define
# fail() first.
#
#   migtool_outer "$@"   unless the script runs as "inner WORK ...", runs it again so, in a new
#                        private folder WORK, then insists that no loop device is left on
#                        WORK/disk.img and exits with the script's status
migtool_outer() {
    [ "${1:-}" = inner ] && return 0
    zlv_temp_dir
    work=$ZLV_TMP
    bash "$0" inner "$work" "$@" || exit $?
    zlv_loop_gone "$work/disk.img" ||
        fail "a loop device is left on $work/disk.img: $(losetup -n -O NAME -j "$work/disk.img")"
    exit 0
}
