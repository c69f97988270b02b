# The freeze variant of running_system_migration_test.sh, sourced by it once the running system
# stands (its functions and variables are this file's): what a raw copy must freeze, and that the
# source is writable again the moment a copy stops.
#
# A third disk: partition 1 is the physical volume of group e2efz, whose volume box is mounted and
# written only in a mount namespace of its own (as a container's or a private service's); partition
# 2, mounted at /data, holds inner.img, whose file system is mounted at /data-inner through a loop
# device. Writers append to a log on each. Then:
#   - a capture of the disk: box, /data-inner and /data are frozen (the image's first), and in the
#     copy each file system is clean, without a journal to recover, its log whole lines;
#   - a capture whose builder holds its answer while /data is frozen: an abort makes both /data and
#     /data-inner writable within 1 s; then the same with a stop signal to the agent;
#   - the wizard on a destination that fills up: its "not enough free space" box shows with every
#     source file system writable.

# Every mount of this test thawed on the way out: a fault that left one frozen fails the test
# instead of hanging its unmount.
freeze_thaw() { for m in "$@"; do fsfreeze -u "$m" 2>/dev/null || true; done; }

step "freeze: third disk"
zlv_loop_device "$work/disk3.img" 320M
fz=$ZLV_LOOP
sfdisk -q "$fz" <<<$'label: dos\n2048,96MiB,8e\n,,L' >/dev/null
_e2e_partitions "$fz"
E2E_PV=${fz}p1
{
    _e2e_lvm pvcreate -q "$E2E_PV"
    _e2e_lvm vgcreate -q -s 4m e2efz "$E2E_PV"
    _e2e_lvm lvcreate -q --driverloaded n -an -Zn -L 64m -n box e2efz
} >/dev/null 2>&1
extents=$(_e2e_lv_extents e2efz/box "$fz" 1) || fail "no box volume"
read -r box_start box_bytes <<<"$extents"
p1bytes=$(($(partx -g -o SECTORS -n 1 "$fz" | tr -d ' ') * 512))
# Without device-mapper, a loop device over the volume's extents stands for it, and the nodes a
# system has for it lead there in the agent's /dev.
boxloop=$(losetup --find --show -o "$box_start" --sizelimit "$box_bytes" "$work/disk3.img")
zlv_on_exit losetup -d "$boxloop"
E2E_LV_LOOP=$boxloop E2E_LV_NODES=e2efz/box:mapper/e2efz-box
_e2e_tree "$work/boxtree" 4
mkfs.ext4 -q -F -L box -d "$work/boxtree" "$boxloop"
(cd "$work/boxtree" && find . -type f -print0 | sort -z | xargs -0r md5sum) >"$work/sums.box"

mkfs.ext4 -q -F -L data "${fz}p2"
mkdir -p "$src/data" "$src/data-inner" "$work/box"
mount "${fz}p2" "$src/data"
zlv_on_exit umount -l "$src/data"
_e2e_tree "$src/data" 5
_e2e_tree "$work/innertree" 6
mkfs.ext4 -q -F -L inner -d "$work/innertree" "$src/data/inner.img" 48M
innerloop=$(losetup --find --show "$src/data/inner.img")
zlv_on_exit losetup -d "$innerloop"
mount "$innerloop" "$src/data-inner"
zlv_on_exit umount -l "$src/data-inner"
zlv_on_exit freeze_thaw "$src/data" "$src/data-inner" "$src" "$src/boot" "$src/srv"
(cd "$src/data" && find . -xdev -type f ! -name inner.img ! -name 'e2e-*' -print0 | sort -z | xargs -0r md5sum) \
    >"$work/sums.data"
(cd "$work/innertree" && find . -type f -print0 | sort -z | xargs -0r md5sum) >"$work/sums.inner"
E2E_DISKS+=:$fz
sync

# The box: the volume mounted in a mount namespace of its own, its writer there; nothing of it in
# this namespace or the agent's.
unshare --mount --propagation private -- bash -c '
    mount "$1" "$2"
    ( i=0; while :; do
        printf "writer line %08d %s %s\n" "$i" "$EPOCHREALTIME" "................................................" >>"$2/e2e-writer.log"
        i=$((i + 1)); sleep 0.01
      done ) &
    trap "kill $!; exit" TERM EXIT
    echo "$$ $!" >"$3.new" && mv "$3.new" "$3"
    wait' - "$boxloop" "$work/box" "$work/box.pid" &
# Its namespace holds copies of this one's mounts too: it is gone before they are taken apart (so
# are the agent's and the wizard's, stopped the same way).
end_processes() {
    local pid
    kill "$@" 2>/dev/null || true
    for pid in "$@"; do
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
}
for _ in $(seq 300); do [ -s "$work/box.pid" ] && break; sleep 0.1; done
read -r box box_writer <"$work/box.pid"
zlv_on_exit end_processes "$box" "$box_writer"
zlv_on_exit freeze_thaw "/proc/$box/root$work/box"
boxlog=/proc/$box/root$work/box/e2e-writer.log
! mountpoint -q "$work/box" || fail "the box volume is mounted in this namespace too"
start_writer "$src/data/e2e-writer.log"
start_writer "$src/data-inner/e2e-writer.log"
sleep 1

start_agent() {
    in_source /opt/zolvane/hostshifter -c >"$work/agent.out" 2>&1 &
    agent_pid=$!
    zlv_on_exit end_processes "$agent_pid"
    zlv_wait_for_text "$work/agent.out" "Ready to migrate" 120 || { cat "$work/agent.out"; fail "the agent did not listen"; }
}
client() {
    python3 "$here/../testsupport/peers/migration_client.py" 127.0.0.1 1622 --tls --user root \
        --password-file "$work/password" --timeout 120 --disk 3 --with-physical-volumes --capture --images "$@"
}

step "freeze: capture of the third disk"
start_agent
mkdir -p "$work/cap"
client "$work/cap" >"$work/client.json" || { cat "$work/client.json"; tail -n 60 "$trace"; fail "the capture failed"; }
froze() { grep -q "Froze file system $1" "$trace" || fail "not frozen: $1: $(grep -E 'Froze|Thawed' "$trace" | tail -n 8)"; }
froze "$work/box in the mount namespace of process $box (logical volume e2efz/box on "
# The backing file as the kernel names it: from the root of the namespace that opened it.
froze "/data-inner (loop device ${innerloop#/dev/} of .*/data/inner.img on "
froze "/data ("
# The image's file system before the one that holds the image, thawed in the other order.
order=$(grep -oE "(Froze|Thawed) file system /data(-inner)?( |$)" "$trace" | tail -n 4 | tr -d ' ' | paste -sd' ')
[ "$order" = "Frozefilesystem/data-inner Frozefilesystem/data Thawedfilesystem/data Thawedfilesystem/data-inner" ] ||
    fail "frozen or thawed out of order: $order"
image=$work/cap/$(client_image 3)
check_volume "$image" "$box_start" "$box_bytes" "the box volume in the capture" "$work/sums.box" \
    e2e-writer.log "$boxlog"
check_fs "$image" 2 "$work/sums.data" e2e-writer.log "$src/data/e2e-writer.log"
read -r start < <(partx -g -o START -n 2 "$image")
loop=$(losetup -f --show -r -o $((start * 512)) "$image")
zlv_on_exit losetup -d "$loop"
debugfs -R "dump /inner.img $work/inner-copy.img" "$loop" >/dev/null 2>&1
check_volume "$work/inner-copy.img" 0 "$(stat -c %s "$work/inner-copy.img")" "the image file's file system in the capture" \
    "$work/sums.inner" e2e-writer.log "$src/data-inner/e2e-writer.log"

# probe NAME FILE...: a write to each FILE in the background; probed NAME MS: all of them ended
# within MS milliseconds of now.
probe() {
    local name=$1 file
    rm -f "$work/probe.$name".*
    shift
    for file in "$@"; do
        (echo probe >>"$file" && : >"$work/probe.$name.$(basename "$(dirname "$file")")") &
    done
    probe_count=$#
}
probed() {
    local end=$(($(now_ms) + $2))
    while [ "$(now_ms)" -le "$end" ]; do
        [ "$(ls "$work/probe.$1".* 2>/dev/null | wc -l)" -ge "$probe_count" ] && return 0
        sleep 0.02
    done
    [ "$(ls "$work/probe.$1".* 2>/dev/null | wc -l)" -ge "$probe_count" ]
}
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

release() { kill -USR1 "$1" 2>/dev/null || true; }
# held_capture NAME: a capture whose builder holds its answer to the second write of partition 2
# (the boot area and partition 1 go before it, 1 MiB a write): /data and /data-inner are frozen.
held_capture() {
    mkdir -p "$work/$1"
    client "$work/$1" --hold-at $(((1 << 20) + p1bytes + 1)) --hold-marker "$work/held.$1" \
        --abort-on "$work/abort.$1" >"$work/client.$1.json" 2>&1 &
    held_client=$!
    zlv_on_exit end_processes "$held_client"
    for _ in $(seq 1200); do [ -s "$work/held.$1" ] && break; sleep 0.1; done
    [ -s "$work/held.$1" ] || { cat "$work/client.$1.json"; fail "$1: the builder did not hold"; }
    zlv_on_exit release "$(cat "$work/held.$1")"
    probe "$1" "$src/data/e2e-probe" "$src/data-inner/e2e-probe"
    ! probed "$1" 500 || fail "$1: the source was writable while the builder held"
}

step "freeze: abort while the builder holds"
held_capture abort
: >"$work/abort.abort"
probed abort 1000 || fail "the source was not writable within 1 s of the abort: $(ls "$work"/probe.abort.* 2>/dev/null)"
release "$(cat "$work/held.abort")"
wait "$held_client" || true
grep -q '"aborted": true' "$work/client.abort.json" || fail "no abort was sent: $(cat "$work/client.abort.json")"

step "freeze: stop signal while the builder holds"
held_capture term
kill -TERM "$agent_pid"
probed term 1000 || fail "the source was not writable within 1 s of SIGTERM: $(ls "$work"/probe.term.* 2>/dev/null)"
release "$(cat "$work/held.term")"
wait "$agent_pid" || true
wait "$held_client" || true

step "freeze: destination full in the wizard"
storage=/run/media/root/E2E
mkdir -p "$storage"
mount -t tmpfs -o size=4g,mode=0755 tmpfs "$storage"
zlv_on_exit umount -l "$storage"
# Once the destination page has checked the free space, the storage shrinks below the copy.
cat >"$work/walk.txt" <<WALK
wait 6 300
next
wait 11 300
set m_leVmName text Copy
set m_frmVmLocation path $storage
ready next 120
run mount -o remount,size=24m $storage
onbox rm -f /tmp/e2e-onbox; for d in / /boot /srv /data /data-inner; do (echo probe >>\$d/e2e-onbox && echo \$d >>/tmp/e2e-onbox) & done; sleep 1; [ "\$(wc -l </tmp/e2e-onbox)" = 5 ]
next
wait 13 120
wait 11 900
WALK
walk_status=0
start_walk
zlv_on_exit end_processes "$walk_pid"
wait "$walk_pid" || walk_status=$?
grep -E '^(page|box|onbox|finished|handles) ' "$work/walk.out" || true
grep -q '^box 1 "There is not enough free space at the destination."' "$work/walk.out" ||
    { tail -n 40 "$work/walk.out"; fail "no box said the destination is full"; }
grep -A2 '^box 1 "There is not enough free space at the destination."' "$work/walk.out" | grep -q '^onbox 0$' ||
    fail "a source file system was not writable when the box showed"
[ "$walk_status" = 0 ] || { tail -n 40 "$work/walk.out"; fail "the walk ended with $walk_status"; }
step "done"
exit 0
