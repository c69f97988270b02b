# Bootable Debian 12 disks on loop devices, made from the root tarball of debian_root.sh. Source it
# after testsupport/sandbox.sh inside a sandbox whose lvm2 is private (zlv_lvm_setup).
#
#   e2e_make_disks mbr|gpt|lvm|whole WORK ROOT_TAR
#       mbr: WORK/disk1.img, an MBR disk with /boot (1) and the root file system (2), and
#            WORK/disk2.img, an MBR disk whose one partition is the LVM physical volume of group e2evg:
#            srv (two segments, ext4, mounted at /srv by the system) and scratch;
#       gpt: WORK/disk1.img, a GPT disk with a BIOS-boot partition (1), root (2) and /srv (3);
#       whole: WORK/disk1.img as mbr's, and WORK/disk2.img, a data disk without a partition table
#            that is one ext4 file system from its first sector to its last, mounted at /srv (no
#            boot loader: this system is not booted);
#       lvm: WORK/disk1.img as Debian's installer lays out "use entire disk with LVM": an ext2 /boot
#            (1), an extended partition whose logical partition 5 is the physical volume of group
#            e2e-debian-vg with root (ext4) and swap_1; fstab names /dev/mapper/e2e--debian--vg-root.
#            Without device-mapper the root volume is mounted through a loop device over its one
#            segment, and E2E_LV_NODES gives the nodes a system has for it (group/root and
#            mapper/e2e--debian--vg-root, links to that loop device), to be made in a private /dev.
#       grub-pc boots the first disk. The disks' file systems stay mounted under WORK/src as the
#       system mounts them (but for the logical volume: this kernel has no device-mapper); sets
#       E2E_DISKS (the loop devices, ":" between them), E2E_MOUNTS (mount points below WORK/src
#       that are mounted, root first) and E2E_LV_FILE (the srv volume's bytes, mbr only).

_e2e_partitions() {
    partx -a "$1"
    zlv_on_exit partx -d "$1"
}

_e2e_tree() {
    local dir=$1 seed=$2 i
    mkdir -p "$dir/e2e/sub"
    for i in 1 2 3 4 5 6; do
        head -c $((i * i * 97531 + seed)) /dev/urandom >"$dir/e2e/sub/file$i"
    done
    echo "recorded before the copy ($seed)" >"$dir/e2e/hello.txt"
}

# lvm2 on the physical volume alone, without device-mapper.
_e2e_lvm() { command lvm "$1" --devices "$E2E_PV" "${@:2}"; }

# FILE into the extents of e2evg/LV, in order.
_e2e_write_lv() {
    local file=$1 lv=$2 extent=$((4 * 1024 * 1024)) start offset=0 range first count
    start=$(_e2e_lvm pvs --noheadings --units b --nosuffix -o pe_start "$E2E_PV" | tr -d ' ')
    for range in $(_e2e_lvm lvs --noheadings -o seg_pe_ranges "e2evg/$lv" | tr -d ' '); do
        range=${range##*:}
        first=${range%-*}
        count=$((${range#*-} - first + 1))
        dd if="$file" of="$E2E_PV" bs=1M iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc status=none \
            skip=$((offset * extent)) seek=$((start + first * extent)) count=$((count * extent))
        offset=$((offset + count))
    done
}

# Where the one segment of logical volume GROUP/LV lies on DISK, whose partition NUMBER is its
# physical volume $E2E_PV: "START BYTES" in bytes from the disk's start.
_e2e_lv_extents() {
    local lv=$1 disk=$2 number=$3 extent=$((4 * 1024 * 1024)) range first count pe start
    range=$(_e2e_lvm lvs --noheadings -o seg_pe_ranges "$lv" | tr -d ' ')
    [ -n "$range" ] && [ "$(_e2e_lvm lvs --noheadings -o seg_count "$lv" | tr -d ' ')" = 1 ] || {
        echo "$lv is not one segment: $range" >&2
        return 1
    }
    range=${range##*:}
    first=${range%-*}
    count=$((${range#*-} - first + 1))
    pe=$(_e2e_lvm pvs --noheadings --units b --nosuffix -o pe_start "$E2E_PV" | tr -d ' ')
    start=$(partx -g -o START -n "$number" "$disk" | tr -d ' ')
    echo "$((start * 512 + pe + first * extent)) $((count * extent))"
}

# The installer's volume group on partition 5 of DISK: root (one segment) and swap_1. The root volume's
# extents in WORK/disk1.img behind a loop device (E2E_LV_LOOP); where they lie on the disk, in bytes
# (E2E_LV_START, E2E_LV_BYTES).
_e2e_lvm_root() {
    local work=$1 disk=$2 extents
    E2E_PV=${disk}p5
    {
        _e2e_lvm pvcreate -q "$E2E_PV"
        _e2e_lvm vgcreate -q -s 4m e2e-debian-vg "$E2E_PV"
        _e2e_lvm lvcreate -q --driverloaded n -an -Zn -L 1000m -n root e2e-debian-vg
        _e2e_lvm lvcreate -q --driverloaded n -an -Zn -l 100%FREE -n swap_1 e2e-debian-vg
    } >/dev/null 2>&1
    extents=$(_e2e_lv_extents e2e-debian-vg/root "$disk" 5) || return 1
    read -r E2E_LV_START E2E_LV_BYTES <<<"$extents"
    E2E_LV_LOOP=$(losetup --find --show -o "$E2E_LV_START" --sizelimit "$E2E_LV_BYTES" "$work/disk1.img")
    zlv_on_exit losetup -d "$E2E_LV_LOOP"
    E2E_LV_NODES=e2e-debian-vg/root:mapper/e2e--debian--vg-root
}

_e2e_mount() {
    mkdir -p "$2"
    mount "$1" "$2"
    zlv_on_exit umount -l "$2"
}

e2e_make_disks() {
    local variant=$1 work=$2 tar=$3 disk root boot srv src=$work/src bootfs=ext4 rootname
    zlv_loop_device "$work/disk1.img" 1280M
    disk=$ZLV_LOOP
    E2E_DISKS=$disk
    if [ "$variant" = lvm ]; then
        sfdisk -q "$disk" <<<$'label: dos\n2048,160MiB,L,*\n,,E\n,,8e' >/dev/null
        _e2e_partitions "$disk"
        boot=${disk}p1 bootfs=ext2
        _e2e_lvm_root "$work" "$disk" || return 1
        root=$E2E_LV_LOOP
    elif [ "$variant" = mbr ] || [ "$variant" = whole ]; then
        sfdisk -q "$disk" <<<$'label: dos\n2048,160MiB,L,*\n,,L' >/dev/null
        _e2e_partitions "$disk"
        boot=${disk}p1 root=${disk}p2
        if [ "$variant" = whole ]; then
            zlv_loop_device "$work/disk2.img" 256M
            E2E_DISKS+=:$ZLV_LOOP
            srv=$ZLV_LOOP
        fi
    else
        sgdisk -n1:2048:+1M -t1:ef02 -c1:bios -n2:0:+900M -t2:8304 -c2:root -n3:0:0 -t3:8300 -c3:srv "$disk" >/dev/null
        _e2e_partitions "$disk"
        root=${disk}p2 srv=${disk}p3
    fi
    mkfs.ext4 -q -F -L root "$root"
    _e2e_mount "$root" "$src"
    E2E_MOUNTS=$src
    if [ -n "${boot:-}" ]; then
        "mkfs.$bootfs" -q -F -L boot "$boot"
        _e2e_mount "$boot" "$src/boot"
        E2E_MOUNTS+=:$src/boot
    fi
    if [ -n "${srv:-}" ]; then
        mkfs.ext4 -q -F -L srv "$srv"
        _e2e_mount "$srv" "$src/srv"
        E2E_MOUNTS+=:$src/srv
        _e2e_tree "$src/srv" 3
    fi
    tar -C "$src" --numeric-owner --xattrs -xf "$tar"
    _e2e_tree "$src/root" 1
    rootname=UUID=$(blkid -s UUID -o value "$root")
    [ "$variant" = lvm ] && rootname=/dev/mapper/e2e--debian--vg-root
    local fstab="$rootname / ext4 errors=remount-ro 0 1"$'\n'
    [ -n "${boot:-}" ] && fstab+="UUID=$(blkid -s UUID -o value "$boot") /boot $bootfs defaults 0 2"$'\n'
    [ "$variant" = lvm ] && fstab+="/dev/mapper/e2e--debian--vg-swap_1 none swap sw 0 0"$'\n'
    [ -n "${srv:-}" ] && fstab+="UUID=$(blkid -s UUID -o value "$srv") /srv ext4 defaults 0 2"$'\n'
    if [ "$variant" = mbr ]; then
        # The second disk: a physical volume whose srv volume has two segments, scratch between them.
        zlv_loop_device "$work/disk2.img" 256M
        E2E_DISKS+=:$ZLV_LOOP
        sfdisk -q "$ZLV_LOOP" <<<$'label: dos\n2048,,8e' >/dev/null
        _e2e_partitions "$ZLV_LOOP"
        E2E_PV=${ZLV_LOOP}p1
        {
            _e2e_lvm pvcreate -q "$E2E_PV"
            _e2e_lvm vgcreate -q -s 4m e2evg "$E2E_PV"
            _e2e_lvm lvcreate -q --driverloaded n -an -Zn -L 48m -n srv e2evg
            _e2e_lvm lvcreate -q --driverloaded n -an -Zn -L 16m -n scratch e2evg
            _e2e_lvm lvextend -q --driverloaded n -L +48m e2evg/srv
        } >/dev/null 2>&1
        [ "$(_e2e_lvm lvs --noheadings -o seg_count e2evg/srv | tr -d ' ')" = 2 ] || {
            echo "the srv volume has not two segments" >&2
            return 1
        }
        _e2e_tree "$work/lvtree" 2
        E2E_LV_FILE=$work/srv.ext4
        truncate -s 96M "$E2E_LV_FILE"
        mkfs.ext4 -q -F -L srv -d "$work/lvtree" "$E2E_LV_FILE"
        _e2e_write_lv "$E2E_LV_FILE" srv
        fstab+="UUID=$(blkid -s UUID -o value "$E2E_LV_FILE") /srv ext4 defaults 0 2"$'\n'
    fi
    printf '%s' "$fstab" >"$src/etc/fstab"
    [ "$variant" = whole ] || _e2e_grub "$src" "$disk" "$rootname" "${boot:-}" "$variant"
    # As on a computer that has run a while, what was written is on the disk.
    sync
}

# grub-pc's boot code on DISK from the system's own grub, and a configuration that boots its kernel
# on the serial console.
_e2e_grub() {
    local src=$1 disk=$2 root=$3 boot=$4 variant=$5 kernel dir=/boot search m
    kernel=$(basename "$(ls -d "$src"/lib/modules/*)")
    [ "${root#UUID=}" != "$root" ] && search=${root#UUID=}
    if [ -n "$boot" ]; then
        dir= search=$(blkid -s UUID -o value "$boot")
    fi
    for m in dev proc sys; do mount --rbind "/$m" "$src/$m"; done
    chroot "$src" grub-install --target=i386-pc --boot-directory=/boot "$disk" >/dev/null 2>&1 ||
        chroot "$src" grub-install --target=i386-pc --boot-directory=/boot "$disk"
    if [ "$variant" = lvm ]; then
        # As the installer leaves it: an initramfs that brings up the volume group before the root.
        echo dm_mod >>"$src/etc/initramfs-tools/modules"
        chroot "$src" update-initramfs -u -k "$kernel" >/dev/null 2>&1 || chroot "$src" update-initramfs -u -k "$kernel"
        chroot "$src" lsinitramfs "/boot/initrd.img-$kernel" | grep -q 'sbin/lvm$' || {
            echo "the initramfs has no lvm" >&2
            return 1
        }
    fi
    for m in sys proc dev; do umount -R "$src/$m"; done
    cat >"$src/boot/grub/grub.cfg" <<CFG
set timeout=0
insmod part_msdos
insmod part_gpt
insmod ext2
search --no-floppy --fs-uuid --set=root $search
linux $dir/vmlinuz-$kernel root=$root ro console=ttyS0,115200
initrd $dir/initrd.img-$kernel
boot
CFG
}
