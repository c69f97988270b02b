#!/usr/bin/env bash
# Installation files copied from a loop-mounted ISO image (2 GiB: 5,000 small files in nested
# folders and four 400 MB files, made by xorriso; where the kernel cannot mount iso9660, the same
# tree on an ext4 image mounted read-only) onto a loop-mounted ext4, by the migration
# library's ZlvZRVMigration_CopyVmOsInstallFiles (through zlv-zrvcall) and by `cp -a` in the same
# run, twice in turn (the faster of each counts); the page cache is dropped before each copy where
# that is allowed. Prints MB/s of both and the ratio (goal >= 0.9).
# Needs root (loop devices, mounts) and a build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target zlv-zrvcall
# Usage: bench/install-files-copy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/install-files-copy.sh BUILD_DIR}
tool=$build/platform/zragent/zlv-zrvcall
[ -x "$tool" ] || { echo "no $tool: build it first (see the head of this script)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
command -v xorriso >/dev/null || { echo "xorriso is needed (scripts/deps.sh)" >&2; exit 1; }

work=$(mktemp -d /var/tmp/install-files-copy.XXXXXX)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "making the image..."
tree=$work/tree/AMD64
mkdir -p "$tree"
for d in $(seq 0 49); do
  mkdir -p "$tree/sources/d$d"
  for f in $(seq 0 99); do head -c $(( (d * 100 + f) % 8192 + 1 )) /dev/urandom > "$tree/sources/d$d/f$f.inf"; done
done
for i in 1 2 3 4; do head -c $((400 * 1024 * 1024)) /dev/urandom > "$tree/install$i.wim"; done
mkdir -p "$work/disc" "$work/dest"
if grep -qw iso9660 /proc/filesystems || modprobe isofs 2>/dev/null; then
  xorriso -as mkisofs -quiet -R -J -iso-level 3 -o "$work/disc.iso" "$work/tree" 2>/dev/null
  source_fs=iso9660
else
  truncate -s 3G "$work/disc.iso"
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 -d "$work/tree" "$work/disc.iso"
  source_fs="ext4, read-only (this kernel cannot mount iso9660)"
fi
rm -rf "$work/tree"
mount -o loop,ro "$work/disc.iso" "$work/disc"; mounts+=("$work/disc")
truncate -s 6G "$work/dest.img"
# Inode tables written now: a lazy init would go on in the background during the first copy only.
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/dest.img"
mount -o loop "$work/dest.img" "$work/dest"; mounts=("$work/dest" "${mounts[@]}")
bytes=$(du -sb "$work/disc/AMD64" | cut -f1)

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || echo "(caches not dropped)" >&2; }
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

echo '{}' > "$work/scenario.json"
printf '[["ZlvZRVMigration_CopyVmOsInstallFiles", "$migration", "%s", "%s"]]\n' \
  "$work/disc/AMD64" "$work/dest/library" > "$work/calls.json"

# Two rounds, the two copies in turn; the faster of each counts (the machine may be shared).
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
lib_s=; cp_s=
for round in 1 2; do
  rm -rf "$work/dest/library" "$work/dest/cp"
  drop_caches
  lib_s=$(best "$lib_s" "$(seconds "$tool" "$work/scenario.json" "$work/journal.jsonl" "$work/calls.json")")
  diff -r "$work/disc/AMD64" "$work/dest/library" >/dev/null || { echo "the library's copy differs" >&2; exit 1; }
  drop_caches
  cp_s=$(best "$cp_s" "$(seconds cp -a "$work/disc/AMD64" "$work/dest/cp")")
done

mbs() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
echo "copied $((bytes / 1000000)) MB from $source_fs"
echo "CopyVmOsInstallFiles: $(mbs "$lib_s") MB/s"
echo "cp -a:                $(mbs "$cp_s") MB/s"
echo "ratio (library / cp): $(echo "scale=2; $cp_s / $lib_s" | bc -l)  (goal >= 0.9)"
