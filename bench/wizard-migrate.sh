#!/usr/bin/env bash
# A whole migration through the wizard on the live backend (zlv-wizardwalk --side 0 --flags 0x18,
# offscreen): the agent's own server serves a 4 GiB loop disk (one ext4 partition, 60 % used, on a
# disk-backed file, its cached pages dropped first) and the library writes its image into a tmpfs;
# against `e2image -ra` of the same partition into the same tmpfs, ROUNDS (default 4; an odd count
# is raised by one) pairs, the side that goes first alternating, so that each goes first as often:
# the first run of a pair can find the storage below the loop disk warmer or colder; both are
# timed as whole processes (ours from the wizard's start to its end, so the pages
# before the copy count against us), the time on the progress page is shown beside; e2image's
# image must pass `e2fsck -fn`, ours must reach the summary with the source's partition table and,
# from the partition's start on, the partition's bytes. Prints the used bytes, the seconds and
# MB/s of both, every pair, the throughput ratio ours/e2image as a median with its range and the
# median of the pairs where each side went first, with the load, and both peak resident sizes (goals: ratio >= 1.0, RSS < 256 MiB). Runs in private mount and network
# namespaces (the agent takes its fixed port 1622 there), with a tmpfs of its own on /var/log for
# the wizard's trace log. Needs root and a build without sanitizers:
#   scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target zlv-wizardwalk
# Usage: bench/wizard-migrate.sh BUILD_DIR [SIZE_MIB] [ROUNDS]
set -euo pipefail
build=$(realpath "${1:?usage: bench/wizard-migrate.sh BUILD_DIR [SIZE_MIB]}")
size_mib=${2:-4096}
. "$(dirname "$0")/lib.sh"
rounds=$(bench_even_pairs "${3:-4}" 2>/dev/null)
walk=$(bench_tool "$build" RelocorGUI/tests/zlv-wizardwalk zlv-wizardwalk)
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
mount -t tmpfs -o mode=0755 tmpfs /var/log
mkdir "$shm/tmp"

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
    chunk=$((fill_mib - i * 256))
    head -c $(((chunk < 256 ? chunk : 256) << 20)) /dev/urandom >"$shm/mnt/file$i"
done
umount "$shm/mnt"
# The superblock as written at the unmount, not as the device's cache held it before the mount.
blockdev --flushbufs "$part"
used=$(dumpe2fs -h "$part" 2>/dev/null | awk -F: '/^Block count/ { n = $2 } /^Free blocks/ { f = $2 } /^Block size/ { b = $2 } END { print (n - f) * b }')

uncache() { bench_uncache "$disk_dir/disk.img" "$part" "$loop"; }
now() { date +%s.%N; }

# Ours: the wizard from its introduction page to the summary.
cat >"$shm/walk.txt" <<EOF
wait 6
answer 0
next
wait 11 120
set m_leVmName text Disk1
set m_frmVmLocation path $shm/images
ready next 60
next
wait 13 60
wait 14 3600
finish
EOF
# The partition's table as sfdisk dumps it, without what names the device.
table() { sfdisk -d "$1" | grep -v -e '^device:' -e '^label-id:' | sed 's|^[^ ]* :|p :|'; }
want_table=$(table "$loop")
part_start=$(($(cat "/sys/class/block/${part#/dev/}/start") * 512))
part_bytes=$(blockdev --getsize64 "$part")
# The partition whole: ours must hold it byte for byte (e2image leaves blocks such as the journal's
# out of its image, which fsck then checks).
want=$(head -c "$part_bytes" "$part" | md5sum)

# run_ours: sets o (whole seconds), p (seconds on the progress page) and m (peak KiB); the image must
# hold the source's table and, from the partition's start on, the partition's bytes.
run_ours() {
    local begin start= end= line finish image
    mkdir "$shm/images"
    begin=$(now)
    while IFS= read -r line; do
        case $line in
        "page 13") start=$(now) ;;
        "page 14") end=$(now) ;;
        esac
    done < <(ZLV_ZRAGENT_BACKEND=live ZLV_KESTRUNE_DISKS=$loop QT_QPA_PLATFORM=offscreen TMPDIR=$shm/tmp \
        ZLV_ZRAGENT_JOURNAL=$shm/journal.jsonl \
        /usr/bin/time -f "%M" -o "$shm/walk.time" "$walk" --side 0 --flags 0x18 --script "$shm/walk.txt" 2>"$shm/walk.err")
    finish=$(now)
    [ -n "$start" ] && [ -n "$end" ] || { echo "the walk did not reach the summary:" >&2; tail -n 20 "$shm/walk.err" >&2; exit 1; }
    image=$shm/images/Disk1.zmigrated/Disk1-1.hdd
    [ "$(table "$image")" = "$want_table" ] || { echo "the wizard's image has another partition table" >&2; exit 1; }
    [ "$(tail -c +$((part_start + 1)) "$image" | head -c "$part_bytes" | md5sum)" = "$want" ] ||
        { echo "the wizard's image differs from the partition from the partition's start on" >&2; exit 1; }
    rm -rf "$shm/images" "$shm/journal.jsonl"
    o=$(awk -v b="$begin" -v f="$finish" 'BEGIN { print f - b }')
    p=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
    m=$(cat "$shm/walk.time")
}
# e2image: metadata and data in use of the same partition into a raw image on the same tmpfs; sets
# e (seconds) and m (peak KiB).
run_peer() {
    local start end
    start=$(now)
    /usr/bin/time -f "%M" -o "$shm/e2image.time" e2image -ra "$part" "$shm/e2image.img" 2>/dev/null
    end=$(now)
    e2fsck -fn "$shm/e2image.img" >/dev/null 2>&1 || { echo "e2image's image does not check" >&2; exit 1; }
    rm -f "$shm/e2image.img"
    e=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
    m=$(cat "$shm/e2image.time")
}

echo "$rounds pairs [$(bench_load)]"
progress_all=() ours_rss=0 peer_rss=0
ours() {
    uncache
    run_ours
    bench_s=$o progress_all+=("$p")
    if [ "$m" -gt "$ours_rss" ]; then ours_rss=$m; fi
}
peer() {
    uncache
    run_peer
    bench_s=$e
    if [ "$m" -gt "$peer_rss" ]; then peer_rss=$m; fi
}
# Each goes first in turn: what the storage below the loop disk keeps of the first read must not
# favour the same side every pair.
bench_pairs "whole migration (wizard, e2image -ra)" "$rounds" ours peer

awk -v b="$used" -v o="$(bench_median "${bench_ours[@]}")" -v g="$(bench_median "${progress_all[@]}")" \
    -v p="$(bench_median "${bench_peer[@]}")" -v orss="$ours_rss" -v prss="$peer_rss" 'BEGIN {
    printf "used %.0f MB (medians)\n", b / 1e6
    printf "wizard (live backend)  %7.2f s  %7.1f MB/s  (progress page %.2f s)  peak RSS %6.1f MiB\n", o, b / 1e6 / o, g, orss / 1024
    printf "e2image -ra            %7.2f s  %7.1f MB/s  peak RSS %6.1f MiB\n", p, b / 1e6 / p, prss / 1024
    printf "RSS %s 256 MiB\n", (orss / 1024 < 256 ? "<" : ">=")
}'
bench_input="a $size_mib MiB disk, one ext4 partition 60 % used"
bench_summary "whole migration against e2image -ra" throughput ">=1.0"
