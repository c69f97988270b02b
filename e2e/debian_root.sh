# The root tree of a small bootable Debian 12 system, made once by debootstrap from the Debian archive
# that apt uses on this machine and kept as a tarball in a cache folder, so that later runs skip the
# download. Source it after testsupport/sandbox.sh, inside a private mount namespace.
#
#   e2e_debian_root CACHE   sets E2E_ROOT_TAR to CACHE/debian12-root.tar, made first when missing
#                           (the downloaded packages stay in CACHE/debs for a remake)
#   e2e_deb_root CACHE PACKAGE
#                           sets E2E_DEB_ROOT_TAR to a tarball of CACHE: that root with what PACKAGE
#                           depends on installed from the archive (without what they recommend), the
#                           package lists dropped; made once for each root and set of dependencies

# The first Debian mirror of apt's sources (deb822 or one-line form).
_e2e_mirror() {
    local uri
    uri=$(grep -hsE '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list | grep -oE 'https?://[^ ]*/debian/?( |$)' | head -n1 | tr -d ' ')
    echo "${uri:-http://deb.debian.org/debian}"
}

e2e_debian_root() {
    local cache=$1
    E2E_ROOT_TAR=$cache/debian12-root.tar
    mkdir -p "$cache/debs"
    # Two runs that share a build folder make it once.
    exec {_e2e_lock}>"$cache/.lock"
    flock "$_e2e_lock"
    if [ -s "$E2E_ROOT_TAR" ]; then
        flock -u "$_e2e_lock"
        return 0
    fi
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/zlv-e2e-root.XXXXXX")
    # --one-file-system: never into the package cache, should its bind mount still stand.
    zlv_on_exit rm -rf --one-file-system "$work"
    # debootstrap takes its folders on a command line it splits on spaces: give it paths without any.
    mkdir "$work/root" "$work/debs"
    # In memory: dpkg's many syncs cost minutes on a busy disk.
    mount -t tmpfs -o size=3g,mode=0755 tmpfs "$work/root"
    mount --bind "$cache/debs" "$work/debs"
    local status=0
    _e2e_build_root "$work/root" "$work/debs" "$(_e2e_mirror)" >"$cache/debootstrap.log" 2>&1 || status=$?
    if [ "$status" = 0 ]; then
        tar -C "$work/root" --numeric-owner --xattrs -cf "$E2E_ROOT_TAR.part" . && mv "$E2E_ROOT_TAR.part" "$E2E_ROOT_TAR" || status=$?
    fi
    umount "$work/debs"
    umount -R "$work/root"
    flock -u "$_e2e_lock"
    if [ "$status" != 0 ]; then
        echo "debootstrap failed ($status); the end of $cache/debootstrap.log:" >&2
        tail -n 30 "$cache/debootstrap.log" >&2
    fi
    return "$status"
}

e2e_deb_root() {
    local cache=$1 package=$2 depends key work status=0
    depends=$(dpkg-deb -f "$package" Depends)
    # A new root tarball or other dependencies make a new one; the one made before goes.
    key=$({ echo "$depends"; stat -c '%s %Y' "$cache/debian12-root.tar"; } | md5sum | cut -c1-16)
    E2E_DEB_ROOT_TAR=$cache/debian12-deb-$key.tar
    # A lock of its own: the tests that need the plain root do not wait for this one.
    exec {_e2e_lock}>"$cache/.deb-lock"
    flock "$_e2e_lock"
    if [ -s "$E2E_DEB_ROOT_TAR" ]; then
        flock -u "$_e2e_lock"
        return 0
    fi
    rm -f "$cache"/debian12-deb-*.tar
    work=$(mktemp -d "${TMPDIR:-/tmp}/zlv-e2e-deb.XXXXXX")
    zlv_on_exit rm -rf --one-file-system "$work"
    mkdir -p "$work/root" "$cache/debs/partial"
    mount -t tmpfs -o size=3g,mode=0755 tmpfs "$work/root"
    {
        tar -C "$work/root" --numeric-owner --xattrs -xf "$cache/debian12-root.tar" &&
            # The downloads go with the root's own packages, kept for a remake.
            mount --bind "$cache/debs" "$work/root/var/cache/apt/archives" &&
            mount --rbind /dev "$work/root/dev" &&
            mount -t proc proc "$work/root/proc" &&
            cp /etc/resolv.conf "$work/root/etc/resolv.conf" &&
            cp "$(ldconfig -p | awk '/libeatmydata\.so\.1 / && /x86-64/ { print $NF; exit }')" "$work/root/eatmydata.so" &&
            chroot "$work/root" apt-get update &&
            chroot "$work/root" env DEBIAN_FRONTEND=noninteractive LD_PRELOAD=/eatmydata.so \
                apt-get satisfy -y --no-install-recommends "$depends" &&
            umount -R "$work/root/dev" "$work/root/proc" "$work/root/var/cache/apt/archives" &&
            rm -rf "$work/root/eatmydata.so" "$work/root"/var/lib/apt/lists/* "$work/root"/var/cache/apt/*.bin \
                "$work/root"/usr/share/{doc,man,info,locale}/* &&
            tar -C "$work/root" --numeric-owner --xattrs -cf "$E2E_DEB_ROOT_TAR.part" . &&
            mv "$E2E_DEB_ROOT_TAR.part" "$E2E_DEB_ROOT_TAR"
    } >"$cache/deb-root.log" 2>&1 || status=$?
    umount -R "$work/root"
    flock -u "$_e2e_lock"
    if [ "$status" != 0 ]; then
        rm -f "$E2E_DEB_ROOT_TAR.part"
        echo "installing what the package needs failed ($status); the end of $cache/deb-root.log:" >&2
        tail -n 30 "$cache/deb-root.log" >&2
    fi
    return "$status"
}

# Called in a status test, where set -e does not hold: each step that matters returns.
_e2e_build_root() {
    local root=$1 debs=$2 mirror=$3
    echo "mirror: $mirror"
    # Two stages, so that the initramfs is made once, small, with the virtual machine's drivers only.
    DEBIAN_FRONTEND=noninteractive debootstrap --foreign --variant=minbase --cache-dir="$debs" \
        --include=systemd-sysv,udev,dbus,kmod,linux-image-amd64,grub-pc,lvm2,e2fsprogs,zstd \
        bookworm "$root" "$mirror" || return 1
    mkdir -p "$root/etc/initramfs-tools/conf.d"
    printf 'MODULES=list\nCOMPRESS=zstd\n' >"$root/etc/initramfs-tools/conf.d/e2e"
    printf '%s\n' virtio_pci virtio_blk virtio_scsi ata_piix ahci sd_mod ext4 >"$root/etc/initramfs-tools/modules"
    # Without syncs: each one waits for every disk of this busy machine, and the tree is in memory.
    cp "$(ldconfig -p | awk '/libeatmydata\.so\.1 / && /x86-64/ { print $NF; exit }')" "$root/eatmydata.so" || return 1
    DEBIAN_FRONTEND=noninteractive LD_PRELOAD=/eatmydata.so chroot "$root" /debootstrap/debootstrap --second-stage ||
        return 1
    rm "$root/eatmydata.so"
    # A first boot must not stop to ask (systemd-firstboot) and every copy of the image boots alike.
    echo e2e-debian >"$root/etc/hostname"
    printf '127.0.0.1 localhost\n127.0.1.1 e2e-debian\n' >"$root/etc/hosts"
    echo 5a2bd1e7c0f94d6e8b3c7a1f0e9d2c4b >"$root/etc/machine-id"
    ln -sf /usr/share/zoneinfo/Etc/UTC "$root/etc/localtime"
    # root logs in on the serial console by itself, so a check can type commands there.
    mkdir -p "$root/etc/systemd/system/serial-getty@ttyS0.service.d"
    cat >"$root/etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf" <<'UNIT'
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin root --noclear --keep-baud 115200,57600,38400,9600 %I $TERM
UNIT
    # What the tests do not need, so there is less to copy: documentation, translations, the
    # package archives, and the drivers of hardware no virtual machine of ours has.
    rm -rf "$root"/usr/share/{doc,man,info,locale}/* "$root"/var/cache/apt/*.bin "$root"/var/cache/apt/archives/*.deb
    local kernel
    kernel=$(basename "$(ls -d "$root"/lib/modules/*)")
    local modules=$root/lib/modules/$kernel/kernel keep
    # fs/mbcache.ko is a file of fs/ itself: ext4 needs it, and every initramfs made in the root takes it.
    keep='^(fs/mbcache\.ko|(fs/(ext4|jbd2|fat|vfat|nls)|drivers/(block|ata|scsi|virtio|md|char|tty|cdrom|acpi|firmware|parport|input/(serio|keyboard|misc))|lib|crypto|arch|block|mm|virt)/)'
    (cd "$modules" && find . -name '*.ko*' | sed 's|^\./||' | grep -Ev "$keep" | xargs -r rm -f)
    find "$modules" -depth -type d -empty -delete
    chroot "$root" depmod -a "$kernel"
}
