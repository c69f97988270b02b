#!/usr/bin/env bash
# One migration session of the tool's serve command against the python migration client
# (rdi_peer.py --serve-images): an ext4 partition on a loop device, written at its place into the
# client's image of the whole disk. The image must equal the used-block reference of the partition
# (cmp, qemu-img compare), pass e2fsck -fn, mount and show the source tree (diff -r); the client
# gets exactly the bytes dumpe2fs counts as used, and its sparse image takes hardly more. Each case
# runs in private mount and network namespaces, so the tool listens on the agent's own port 1622.
# usage: serve_test.sh CASE TOOL PEER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"
reference=$here/../../../testsupport/ext_used_reference.py
zlv_require_root
fail() { echo "FAIL: $*" >&2; [ -f "$work/migtool.log" ] && tail -n 40 "$work/migtool.log" >&2; exit 1; }

. "$here/migtool_lib.sh"
migtool_outer "$@"

zlv_enter_sandbox -n -- "$@"
work=$2
case_name=$3
tool=$4
peer=$5
port=1622
image=$(python3 -c 'import uuid; print("{%s}" % uuid.uuid4())')
mkdir "$work/images" "$work/tree"

# A disk of SECTOR-byte sectors with one partition at 1 MiB, ext4 of 4 KiB blocks on it holding
# a tree of files with one of MB megabytes; sets disk and part.
make_disk() {
    local sector=$1 mb=$2
    zlv_loop_device "$work/disk.img" $((mb * 2 + 64))M -b "$sector"
    disk=$ZLV_LOOP
    sfdisk -q "$disk" <<<$'label: dos\n2048,,L'
    partx -a "$disk"
    zlv_on_exit partx -d "$disk"
    part=${disk}p1
    mkdir -p "$work/tree/sub"
    echo hello >"$work/tree/a"
    head -c $((mb * 1000000)) /dev/urandom >"$work/tree/b"
    head -c 3000000 /dev/urandom >"$work/tree/sub/c"
    for i in $(seq 40); do head -c $((i * 1000)) /dev/urandom >"$work/tree/sub/f$i"; done
    mkfs.ext4 -q -F -b 4096 -d "$work/tree" "$part"
}

start_serve() {   # LEVEL
    ZLV_KESTRUNE_DISKS=$disk "$tool" --log "$work" serve --listen "127.0.0.1:$port" --level "$1" --volume 1:1 \
        --image "$image" >"$work/out" 2>"$work/err" &
    serve_pid=$!
    for _ in $(seq 200); do
        grep -q '^listening' "$work/out" && return 0
        kill -0 "$serve_pid" 2>/dev/null || fail "serve ended: $(cat "$work/err")"
        sleep 0.05
    done
    fail "serve does not listen on $port"
}

run_peer() {   # REPORT [peer options...]
    python3 "$peer" --connect "127.0.0.1:$port" --serve-images "$work/images" "${@:2}" >"$1" ||
        fail "peer failed"
}

# Steps the tool printed, without its progress lines.
steps() { grep -v -e '^progress' -e '^listening' "$work/out"; }

used_bytes() {
    dumpe2fs -h "$1" 2>/dev/null | awk -F: '
        /^Block count/ { n = $2 } /^Free blocks/ { f = $2 } /^Block size/ { b = $2 }
        END { print (n - f) * b }'
}

# The client's image against the source: the reference disk (the partition's used blocks at its
# place, zeros elsewhere), the file system and its files, the bytes sent and the space taken.
check_image() {   # SECTOR_SIZE BYTES_WRITTEN
    local sector=$1 written=$2 got=$work/images/$image.img start size used
    [ -f "$got" ] || fail "the client has no image $image: $(ls "$work/images")"
    start=$(($(cat "/sys/class/block/$(basename "$part")/start") * 512))
    size=$(blockdev --getsize64 "$part")
    [ "$(stat -c %s "$got")" = "$(blockdev --getsize64 "$disk")" ] || fail "image size $(stat -c %s "$got")"
    python3 "$reference" "$part" "$work/ref.img"
    truncate -s "$(blockdev --getsize64 "$disk")" "$work/expected.img"
    dd if="$work/ref.img" of="$work/expected.img" bs=1M oflag=seek_bytes seek="$start" conv=notrunc,sparse \
        status=none
    cmp "$work/expected.img" "$got" || fail "the image differs from the used-block reference"
    qemu-img compare -q -f raw -F raw "$work/expected.img" "$got" || fail "qemu-img compare"
    dd if="$got" of="$work/fs.img" bs=1M iflag=skip_bytes,count_bytes skip="$start" count="$size" status=none
    # e2image's own capture of metadata and data in use reads alike from both.
    e2image -ra "$part" "$work/e2image-source.img" 2>/dev/null
    e2image -ra "$work/fs.img" "$work/e2image-copy.img" 2>/dev/null
    cmp "$work/e2image-source.img" "$work/e2image-copy.img" || fail "e2image -ra captures differ"
    e2fsck -fn "$work/fs.img" >"$work/fsck" 2>&1 || fail "e2fsck: $(cat "$work/fsck")"
    mkdir "$work/mnt"
    mount -o ro,loop "$work/fs.img" "$work/mnt"
    zlv_on_exit umount "$work/mnt"
    diff -r --exclude=lost+found "$work/tree" "$work/mnt" || fail "the files differ"
    used=$(used_bytes "$part")
    [ "$written" = "$used" ] || fail "the client got $written bytes, dumpe2fs counts $used used"
    local taken=$(($(stat -c %b "$got") * $(stat -c %B "$got")))
    [ "$taken" -le $((used + used / 100)) ] || fail "the image takes $taken bytes for $used used"
}

json() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }

# Progress lines rise to 100, each one new.
check_progress() {
    python3 - "$work/out" <<'PY' || fail "progress: $(grep progress "$work/out" | tr '\n' ' ')"
import sys
values = [int(l.split()[1]) for l in open(sys.argv[1]) if l.startswith("progress ")]
assert values and values[-1] == 100, values
assert all(a < b for a, b in zip(values, values[1:])), values
PY
}

case $case_name in
plain-512)
    make_disk 512 20
    start_serve 0
    run_peer "$work/peer.json" --sector-size 512
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = $'init 0x8000000\nitem 0x8000000\nitem 0x8B1704A\nreinit 0x8000000\ndeinit 0x8000000' ] || fail "steps: $(steps)"
    check_progress
    check_image 512 "$(json "$work/peer.json" bytes_written)"
    ;;
tls-4096)
    export ZOLVANE_CONFIG_DIR=$work/config
    mkdir -m 700 "$ZOLVANE_CONFIG_DIR"
    make_disk 4096 20
    start_serve 2
    pin=$(openssl x509 -noout -fingerprint -sha256 -in "$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem" | cut -d= -f2)
    run_peer "$work/peer.json" --sector-size 4096 --level 2 --pin "$pin"
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = $'init 0x8000000\nitem 0x8000000\nitem 0x8B1704A\nreinit 0x8000000\ndeinit 0x8000000' ] || fail "steps: $(steps)"
    check_image 4096 "$(json "$work/peer.json" bytes_written)"
    ;;
resume)
    # More than the transfer keeps in flight (36 MiB), so that some blocks are acknowledged before
    # the client goes away in the middle of the volume; it then comes back to the same session.
    make_disk 512 80
    start_serve 0
    run_peer "$work/peer1.json" --drop-after 30
    for _ in $(seq 600); do grep -q '^item' "$work/out" && break; sleep 0.05; done
    [ "$(steps)" = $'init 0x8000000\nitem 0x8B15001' ] || fail "after the drop: $(steps)"
    run_peer "$work/peer2.json"
    wait "$serve_pid" || fail "serve failed: $(cat "$work/err")"
    [ "$(steps)" = $'init 0x8000000\nitem 0x8B15001\nreinit 0x8000000\nitem 0x8000000\nitem 0x8B1704A\nreinit 0x8000000\ndeinit 0x8000000' ] ||
        fail "steps: $(steps)"
    check_progress
    # Sent twice: sectors that both runs wrote; at most what the transfer keeps in flight. What was
    # acknowledged before the drop is not sent again.
    twice=$(python3 - "$work/peer1.json" "$work/peer2.json" <<'PY'
import json, sys
def sectors(path):
    out = set()
    for _image, start, count in json.load(open(path))["writes"]:
        out.update(range(start, start + count))
    return out
first, second = sectors(sys.argv[1]), sectors(sys.argv[2])
assert first - second and second - first, (len(first), len(second), len(first & second))
print(len(first & second) * 512)
PY
    ) || fail "write ranges: $(cat "$work/peer1.json")"
    [ "$twice" -le $((73728 * 512)) ] || fail "$twice bytes were sent twice"
    used=$(used_bytes "$part")
    written=$(($(json "$work/peer1.json" bytes_written) + $(json "$work/peer2.json" bytes_written) - twice))
    check_image 512 "$written"
    ;;
close-fails)
    # The client's disk lost what was written: its close fails, and so does the item, which is
    # not reported copied. The tool then waits for the client to come back; it is stopped here.
    # The engine's own items: the whole disk selected.
    make_disk 512 20
    ZLV_KESTRUNE_DISKS=$disk "$tool" --log "$work" serve --listen "127.0.0.1:$port" --select all \
        >"$work/out" 2>"$work/err" &
    serve_pid=$!
    for _ in $(seq 200); do grep -q '^listening' "$work/out" && break; sleep 0.05; done
    python3 "$peer" --connect "127.0.0.1:$port" --serve-images "$work/images" --fail-close 0x8000002 \
        >"$work/peer.json" 2>"$work/peer.err" &
    peer_pid=$!
    zlv_on_exit kill "$peer_pid"
    for _ in $(seq 1200); do grep -q '^item' "$work/out" && break; sleep 0.05; done
    [ "$(steps)" = $'init 0x8000000\nitem 0x8000002' ] || fail "steps: $(steps)"
    grep -q 'Error: Failed to close disk image with error 0x8000002' "$work/migtool.log" ||
        fail "no line for the failed close"
    kill "$serve_pid"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
