#!/usr/bin/env bash
# Installation files copied from a loop-mounted ISO image (2 GiB: 5,000 small files in nested
# folders and four 400 MB files, made by xorriso; where the kernel cannot mount iso9660, the same
# tree on an ext4 image mounted read-only) onto a loop-mounted ext4, by the migration
# library's ZlvZRVMigration_CopyVmOsInstallFiles (through zlv-zrvcall) and by `cp -a` in the same
# run, ROUNDS (default 3) pairs, ours and cp going first in turn, each copy compared with the
# source; both are timed until their copy is written back to the destination (sync -f), neither
# syncs by itself; before each copy the cached pages of the benchmark's own files alone are dropped
# (written back, then POSIX_FADV_DONTNEED), never the page cache of the whole machine. Prints MB/s
# of both, every pair's ratio and the median with its range, with the load (goal >= 0.9). Runs in a
# private mount namespace: its mounts, and the loop devices under them, go with it.
# Needs root (loop devices, mounts) and a build without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target zlv-zrvcall
# Usage: bench/install-files-copy.sh BUILD_DIR [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:?usage: bench/install-files-copy.sh BUILD_DIR [ROUNDS]}
rounds=${2:-3}
tool=$(bench_tool "$build" platform/zragent/zlv-zrvcall zlv-zrvcall)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
command -v xorriso >/dev/null || { echo "xorriso is needed (scripts/deps.sh)" >&2; exit 1; }
if [ -z "${ZLV_BENCH_INSIDE:-}" ]; then
  ZLV_BENCH_INSIDE=1 exec unshare -m --propagation private -- "$0" "$@"
fi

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
disc_loop=$(findmnt -n -o SOURCE "$work/disc")
truncate -s 6G "$work/dest.img"
# Inode tables written now: a lazy init would go on in the background during the first copy only.
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/dest.img"
mount -o loop "$work/dest.img" "$work/dest"; mounts=("$work/dest" "${mounts[@]}")
dest_loop=$(findmnt -n -o SOURCE "$work/dest")
bytes=$(du -sb "$work/disc/AMD64" | cut -f1)

# The source files' pages, the destination written back, and both images' pages below the mounts.
drop_own_caches() {
  sync -f "$work/dest"
  bench_uncache_tree "$work/disc/AMD64" "$work/dest"
  bench_uncache "$work/disc.iso" "$work/dest.img" "$disc_loop" "$dest_loop"
}
# One copy until what it wrote is on the destination's disk.
timed_copy() { bench_timed "$@" >/dev/null; local copy=$bench_s; bench_timed sync -f "$work/dest"; bench_s=$(echo "$copy + $bench_s" | bc -l); }

echo '{}' > "$work/scenario.json"
printf '[["ZlvZRVMigration_CopyVmOsInstallFiles", "$migration", "%s", "%s"]]\n' \
  "$work/disc/AMD64" "$work/dest/library" > "$work/calls.json"

# One copy into an emptied destination, from uncached pages; checked against the source.
copy_library() {
  rm -rf "$work/dest/library"
  drop_own_caches
  timed_copy "$tool" "$work/scenario.json" "$work/journal.jsonl" "$work/calls.json"
  diff -r "$work/disc/AMD64" "$work/dest/library" >/dev/null || { echo "the library's copy differs" >&2; exit 1; }
  rm -rf "$work/dest/library"
}
copy_cp() {
  rm -rf "$work/dest/cp"
  drop_own_caches
  timed_copy cp -a "$work/disc/AMD64" "$work/dest/cp"
  diff -r "$work/disc/AMD64" "$work/dest/cp" >/dev/null || { echo "cp's copy differs" >&2; exit 1; }
  rm -rf "$work/dest/cp"
}
echo "$rounds pairs, copying $((bytes / 1000000)) MB from $source_fs [$(bench_load)]"
bench_pairs "copy (ours, cp -a)" "$rounds" copy_library copy_cp
awk -v b="$bytes" -v o="$(bench_median "${bench_ours[@]}")" -v c="$(bench_median "${bench_peer[@]}")" 'BEGIN {
  printf "CopyVmOsInstallFiles: %.1f MB/s, cp -a: %.1f MB/s (medians)\n", b / 1e6 / o, b / 1e6 / c }'
bench_input="a 2 GiB ISO: 5,000 small files and four 400 MB files"
bench_summary "copy against cp -a" throughput ">=0.9"
