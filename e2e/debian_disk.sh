# Bootable Debian 12 disks on loop devices, made from the root tarball of debian_root.sh. Source it
# after testsupport/sandbox.sh inside a sandbox whose lvm2 is private (zlv_lvm_setup).
#
#   e2e_make_disks mbr|gpt WORK ROOT_TAR
#       mbr: WORK/disk1.img, an MBR disk with /boot (1) and the root file system (2), and
#            WORK/disk2.img, an MBR disk whose one partition is the LVM physical volume of group e2evg:
#            srv (two segments, ext4, mounted at /srv by the system) and scratch;
#       gpt: WORK/disk1.img, a GPT disk with a BIOS-boot partition (1), root (2) and /srv (3).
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

_e2e_mount() {
    mkdir -p "$2"
    mount "$1" "$2"
    zlv_on_exit umount -l "$2"
}

e2e_make_disks() {
    local variant=$1 work=$2 tar=$3 disk root boot srv src=$work/src
    zlv_loop_device "$work/disk1.img" 1280M
    disk=$ZLV_LOOP
    E2E_DISKS=$disk
    if [ "$variant" = mbr ]; then
        sfdisk -q "$disk" <<<$'label: dos\n2048,160MiB,L,*\n,,L' >/dev/null
        _e2e_partitions "$disk"
        boot=${disk}p1 root=${disk}p2
    else
        sgdisk -n1:2048:+1M -t1:ef02 -c1:bios -n2:0:+900M -t2:8304 -c2:root -n3:0:0 -t3:8300 -c3:srv "$disk" >/dev/null
        _e2e_partitions "$disk"
        root=${disk}p2 srv=${disk}p3
    fi
    mkfs.ext4 -q -F -L root "$root"
    _e2e_mount "$root" "$src"
    E2E_MOUNTS=$src
    if [ -n "${boot:-}" ]; then
        mkfs.ext4 -q -F -L boot "$boot"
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
    local fstab="UUID=$(blkid -s UUID -o value "$root") / ext4 errors=remount-ro 0 1"$'\n'
    [ -n "${boot:-}" ] && fstab+="UUID=$(blkid -s UUID -o value "$boot") /boot ext4 defaults 0 2"$'\n'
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
    _e2e_grub "$src" "$disk" "$root" "${boot:-}"
    # As on a computer that has run a while, what was written is on the disk.
    sync
}

# grub-pc's boot code on DISK from the system's own grub, and a configuration that boots its kernel
# on the serial console.
_e2e_grub() {
    local src=$1 disk=$2 root=$3 boot=$4 kernel dir=/boot search m
    kernel=$(basename "$(ls -d "$src"/lib/modules/*)")
    search=$(blkid -s UUID -o value "$root")
    if [ -n "$boot" ]; then
        dir= search=$(blkid -s UUID -o value "$boot")
    fi
    for m in dev proc sys; do mount --rbind "/$m" "$src/$m"; done
    chroot "$src" grub-install --target=i386-pc --boot-directory=/boot "$disk" >/dev/null 2>&1 ||
        chroot "$src" grub-install --target=i386-pc --boot-directory=/boot "$disk"
    for m in sys proc dev; do umount -R "$src/$m"; done
    cat >"$src/boot/grub/grub.cfg" <<CFG
set timeout=0
insmod part_msdos
insmod part_gpt
insmod ext2
search --no-floppy --fs-uuid --set=root $search
linux $dir/vmlinuz-$kernel root=UUID=$(blkid -s UUID -o value "$root") ro console=ttyS0,115200
initrd $dir/initrd.img-$kernel
boot
CFG
}
