#!/usr/bin/env bash
# A whole migration through the wizard on the live backend (zlv-wizardwalk --side 0 --flags 0x18,
# offscreen): the agent's own server serves a 4 GiB loop disk (one ext4 partition, 60 % used, on a
# disk-backed file, its cached pages dropped first) and the library writes its image into a tmpfs;
# against `e2image -ra` of the same partition into the same tmpfs, in the same run. Prints the
# used bytes, the seconds and MB/s of both, the ratio ours/e2image and both peak resident sizes
# (goals: ratio >= 0.7, RSS < 256 MiB). Runs in private mount and network namespaces (the agent
# takes its fixed port 1622 there). Needs root and a build without sanitizers:
#   scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target zlv-wizardwalk
# Usage: bench/wizard-migrate.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
build=$(realpath "${1:?usage: bench/wizard-migrate.sh BUILD_DIR [SIZE_MIB]}")
size_mib=${2:-4096}
walk=$build/RelocorGUI/tests/zlv-wizardwalk
[ -x "$walk" ] || { echo "no $walk: build it first (see the head of this script)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
if [ -z "${ZLV_BENCH_INSIDE:-}" ]; then
    ZLV_BENCH_INSIDE=1 exec unshare -m -n --propagation private -- "$0" "$@"
fi
ip link set lo up

disk_dir=$(mktemp -d /var/tmp/wizard-migrate.XXXXXX)
shm=$(mktemp -d /tmp/wizard-migrate-shm.XXXXXX)
loop=
cleanup() {
    umount -l "$shm" 2>/dev/null || true
    [ -n "$loop" ] && { partx -d "$loop" 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true; }
    rm -rf "$disk_dir" "$shm"
}
trap cleanup EXIT
mount -t tmpfs -o size=$((size_mib * 2 + 512))M tmpfs "$shm"

# The source: one partition from 1 MiB on, ext4 60 % full of incompressible files.
truncate -s "${size_mib}M" "$disk_dir/disk.img"
loop=$(losetup -f --show -P "$disk_dir/disk.img")
sfdisk -q "$loop" <<<$'label: dos\n2048,,L'
partx -u "$loop" 2>/dev/null || true
part=${loop}p1
for _ in $(seq 100); do [ -b "$part" ] && break; sleep 0.05; done
mkfs.ext4 -q -F "$part"
mkdir "$shm/mnt"
mount "$part" "$shm/mnt"
fill_mib=$((size_mib * 60 / 100))
for i in $(seq 0 $(((fill_mib - 1) / 256))); do
    head -c $((256 << 20)) /dev/urandom >"$shm/mnt/file$i"
done
umount "$shm/mnt"
used=$(dumpe2fs -h "$part" 2>/dev/null | awk -F: '/^Block count/ { n = $2 } /^Free blocks/ { f = $2 } /^Block size/ { b = $2 } END { print (n - f) * b }')

uncache() {
    sync
    dd if="$disk_dir/disk.img" iflag=nocache count=0 status=none
    blockdev --flushbufs "$part" "$loop"
}
now() { date +%s.%N; }

# Ours: the wizard from its introduction page to the summary; timed from the progress page on.
mkdir "$shm/images"
cat >"$shm/walk.txt" <<EOF
wait 6
answer 0
next
wait 11 120
set m_leVmName text Disk1
set m_frmVmLocation path $shm/images
next
wait 13 60
wait 14 3600
finish
EOF
uncache
start=
end=
while IFS= read -r line; do
    case $line in
    "page 13") start=$(now) ;;
    "page 14") end=$(now) ;;
    esac
done < <(ZLV_ZRAGENT_BACKEND=live ZLV_KESTRUNE_DISKS=$loop QT_QPA_PLATFORM=offscreen \
    /usr/bin/time -f "%M" -o "$shm/walk.time" "$walk" --side 0 --flags 0x18 --script "$shm/walk.txt" 2>"$shm/walk.err")
[ -n "$start" ] && [ -n "$end" ] || { echo "the walk did not reach the summary:" >&2; tail -n 20 "$shm/walk.err" >&2; exit 1; }
ours_rss=$(cat "$shm/walk.time")
ours_s=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
rm -rf "$shm/images"

# e2image: metadata and data in use of the same partition into a raw image on the same tmpfs.
uncache
start=$(now)
/usr/bin/time -f "%M" -o "$shm/e2image.time" e2image -ra "$part" "$shm/e2image.img"
end=$(now)
peer_s=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
peer_rss=$(cat "$shm/e2image.time")

awk -v b="$used" -v o="$ours_s" -v p="$peer_s" -v orss="$ours_rss" -v prss="$peer_rss" 'BEGIN {
    printf "used %.0f MB\n", b / 1e6
    printf "wizard (live backend)  %7.2f s  %7.1f MB/s  peak RSS %6.1f MiB\n", o, b / 1e6 / o, orss / 1024
    printf "e2image -ra            %7.2f s  %7.1f MB/s  peak RSS %6.1f MiB\n", p, b / 1e6 / p, prss / 1024
    printf "ratio ours/e2image %.2f (goal >= 0.7), RSS %s 256 MiB\n", p / o, (orss / 1024 < 256 ? "<" : ">=")
}'
