#!/usr/bin/env bash
# A running Debian 12 computer migrated through the agent's wizard on the live backend, and its copy
# booted. Run as root:
#
#   running_system_migration_test.sh mbr|gpt|lvm WIZARD_WALK CACHE_DIR [--agent-beside] [--agent HOSTSHIFTER]
#   running_system_migration_test.sh whole WIZARD_WALK CACHE_DIR --agent HOSTSHIFTER
#   running_system_migration_test.sh deb WIZARD_WALK CACHE_DIR --deb PACKAGE_DIR
#
# --agent-beside keeps the wizard's program, log and temporary files off the source (its file
# systems are still mounted and written to). --agent: after the wizard, the agent road too: the
# agent's console server (hostshifter -c) runs from the source's root, and the python migration
# client (testsupport/peers/migration_client.py) logs in as root over TLS and copies every volume.
#
# The source: a bootable Debian 12 disk made by debootstrap (debian_root.sh, debian_disk.sh), its file
# systems mounted in this test's private mount namespace. The root file system is the running
# system's: the wizard's program (a copy of zlv-wizardwalk and the project's libraries) runs from it,
# its trace log goes to its /var/log and its temporary folder is its /tmp, and writers append to
# files on the source while the data moves. The wizard migrates it (zlv-wizardwalk --side 0 --flags
# 0x18, ZLV_ZRAGENT_BACKEND=live) into a VM bundle on an ext4 disk mounted under /run/media, in a
# network namespace of its own (the agent's port is fixed). Each copied image then has the source's
# partition table, clean file systems (e2fsck -fn) holding every file recorded before the copy, the
# appended files as whole-line prefixes of what the writers wrote; and the copy boots in qemu (TCG)
# to root's automatic login on the serial console, where systemctl is-system-running says "running".
#
# lvm: the layout Debian's installer makes by default, the root on a logical volume (debian_disk.sh).
# The wizard says that the system on logical volumes cannot become a bootable VM, the walk answers
# Continue and the volumes are copied as data disks: /boot into the disk's image, the root volume into
# the image of the LVM volumes; the writer on the root stalled while the copy froze it.
#
# whole: a data disk as cloud and data disks often are, one ext4 without a partition table, mounted at
# /srv beside the mbr layout's running system. The agent's console server serves the python client,
# which copies that disk alone by a capture and by a migration while a writer appends to a log on it:
# the file system is frozen for each copy, and each image, of the disk's size and without a table,
# holds it clean and whole at sector 0. Nothing is booted.
#
# freeze: the whole layout and a third disk whose physical volume (partition 1) carries a volume
# mounted and written only in another mount namespace, and whose partition 2, mounted at /data,
# holds an image file whose file system is mounted at /data-inner through a loop device, each
# written meanwhile (freeze_cases.sh): a capture of that disk freezes them all, each copy consistent;
# an abort, or a stop signal to the agent, while the client's builder holds leaves the source
# writable within 1 s; the wizard's "not enough free space" box shows with the source writable.
#
# deb: the network road a user takes, on the mbr layout. The package of PACKAGE_DIR is installed in
# the source's root with apt-get install ./PACKAGE, offline (what it depends on comes from the
# packages downloaded once into the cache); the installed hostshifter -c runs chrooted there, on the
# source's own libraries, in this test's network namespace; the python migration client copies every
# volume over TLS from another namespace joined to it by a veth pair; the copy boots.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../testsupport/sandbox.sh"
zlv_require_root
variant=$1 walk=$2 cache=$3 beside= agent= deb=
options=("${@:4}")
for ((i = 0; i < ${#options[@]}; i++)); do
    case ${options[i]} in
    --agent-beside) beside=--agent-beside ;;
    --agent) agent=${options[++i]} ;;
    --deb) deb=$(ls "${options[++i]}"/*.deb 2>/dev/null | head -n1) ;;
    esac
done
if [ "$variant" = deb ] && [ -z "$deb" ]; then
    echo "FAIL: no package to install" >&2
    exit 1
fi
if { [ "$variant" = whole ] || [ "$variant" = freeze ]; } && [ -z "$agent" ]; then
    echo "FAIL: the $variant variant copies through the agent: --agent HOSTSHIFTER" >&2
    exit 1
fi
if [ -z "${ZLV_IN_SANDBOX:-}" ]; then
    # The root tree first, and what the package needs installed in it, while this computer's network
    # is there to download them.
    unshare --mount --propagation private -- bash -euo pipefail -c \
        '. "$1/../testsupport/sandbox.sh"; . "$1/debian_root.sh"; e2e_debian_root "$2"
         [ -z "$3" ] || e2e_deb_root "$2" "$3"' - "$here" "$cache" "$deb"
fi
# A PID namespace too: whatever this test started (qemu, the writers, the wizard) ends with it.
zlv_enter_sandbox -n -p -- "$@"

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "[$(date -u +%T) +${SECONDS}s] $*"; }
for tool in debootstrap qemu-system-x86_64 sgdisk sfdisk e2fsck lvm; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/deps.sh installs it)"
done

zlv_temp_dir
work=$ZLV_TMP
# This test's own /run: the external disk's mount point and lvm2's run folders.
zlv_tmpfs /run mode=0755
zlv_lvm_setup "$work/lvm"
. "$here/debian_root.sh"
. "$here/debian_disk.sh"

step "root tree"
e2e_debian_root "$cache"
layout=$variant root_tar=$E2E_ROOT_TAR
[ "$variant" = freeze ] && layout=whole
if [ "$variant" = deb ]; then
    e2e_deb_root "$cache" "$deb"
    layout=mbr root_tar=$E2E_DEB_ROOT_TAR
fi
step "source disks ($layout)"
e2e_make_disks "$layout" "$work" "$root_tar"
src=$work/src
IFS=: read -r -a mounts <<<"$E2E_MOUNTS"
IFS=: read -r -a disks <<<"$E2E_DISKS"

# The running system: the source's root is the wizard's root (chroot, so it is mounted at "/"), its
# program and libraries (without their debugging sections, which would triple what the disk holds) in
# /opt/zolvane there, its trace log in the source's /var/log and its temporary files in the source's
# /tmp. The runtime libraries the Debian system does not have (Qt, the sanitizers) come from this
# computer's /usr, bound over the source's. With --agent-beside, /opt/zolvane, /var/log and /tmp are
# folders of this test bound there instead.
step "running system"
stage=$src/opt/zolvane
mkdir -p "$stage" "$src/run" "$src/proc" "$src/sys" "$src/dev"
if [ "$beside" = --agent-beside ]; then
    stage=$work/program
    mkdir -p "$stage" "$work/log" "$work/tmp"
    chmod 1777 "$work/tmp"
fi
mkdir -p "$stage/lib"
# A program and the project's libraries it takes, those outside the system's folders.
stage_program() {
    objcopy --strip-debug "$1" "$stage/${1##*/}"
    ldd "$1" | sed -n 's/^.* => \(\/.*\) (0x[0-9a-f]*)$/\1/p' | while read -r lib; do
        case $lib in /lib/* | /lib64/* | /usr/*) ;; *) [ -e "$stage/lib/${lib##*/}" ] || objcopy --strip-debug "$lib" "$stage/lib/${lib##*/}" ;; esac
    done
}
if [ "$variant" = deb ]; then
    # As a user installs it. What it depends on is installed in the root already (debian_root.sh),
    # and this namespace has no network: apt resolves the package against the installed ones.
    step "package ${deb##*/}"
    cp "$deb" "$src/tmp/"
    unshare --mount --propagation private -- bash -euo pipefail -c '
        mount --rbind /dev "$1/dev"
        mount -t proc proc "$1/proc"
        mount --rbind /sys "$1/sys"
        chroot "$1" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y ./$2"
    ' - "$src" "${deb##*/}" >"$work/apt.out" 2>&1 || { tail -n 30 "$work/apt.out"; fail "apt-get install ./${deb##*/}"; }
    grep -E '^[0-9]+ upgraded' "$work/apt.out" || true
    rm -f "$src/tmp/${deb##*/}"
    [ -x "$src/usr/bin/hostshifter" ] || fail "the package installed no /usr/bin/hostshifter"
else
    stage_program "$walk"
    [ -z "$agent" ] || stage_program "$agent"
fi
if [ -n "$agent" ] || [ "$variant" = deb ]; then
    # root logs in to the agent through its PAM service (the package's own on the deb road), with a
    # password of this run.
    if [ ! -e "$src/etc/pam.d/zragent" ]; then
        mkdir -p "$src/etc/pam.d"
        cp "$here/../packaging/zragent.pam" "$src/etc/pam.d/zragent"
    fi
    head -c 18 /dev/urandom | base64 >"$work/password"
    hash=$(openssl passwd -6 -stdin <"$work/password")
    sed -i "s|^root:[^:]*:|root:$hash:|" "$src/etc/shadow"
fi
trace=$src/var/log/zolvane.log
[ "$beside" = --agent-beside ] && trace=$work/log/zolvane.log

# Runs a command of the source's root (chroot) in a mount namespace of its own, as the running
# system has it: its /dev (for a root volume, a /dev of its own with the volume's nodes), /sys,
# /run and /proc, and this computer's /usr (but with the installed package: the source's own).
# Run it in the background (in_source ... &): the job's process becomes the command.
ownusr=
[ "$variant" = deb ] && ownusr=1
in_source() {
    exec unshare --mount --propagation private -- bash -euo pipefail -c '
    src=$1 beside=$2 work=$3 disks=$4 nodes=$5 lvloop=$6 ownusr=$7
    if [ -n "$nodes" ]; then
        # A /dev of its own, where the root volume has the nodes a system with device-mapper has.
        mount -t tmpfs -o mode=0755 tmpfs "$src/dev"
        cp -a --one-file-system /dev/. "$src/dev/"
        for m in pts shm mqueue; do [ -d "/dev/$m" ] && mount --rbind "/dev/$m" "$src/dev/$m"; done
        IFS=: read -r -a links <<<"$nodes"
        for link in "${links[@]}"; do
            mkdir -p "$src/dev/$(dirname "$link")"
            ln -s "../${lvloop#/dev/}" "$src/dev/$link"
        done
    else
        mount --rbind /dev "$src/dev"
    fi
    mount --rbind /sys "$src/sys"
    mount --rbind /run "$src/run"
    mount -t proc proc "$src/proc"
    if [ -z "$ownusr" ]; then
        mount --bind /usr "$src/usr"
        mount -o remount,bind,ro "$src/usr"
    fi
    if [ "$beside" = --agent-beside ]; then
        mount --bind "$work/program" "$src/opt/zolvane"
        mount --bind "$work/log" "$src/var/log"
        mount --bind "$work/tmp" "$src/tmp"
    fi
    shift 7
    exec chroot "$src" env TMPDIR=/tmp LD_LIBRARY_PATH=/opt/zolvane/lib ZLV_KESTRUNE_DISKS="$disks" "$@"
' - "$src" "$beside" "$work" "$E2E_DISKS" "${E2E_LV_NODES:-}" "${E2E_LV_LOOP:-}" "$ownusr" "$@"
}
# The wizard walked by $work/walk.txt from the source's root on the live backend, in the background
# (walk_pid), its lines in $work/walk.out.
start_walk() {
    mkdir -p /run/e2e
    cp "$work/walk.txt" /run/e2e/walk.txt
    in_source ZLV_ZRAGENT_BACKEND=live QT_QPA_PLATFORM=offscreen \
        /opt/zolvane/zlv-wizardwalk --side 0 --flags 0x18 --script /run/e2e/walk.txt >"$work/walk.out" 2>&1 &
    walk_pid=$!
}
# What the copy must hold: every file of each file system but those that change while it runs.
record() {
    (cd "$1" && find . -xdev -type f ! -path './var/log/*' ! -path './tmp/*' -print0 | sort -z | xargs -0r md5sum)
}
for m in "${mounts[@]}"; do
    record "$m" >"$work/sums.$(echo "${m#"$src"}" | tr / _)"
done
[ -n "${E2E_LV_FILE:-}" ] && (cd "$work/lvtree" && find . -type f -print0 | sort -z | xargs -0r md5sum) >"$work/sums.lv"

# Writers append numbered lines, one write each, to a log on the root and on /srv.
writers=()
start_writer() {
    (
        i=0
        while :; do
            printf 'writer line %08d %s %s\n' "$i" "$EPOCHREALTIME" "................................................" >>"$1"
            i=$((i + 1))
            sleep 0.01
        done
    ) &
    writers+=($!)
    zlv_on_exit kill "$!"
}
start_writer "$src/var/log/e2e-writer.log"
[ "$variant" = gpt ] && start_writer "$src/srv/e2e-writer.log"

# The agent road: the agent's console server (the staged one, or the package's) from the source's
# root; the python migration client, run through the command prefix given (a network namespace),
# logs in as root over TLS to HOST and keeps the images in $images (default $work/agent), with the
# options of $client_options. The agent stops afterwards.
client_options=()
agent_road() {
    local host=$1 client=0 images=${images:-$work/agent}
    shift
    local program=/opt/zolvane/hostshifter
    [ "$variant" = deb ] && program=/usr/bin/hostshifter
    in_source "$program" -c >"$work/agent.out" 2>&1 &
    agent_pid=$!
    zlv_on_exit kill "$agent_pid"
    zlv_wait_for_text "$work/agent.out" "Ready to migrate" 120 || { cat "$work/agent.out"; fail "the agent did not listen"; }
    mkdir -p "$images"
    "$@" python3 "$here/../testsupport/peers/migration_client.py" "$host" 1622 --tls --user root \
        --password-file "$work/password" --images "$images" --timeout 120 "${client_options[@]}" >"$work/client.json" ||
        client=$?
    kill -TERM "$agent_pid"
    wait "$agent_pid" || true
    cat "$work/client.json"
    cat "$work/agent.out"
    [ "$client" = 0 ] || { tail -n 80 "$trace"; fail "the agent road's migration ended with $client"; }
    ! grep -q 'Migration refused' "$work/agent.out" || fail "the agent refused the migration"
}

# The image file of the client's copy of disk NUMBER ("lvm": of the LVM volumes).
client_image() {
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["lvm"] if sys.argv[2] == "lvm" else r["disks"][sys.argv[2]])' \
        "$work/client.json" "$1"
}

if [ "$variant" = deb ]; then
    # The client in a network namespace of its own, joined to this one by a veth pair. Its name is
    # kept in this test's private /run, and the namespace ends with the test's mount namespace.
    step "network"
    ip netns add e2e-client
    ip link add e2e-agent type veth peer name e2e-client netns e2e-client
    ip addr add 10.213.1.1/24 dev e2e-agent
    ip link set e2e-agent up
    ip -n e2e-client link set lo up
    ip -n e2e-client addr add 10.213.1.2/24 dev e2e-client
    ip -n e2e-client link set e2e-client up
    step "migration"
    agent_road 10.213.1.1 ip netns exec e2e-client
    kill "${writers[@]}"
    wait "${writers[@]}" 2>/dev/null || true
    sync
elif [ "$variant" != whole ] && [ "$variant" != freeze ]; then
# The external disk, where the user's desktop mounts it.
step "external disk"
truncate -s 4G "$work/external.img"
mkfs.ext4 -q -F -L E2E "$work/external.img"
storage=/run/media/root/E2E
mkdir -p "$storage"
mount -o loop "$work/external.img" "$storage"
zlv_on_exit umount -l "$storage"

# The walk: the agent's first page collects this computer, the destination page takes the name and
# the storage, then the data moves; the wizard runs from the source's root.
step "migration"
# The root on a logical volume: the wizard asks whether to copy the volumes as data disks; Continue.
question=
[ "$variant" = lvm ] && question="answer 0"
cat >"$work/walk.txt" <<WALK
wait 6 300
$question
next
wait 11 300
set m_leVmName text Copy
set m_frmVmLocation path $storage
ready next 120
next
wait 13 120
wait 14 1200
ready cancel 120
cancel
WALK
walk_status=0
start_walk
# A box but the question asked means the walk is off its way: it is not waited for to the end of
# its patience.
boxes=0
[ "$variant" = lvm ] && boxes=1
while kill -0 "$walk_pid" 2>/dev/null; do
    [ "$(grep -c '^box ' "$work/walk.out")" -gt "$boxes" ] && sleep 5 && kill "$walk_pid" 2>/dev/null
    sleep 1
done
wait "$walk_pid" || walk_status=$?
kill "${writers[@]}"
wait "${writers[@]}" 2>/dev/null || true
sync
cat "$work/walk.out" | grep -E '^(page|box|finished|handles) ' || true
[ "$walk_status" = 0 ] || { tail -n 40 "$work/walk.out"; grep -iE 'error|fail|refus|cannot' "$trace" | tail -n 30; fail "the walk ended with $walk_status"; }
# Straight through, no question asked but whether to copy data disks; the last page of a copy
# offers Cancel alone, to close.
pages=$(grep -E '^(page|box) ' "$work/walk.out" | sed 's/^\(box [0-9]*\) .*/\1/' | tr '\n' ' ')
expected="page 6 page 11 page 13 page 14 "
[ "$variant" = lvm ] && expected="page 6 box 3 page 11 page 13 page 14 "
[ "$pages" = "$expected" ] || { tail -n 40 "$work/walk.out"; grep -iE 'error|fail|refus|cannot' "$trace" | tail -n 30; fail "the migration did not finish"; }
fi
step "checks"
# A VM's bundle; data disks in a folder of their own; the images of the python client.
case $variant in
deb) bundle=$work/agent ;;
whole | freeze) bundle=$work ;;
lvm) bundle=$(dirname "$(find "$storage" -name '*.hdd' | head -n1)") ;;
*) bundle=$storage/Copy.zvm ;;
esac
ls -la "$bundle"

# A partition's file system in an image: no journal to recover (the copy was made frozen), clean,
# every recorded file, and the appended log (a path inside it; SOURCE_LOG the writer's whole file) a
# prefix of whole lines.
check_fs() {
    local image=$1 number=$2 start size
    read -r start size < <(partx -g -o START,SECTORS -n "$number" "$image")
    check_volume "$image" $((start * 512)) $((size * 512)) "partition $number of $image" "${@:3}"
}

# The same of the file system at OFFSET (BYTES long) of IMAGE, which WHAT names.
check_volume() {
    local image=$1 offset=$2 bytes=$3 what=$4 sums=$5 log=${6:-} source_log=${7:-} loop features
    loop=$(losetup -f --show -r -o "$offset" --sizelimit "$bytes" "$image")
    zlv_on_exit losetup -d "$loop"
    features=$(dumpe2fs -h "$loop" 2>/dev/null | sed -n 's/^Filesystem features://p')
    case $features in *needs_recovery*) fail "$what: its file system has a journal to recover" ;; esac
    e2fsck -fn "$loop" >"$work/e2fsck.out" 2>&1 || { cat "$work/e2fsck.out"; fail "e2fsck: $what"; }
    mkdir -p "$work/check"
    # ext4 mounts ext2 too, and leaves the journal of an ext3 or ext4 as the copy holds it.
    mount -t ext4 -o ro,noload "$loop" "$work/check"
    (cd "$work/check" && md5sum -c --quiet "$sums" >"$work/md5sum.out" 2>&1) || {
        cat "$work/md5sum.out"
        explain "$loop" "$sums"
        fail "files differ on $what"
    }
    if [ -n "$log" ]; then
        local copied=$work/check/$log length
        length=$(stat -c %s "$copied")
        [ "$length" -gt 0 ] || fail "$log is empty in the copy"
        [ "$length" -lt "$(stat -c %s "$source_log")" ] || fail "$log did not grow after the copy"
        cmp -n "$length" "$copied" "$source_log" || fail "$log in the copy is not a prefix of the source's"
        [ "$(tail -c 1 "$copied" | od -An -c | tr -d ' ')" = '\n' ] || fail "$log in the copy ends inside a line"
        echo "$what: $log holds $(wc -l <"$copied") of $(wc -l <"$source_log") lines"
    fi
    umount "$work/check"
}

# Where the files that differ in the copy on COPY_VOLUME (md5sum.out) differ from the source's, what
# the snapshots said, and what the kernel said of the loop devices under the source and the copy (a
# write-back that a full host file system refused is lost without a word elsewhere): the mount point
# of the source comes from the name of the SUMS file.
explain() {
    local volume=$1 sums=$2 mount source file devices
    devices=$(for d in ${E2E_DISKS//:/ } $(findmnt -n -o SOURCE --mountpoint "${storage:-/nonexistent}" 2>/dev/null); do
        basename "$d"
    done | paste -sd'|')
    [ -z "$devices" ] || dmesg 2>/dev/null | grep -E "(^|[^0-9a-z])($devices)([p,:) ]|\$)" | grep -iE 'error|lost|space' | tail -n 20 || true
    grep -E 'Froze|Thawed|thawed|page cache|Snapshot of|Failed to read|flush|close' "$trace" || true
    mount=${sums##*/sums.}
    mount=$src${mount//_//}
    source=$(findmnt -n -o SOURCE --mountpoint "$mount" 2>/dev/null) || return 0
    sed -n 's/^\(.*\): FAILED$/\1/p' "$work/md5sum.out" | while read -r file; do
        python3 "$here/explain_difference.py" "$volume" "$source" "$mount/$file" "/${file#./}" || true
    done
}

# The table of a copy is the source's (but for the device names and the disk identifier).
same_table() {
    local filter='grep -v -e "^device:" -e "^label-id:" | sed "s|^[^ ]* :|p :|"'
    diff <(sfdisk -d "$1" | eval "$filter") <(sfdisk -d "$2" | eval "$filter") || fail "the table of $1 is not $2's"
}

# The copy boots: qemu is killed by the checker on every way out.
boot() {
    local state
    step "boot of $*"
    if ! python3 "$here/boot_check.py" --log "$work/console.log" --timeout 900 "$@" >"$work/boot.out"; then
        tail -c 3000 "$work/console.log"
        fail "no login on the serial console of $*"
    fi
    cat "$work/boot.out"
    state=$(sed -n 's/^state //p' "$work/boot.out")
    [ "$state" = running ] || fail "the copy booted to state $state"
}

# The writer of LOG on the root stalled while the root was frozen for its copy: its longest gap
# between two lines (each says when it was written) overlaps a freeze of "/" in the trace.
stalled() {
    python3 "$here/freeze_stall.py" "$trace" "$1" / "$src"
}

# The image of IMAGES... whose partition has the file-system label LABEL: "IMAGE NUMBER".
labelled() {
    local image number start
    for image in "${@:2}"; do
        while read -r number start; do
            [ "$(blkid -p -O $((start * 512)) -s LABEL -o value "$image" 2>/dev/null)" = "$1" ] && echo "$image $number" && return 0
        done < <(partx -g -o NR,START "$image" 2>/dev/null)
    done
    return 1
}

[ "$variant" = freeze ] && . "$here/freeze_cases.sh"

if [ "$variant" = whole ]; then
    for road in capture migration; do
        step "whole disk by $road"
        client_options=(--disk 2)
        [ "$road" = capture ] && client_options+=(--capture)
        # The trace begins with the first road's agent.
        froze=$(grep -sc 'Froze file system /srv ' "$trace" || true)
        froze=${froze:-0}
        start_writer "$src/srv/e2e-$road.log"
        images=$work/whole-$road agent_road 127.0.0.1
        kill "${writers[-1]}"
        wait "${writers[-1]}" 2>/dev/null || true
        sync
        [ "$(grep -c 'Froze file system /srv ' "$trace")" -gt "$froze" ] ||
            fail "/srv was not frozen for the $road: $(grep -E 'Froze|Thawed' "$trace" | tail -n 4)"
        image=$work/whole-$road/$(client_image 2)
        [ "$(stat -c %s "$image")" = "$(blockdev --getsize64 "${disks[1]}")" ] || fail "the $road's image is not of the disk's size"
        ! sfdisk -d "$image" >/dev/null 2>&1 || fail "the $road's image has a partition table: $(sfdisk -d "$image")"
        check_volume "$image" 0 "$(stat -c %s "$image")" "the $road's image" "$work/sums._srv" \
            "e2e-$road.log" "$src/srv/e2e-$road.log"
    done
    step "done"
    exit 0
fi

if [ "$variant" = lvm ]; then
    grep -q 'VM operating system validation result 8' "$trace" || fail "the system on logical volumes was not reported"
    grep -q 'Froze file system / ' "$trace" || fail "the root volume was not frozen: $(grep -E 'Froze|Thawed' "$trace")"
    stalled "$src/var/log/e2e-writer.log" || fail "the writer on the root did not stall while the root was frozen"
    # /boot in the disk's image, the root volume in the image of the LVM volumes: LOG is the root
    # writer's log in them. The disk's image has the source's table, every partition numbered as
    # there; the physical volume's partition, not copied, keeps its entry but holds no volume.
    copies() {
        local log=$1 image number start
        shift
        read -r image number < <(labelled boot "$@") || fail "no image holds /boot: $*"
        same_table "$image" "${disks[0]}"
        start=$(partx -g -o START -n 5 "$image" | tr -d ' ')
        [ -z "$(blkid -p -O $((start * 512)) -o value -s TYPE "$image" 2>/dev/null)" ] ||
            fail "partition 5 of $image holds $(blkid -p -O $((start * 512)) "$image")"
        check_fs "$image" "$number" "$work/sums._boot"
        read -r image number < <(labelled root "$@") || fail "no image holds the root volume: $*"
        check_fs "$image" "$number" "$work/sums." "var/log/$log" "$src/var/log/$log"
    }
    copies e2e-writer.log "$bundle"/*.hdd
    [ -n "$agent" ] || { step "done"; exit 0; }

    # The agent road: its console server from the source's root, in this test's network namespace,
    # and the python client over TLS; a writer appends to a log of its own on the root meanwhile.
    step "agent road"
    start_writer "$src/var/log/e2e-agent-writer.log"
    agent_road 127.0.0.1
    kill "${writers[-1]}"
    sync
    stalled "$src/var/log/e2e-agent-writer.log" || fail "the writer on the root did not stall while the root was frozen on the agent road"
    copies e2e-agent-writer.log "$work"/agent/*.img

    # The physical volume's partition alone, copied as raw sectors by a migration and by a capture
    # while a writer appends to a log on the root: the root volume on it is frozen, by name, for
    # each copy, and in each the root volume's file system is whole.
    for road in migration capture; do
        step "physical volume by $road"
        client_options=(--physical-volumes)
        [ "$road" = capture ] && client_options+=(--capture)
        froze=$(grep -c 'Froze file system / (logical volume e2e-debian-vg/root on ' "$trace" || true)
        start_writer "$src/var/log/e2e-pv-$road.log"
        images=$work/pv-$road agent_road 127.0.0.1
        kill "${writers[-1]}"
        sync
        [ "$(grep -c 'Froze file system / (logical volume e2e-debian-vg/root on ' "$trace")" -gt "$froze" ] ||
            fail "the root volume was not frozen for its physical volume's $road: $(grep -E 'Froze|Thawed' "$trace" | tail -n 4)"
        stalled "$src/var/log/e2e-pv-$road.log" || fail "the writer on the root did not stall during the $road"
        image=$work/pv-$road/$(client_image 1)
        sfdisk -d "$image" | grep -q 'type=8e' || fail "the $road's image has no physical volume: $(sfdisk -d "$image")"
        check_volume "$image" "$E2E_LV_START" "$E2E_LV_BYTES" "the root volume in the $road's image" "$work/sums." \
            "var/log/e2e-pv-$road.log" "$src/var/log/e2e-pv-$road.log"
    done
    step "done"
    exit 0
fi
copy1=$bundle/Copy-1.hdd
[ "$variant" = deb ] && copy1=$bundle/$(client_image 1)
same_table "$copy1" "${disks[0]}"
if [ "$variant" = gpt ]; then
    check_fs "$copy1" 2 "$work/sums." var/log/e2e-writer.log "$src/var/log/e2e-writer.log"
    check_fs "$copy1" 3 "$work/sums._srv" e2e-writer.log "$src/srv/e2e-writer.log"
    boot "$copy1"
else
    check_fs "$copy1" 1 "$work/sums._boot"
    check_fs "$copy1" 2 "$work/sums." var/log/e2e-writer.log "$src/var/log/e2e-writer.log"
    # The LVM volumes in an image of their own, srv in the partition labelled so.
    lvimage=$bundle/Copy-2.hdd
    [ "$variant" = deb ] && lvimage=$bundle/$(client_image lvm)
    [ -e "$lvimage" ] || fail "no image of the LVM volumes: $(ls "$bundle")"
    srv=
    while read -r number start; do
        [ "$(blkid -p -O $((start * 512)) -s LABEL -o value "$lvimage" 2>/dev/null)" = srv ] && srv=$number
    done < <(partx -g -o NR,START "$lvimage")
    [ -n "$srv" ] || fail "no partition of $lvimage holds the srv volume"
    check_fs "$lvimage" "$srv" "$work/sums.lv"
    boot "$copy1" "$lvimage"
fi
step "done"
