#!/usr/bin/env bash
# The start of a raw copy of a mounted volume beside another user's large mount tables: from the
# start of `zlv-migtool snapshot --hold` to its file system frozen and the copy ready (the line
# "held"), while NAMESPACES other mount namespaces hold MOUNTS bind mounts each, against findmnt
# asking each of those namespaces where the volume's device is mounted (`findmnt -N PID -S DEVICE`,
# one namespace after another: what reading their tables costs the kernel) and fsfreeze freezing
# and thawing it. PAIRS (4) pairs, the side that goes first alternating; every start of ours must
# freeze the volume and its copy deliver what it announced, every findmnt must find the mount in
# its namespace. Our start without the other namespaces is measured first, for reference. Prints
# every pair, the medians and the time ratio ours/peer with its range and the load (no goal: the
# point is that ours does not grow with the other tables). Root; everything happens in a private
# mount namespace, the volume an ext4 on a loop device of a file in a tmpfs.
# usage: bench/capture-start-mounts.sh BUILD_DIR [NAMESPACES] [MOUNTS] [PAIRS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
spaces=${2:-20}
mounts=${3:-20000}
pairs=${4:-4}
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
tool=$(bench_tool "$build" agent/migration/tests/zlv-migtool zlv-migtool)
# Once, in a mount namespace of its own: nothing it mounts reaches the machine's.
if [ -z "${ZLV_BENCH_PRIVATE:-}" ]; then
    exec unshare --mount --propagation private env ZLV_BENCH_PRIVATE=1 bash "$0" "$build" "$spaces" "$mounts" "$pairs"
fi

work=$(mktemp -d)
mount -t tmpfs -o mode=0700 tmpfs "$work"
holders=()
cleanup() {
    set +e
    [ ${#holders[@]} = 0 ] || kill "${holders[@]}" 2>/dev/null
    wait 2>/dev/null
    fsfreeze -u "$work/vol" 2>/dev/null
    umount "$work/vol" 2>/dev/null
    [ -z "${loop:-}" ] || { partx -d "$loop" 2>/dev/null; losetup -d "$loop"; }
    umount -l "$work"
    rmdir "$work"
}
trap cleanup EXIT

truncate -s 512M "$work/disk.img"
sfdisk -q "$work/disk.img" <<<$'label: dos\n2048,,L'
loop=$(losetup --find --show "$work/disk.img")
partx -a "$loop"
mkfs.ext4 -q -F "${loop}p1"
mkdir "$work/vol" "$work/log"
mount "${loop}p1" "$work/vol"
for i in $(seq 200); do head -c 256K /dev/urandom >"$work/vol/file$i"; done
sync -f "$work/vol"

# ours: the tool started, timed until it holds the frozen snapshot, then let go; it must have frozen
# the volume, and its copy must deliver what Init announced.
mkfifo "$work/hold" "$work/out"
ours() {
    local start line rest
    start=$EPOCHREALTIME
    ZLV_KESTRUNE_DISKS=$loop "$tool" --log "$work/log" snapshot --hold 1:1 "$work/snap.img" \
        <"$work/hold" >"$work/out" 2>>"$work/log/stderr" &
    local pid=$!
    exec {hold}>"$work/hold" {out}<"$work/out"
    read -r -u "$out" line || line=
    bench_s=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
    echo go >&"$hold"
    rest=$(cat <&"$out")
    exec {hold}>&- {out}<&-
    wait "$pid" || { echo "ours: the snapshot failed: $line $rest; $(tail -3 "$work/log/stderr")" >&2; exit 1; }
    case $line in held\ delivered=*) ;; *) echo "ours: no snapshot held: $line" >&2; exit 1 ;; esac
    [ "$rest" = "${line#held }" ] || { echo "ours: announced ${line#held }, delivered $rest" >&2; exit 1; }
    grep -q "Froze file system $work/vol " "$work/log/migtool.log" || { echo "ours: the volume was not frozen" >&2; exit 1; }
    : >"$work/log/migtool.log"
}
# peer: every other namespace asked where the device is mounted, then the volume frozen and thawed.
peer() {
    local start pid found=0
    start=$EPOCHREALTIME
    for pid in "${holders[@]}"; do
        [ "$(findmnt -N "$pid" -n -o TARGET -S "${loop}p1")" = "$work/vol" ] && found=$((found + 1))
    done
    fsfreeze -f "$work/vol"
    fsfreeze -u "$work/vol"
    bench_s=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
    [ "$found" = "${#holders[@]}" ] || { echo "peer: the mount found in $found of ${#holders[@]} namespaces" >&2; exit 1; }
}

alone=()
for _ in 1 2 3 4; do ours; alone+=("$bench_s"); done
echo "ours without other namespaces: median $(bench_median "${alone[@]}") s over ${#alone[@]} starts (${alone[*]}) [$(bench_load)]"

# The other namespaces: each a copy of this one (the volume's mount with it) plus a tmpfs of its
# own holding MOUNTS bind mounts, kept until the end.
cat >"$work/binds.py" <<'PY'
import ctypes, os, signal, sys
libc = ctypes.CDLL(None, use_errno=True)
count, top, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
os.makedirs(top)
if libc.mount(b"tmpfs", top.encode(), b"tmpfs", 0, b"size=64m") != 0:
    raise OSError(ctypes.get_errno(), "tmpfs on " + top)
source = top + "/source"
os.mkdir(source)
for i in range(count):
    target = "%s/m%d" % (top, i)
    os.mkdir(target)
    if libc.mount(source.encode(), target.encode(), None, 4096, None) != 0:  # MS_BIND
        raise OSError(ctypes.get_errno(), target)
open(ready, "w").write("ready\n")
signal.pause()
PY
echo "making $spaces mount namespaces of $mounts bind mounts each ..."
for i in $(seq "$spaces"); do
    unshare --mount --propagation private python3 "$work/binds.py" "$mounts" "$work/ns$i" "$work/ready$i" &
    holders+=($!)
done
made=$EPOCHREALTIME
for i in $(seq "$spaces"); do
    while [ ! -s "$work/ready$i" ] && kill -0 "${holders[$((i - 1))]}" 2>/dev/null; do sleep 0.2; done
    [ -s "$work/ready$i" ] || { echo "namespace $i was not made" >&2; exit 1; }
done
lines=0
for pid in "${holders[@]}"; do lines=$((lines + $(wc -l <"/proc/$pid/mountinfo"))); done
echo "$spaces namespaces, $lines mount lines in all, made in $(awk -v a="$made" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s [$(bench_load)]"

bench_pairs "start beside $spaces namespaces of $mounts bind mounts (ours, findmnt -N in each + fsfreeze)" "$pairs" ours peer
bench_input="$spaces mount namespaces of $mounts bind mounts each, a 512 MiB disk, ext4 with 50 MiB of files"
bench_summary "capture start against findmnt in every namespace" time -
echo "ours beside them over ours alone: $(awk -v a="$(bench_median "${bench_ours[@]}")" -v b="$(bench_median "${alone[@]}")" 'BEGIN { printf "%.2f", a / b }')"
