#!/usr/bin/env bash
# capture of the migration tool: the disk clone thread over loop disks partitioned by sfdisk and
# sgdisk, against the python remote disk image client as reader and builder. The images are
# checked with sfdisk, sgdisk, the used-block reference of ext4 and cmp. Each case runs in private
# mount and network namespaces, so the tool listens on the agent's own port 1623.
# usage: capture_test.sh CASE TOOL PEER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"
reference=$here/../../../testsupport/ext_used_reference.py
zlv_require_root
fail() { echo "FAIL: $*" >&2; [ -f "$work/migtool.log" ] && tail -n 30 "$work/migtool.log" >&2; exit 1; }

. "$here/migtool_lib.sh"
migtool_outer "$@"

zlv_enter_sandbox -n -- "$@"
work=$2
case_name=$3
tool=$4
peer=$5
port=1623
cd "$work"
export ZOLVANE_CONFIG_DIR=$work/config
mkdir -m 700 "$ZOLVANE_CONFIG_DIR"
disks=
mig() { ZLV_KESTRUNE_DISKS=$disks "$tool" --log "$work" "$@"; }

random_at() { head -c 1M /dev/urandom | dd of="$1" bs=64k seek="$2" conv=notrunc status=none; }
uuid_of() { mig disks | awk -v n="$1" '$1 == "disk" && $2 == n { print $6 }' | tr -d '{}'; }

start_capture() {   # SELECTION
    ZLV_KESTRUNE_DISKS=$disks "$tool" --log "$work" capture --listen "127.0.0.1:$port" --allow 127.0.0.1 \
        --select "$1" >"$work/out" 2>"$work/err" &
    capture_pid=$!
    zlv_on_exit kill "$capture_pid"
    for _ in $(seq 200); do
        [ -z "$(ss -Hltn "sport = :$port")" ] || break
        kill -0 "$capture_pid" 2>/dev/null || fail "capture ended: $(cat "$work/err")"
        sleep 0.05
    done
    [ -n "$(ss -Hltn "sport = :$port")" ] || fail "capture does not listen on $port"
    pin=$(openssl x509 -noout -fingerprint -sha256 -in "$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem" | cut -d= -f2)
}

serve() {   # TYPE UUID IMAGE [peer options...]
    python3 "$peer" --connect "127.0.0.1:$port" --level 1 --pin "$pin" --type "$1" --uuid "$2" --image "$3" \
        "${@:4}" >"$work/peer.json" || fail "peer failed: $(cat "$work/peer.json")"
}

# The capture ends by itself (a failed clone), or within SECONDS of SIGTERM.
end_capture() {   # SIGTERM|self SECONDS
    [ "$1" = self ] || kill -TERM "$capture_pid"
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$capture_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$capture_pid" 2>/dev/null && fail "capture still runs $2 s later"
    wait "$capture_pid" || fail "capture exit $?: $(cat "$work/err")"
}

in_log() { grep -qF -- "$1" "$work/migtool.log" || fail "no line '$1' in the log"; }

# Notifications 15 only when the percent changes (0 may repeat), 22 once after the last disk.
check_progress() {   # DISKS
    python3 - "$work/out" "$1" <<'PY' || fail "sent: $(cat "$work/out")"
import sys
lines = open(sys.argv[1]).read().splitlines()
disks = [l for l in lines if l.startswith("packet 48 ")]
assert len(disks) == int(sys.argv[2]), lines
assert lines[-1] == "notification 22" and lines.count("notification 22") == 1, lines
assert lines[lines.index(disks[-1]) + 1] == "notification 22", lines
last = None
for line in lines:
    if line.startswith("notification 15 "):
        percent = int(line.split()[3])
        assert 0 <= percent <= 100 and (percent == 0 or percent != last), (line, last)
        last = percent
    elif line.startswith("packet 48 "):
        last = None
assert any(l.startswith("notification 15 ") for l in lines), lines
PY
}

same() { cmp <(dd if="$1" bs=512 skip="$3" count="$4" status=none) <(dd if="$2" bs=512 skip="$3" count="$4" status=none); }
start_of() { sfdisk -J "$1" | python3 -c "import json,sys; print(json.load(sys.stdin)['partitiontable']['partitions'][$2 - 1]['start'])"; }
size_of() { sfdisk -J "$1" | python3 -c "import json,sys; print(json.load(sys.stdin)['partitiontable']['partitions'][$2 - 1]['size'])"; }

case $case_name in
two-disks)
    # MBR: ext4, raw, raw (not selected). GPT: ext4, raw (not selected), raw.
    make_disk disk.img 96M 512 sfdisk <<<$'label: dos\n,40M,L\n,20M,L\n,20M,L'
    mbr=$ZLV_LOOP
    fill_tree
    mkfs.ext4 -q -F -d "$work/tree" "${mbr}p1"
    random_at "${mbr}p2" 100
    random_at "${mbr}p3" 10
    make_disk b.img 96M 512 sgdisk -n 1:0:+40M -n 2:0:+20M -n 3:0:0
    gpt=$ZLV_LOOP
    mkfs.ext4 -q -F -d "$work/tree" "${gpt}p1"
    random_at "${gpt}p2" 10
    random_at "${gpt}p3" 20
    mbr_uuid=$(uuid_of 1) gpt_uuid=$(uuid_of 2)
    start_capture 1:1,1:2,2:1,2:3
    # A reader is dropped; the builders that follow are cloned.
    serve 1 "$mbr_uuid" "$work/reader.img"
    grep -q '"identified": true, "requests": 0' "$work/peer.json" || fail "reader: $(cat "$work/peer.json")"
    serve 2 "$mbr_uuid" "$work/mbr.img"
    serve 2 "$gpt_uuid" "$work/gpt.img"
    end_capture SIGTERM 30
    in_log "WARNING : Rmdi disk image reader client connected, not supported - disconnect."
    in_log "Disk clone procedure SUCCEEDED."
    [ "$(head -n 1 "$work/out")" != "packet 48 {$mbr_uuid}" ] || fail "no progress before the first disk"
    grep -qx "packet 48 {$mbr_uuid}" "$work/out" || fail "MBR disk not reported: $(cat "$work/out")"
    grep -qx "packet 48 {$gpt_uuid}" "$work/out" || fail "GPT disk not reported: $(cat "$work/out")"
    check_progress 2

    [ "$(sfdisk -d mbr.img | sed 1,3d | sed 's|^[^ ]*img||')" = "$(sfdisk -d "$mbr" | sed 1,3d | sed 's|^[^ ]*loop[0-9]*p||')" ] ||
        fail "the MBR image's table: $(sfdisk -d mbr.img)"
    python3 "$reference" "${mbr}p1" ref.img
    cmp ref.img <(dd if=mbr.img bs=512 skip="$(start_of "$mbr" 1)" count="$(size_of "$mbr" 1)" status=none) ||
        fail "MBR ext4 partition differs from its used blocks"
    same "$mbr" mbr.img "$(start_of "$mbr" 2)" "$(size_of "$mbr" 2)" || fail "MBR raw partition"
    cmp -n $(($(size_of "$mbr" 3) * 512)) /dev/zero <(dd if=mbr.img bs=512 skip="$(start_of "$mbr" 3)" count="$(size_of "$mbr" 3)" status=none) ||
        fail "an unselected MBR partition was sent"

    sgdisk -v gpt.img | grep -q "^No problems found" || fail "sgdisk -v: $(sgdisk -v gpt.img)"
    [ "$(sgdisk -p gpt.img | sed 1,2d)" = "$(sgdisk -p "$gpt" | sed 1,2d)" ] || fail "GPT table: $(sgdisk -p gpt.img)"
    python3 "$reference" "${gpt}p1" ref.img
    cmp ref.img <(dd if=gpt.img bs=512 skip="$(start_of "$gpt" 1)" count="$(size_of "$gpt" 1)" status=none) ||
        fail "GPT ext4 partition differs from its used blocks"
    same "$gpt" gpt.img "$(start_of "$gpt" 3)" "$(size_of "$gpt" 3)" || fail "GPT raw partition"
    cmp -n $(($(size_of "$gpt" 2) * 512)) /dev/zero <(dd if=gpt.img bs=512 skip="$(start_of "$gpt" 2)" count="$(size_of "$gpt" 2)" status=none) ||
        fail "an unselected GPT partition was sent"
    ;;
gpt-nothing-marked)
    make_disk disk.img 16M 512 sgdisk -n 1:0:+4M
    gpt_uuid=$(uuid_of 1)
    start_capture 1:
    # Nothing is created: the client stays connected until the capture stops.
    serve 2 "$gpt_uuid" "$work/gpt.img" &
    peer_pid=$!
    for _ in $(seq 600); do grep -q "^notification 22" "$work/out" && break; sleep 0.05; done
    end_capture SIGTERM 30
    wait "$peer_pid" || fail "peer"
    in_log "AG00002.22:"
    [ "$(cat "$work/out")" = "packet 48 {$gpt_uuid}"$'\n'"notification 22" ] || fail "sent: $(cat "$work/out")"
    ;;
unknown-uuid)
    make_disk disk.img 16M 512 sgdisk -n 1:0:+4M
    start_capture 1:1
    stranger=$(python3 -c 'import uuid; print(uuid.uuid4())')
    serve 2 "$stranger" "$work/x.img"
    end_capture self 30
    [ "$(cat "$work/out")" = "clone failed: no disk of the capture is named by the image {$stranger}" ] ||
        fail "sent: $(cat "$work/out")"
    in_log "ERROR : Failed to find corresponding disk for clone!"
    in_log "ERROR : Disk clone procedure failed with error 0x8B17022!"
    grep -q "^stopped 0x8B17044" "$work/err" || fail "the thread did not stop by itself: $(cat "$work/err")"
    ;;
port-taken)
    make_disk disk.img 16M 512 sgdisk -n 1:0:+4M
    python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print(flush=True); time.sleep(600)' "$port" >holder.out &
    holder=$!
    zlv_on_exit kill "$holder"
    zlv_wait_for_file holder.out 10 && for _ in $(seq 100); do [ -s holder.out ] && break; sleep 0.05; done
    if mig capture --listen "127.0.0.1:$port" --select 1:1 >out 2>err; then fail "capture listened on a taken port"; fi
    grep -q "0x8B17046" err || fail "start: $(cat err)"
    ;;
stop-during-clone)
    # 1 GiB of one raw partition: the clone runs long enough to be stopped in the middle.
    make_disk disk.img 1100M 512 sfdisk <<<$'label: dos\n,1G,L'
    uuid=$(uuid_of 1)
    start_capture 1:1
    serve 2 "$uuid" "$work/big.img" &
    peer_pid=$!
    for _ in $(seq 600); do grep -q "^notification 15 .* [1-9]" "$work/out" && break; sleep 0.05; done
    grep -q "^notification 15 .* [1-9]" "$work/out" || fail "no progress: $(cat "$work/out")"
    end_capture SIGTERM 20
    wait "$peer_pid" || true
    grep -qx "clone failed" "$work/out" || fail "sent: $(cat "$work/out")"
    grep -q "^packet 48" "$work/out" && fail "a stopped disk was reported cloned"
    in_log "ERROR : Disk clone procedure failed with error 0x8B17026!"
    in_log "Process disk clone failed with error 145846310(0.38)"
    ;;
close-fails)
    # The disk API closes the image after the copy; the client's close fails, as a disk that lost
    # what was written closes: the disk is not reported cloned, and the thread stops by itself.
    make_disk disk.img 16M 512 sfdisk <<<$'label: dos\n,4M,L'
    uuid=$(uuid_of 1)
    random_at "${ZLV_LOOP}p1" 0
    start_capture 1:1
    serve 2 "$uuid" "$work/x.img" --fail-close 0x8000002
    end_capture self 30
    [ "$(grep -v '^notification 15 ' "$work/out")" = "clone failed" ] || fail "sent: $(cat "$work/out")"
    in_log "ERROR: Failed to close remote hard disk image, error code 0x8000002!"
    in_log "Process disk clone failed with error 134217730(0.2)"
    in_log "ERROR : Disk clone procedure failed with error 0x8000002!"
    grep -q "^stopped 0x8B17044" "$work/err" || fail "the thread did not stop by itself: $(cat "$work/err")"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
