#!/usr/bin/env bash
# rdi-copy of the migration tool against the python remote disk image client written from the
# protocol document: the client's image must equal the source byte for byte. Each case runs in
# private mount and network namespaces, so the tool listens on the agent's own port 1623.
# usage: rdi_copy_test.sh CASE TOOL PEER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"
zlv_require_root
fail() { echo "FAIL: $*" >&2; [ -f "$work/migtool.log" ] && tail -n 40 "$work/migtool.log" >&2; exit 1; }

. "$here/migtool_lib.sh"
migtool_outer "$@"

zlv_enter_sandbox -n -- "$@"
work=$2
case_name=$3
tool=$4
peer=$5
port=1623
uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')

# A sparse file with random data at its start, inside and in its last sectors.
make_source() {
    truncate -s "$2" "$1"
    head -c $((1024 * 1024 + 8192)) /dev/urandom | dd of="$1" bs=4096 seek=3 conv=notrunc status=none
    head -c 8192 /dev/urandom | dd of="$1" bs=4096 seek=$(($(stat -c %s "$1") / 4096 - 2)) conv=notrunc status=none
}

start_copy() {   # LEVEL SOURCE
    "$tool" --log "$work" rdi-copy --listen "127.0.0.1:$port" --level "$1" --allow 127.0.0.1 "$2" \
        >"$work/out" 2>"$work/err" &
    copy_pid=$!
    for _ in $(seq 200); do
        [ -z "$(ss -Hltn "sport = :$port")" ] || return 0
        kill -0 "$copy_pid" 2>/dev/null || fail "rdi-copy ended: $(cat "$work/err")"
        sleep 0.05
    done
    fail "rdi-copy does not listen on $port"
}

serve() {   # SECTOR_SIZE TYPE [peer options...]
    python3 "$peer" --connect "127.0.0.1:$port" --type "$2" --uuid "$uuid" --image "$work/peer.img" \
        --sector-size "$1" "${@:3}" >"$work/peer.json" || fail "peer failed"
}

finish_copy() {   # SOURCE SECTOR_SIZE
    local size
    wait "$copy_pid" || fail "rdi-copy failed: $(cat "$work/err")"
    size=$(($(blockdev --getsize64 "$1" 2>/dev/null || stat -c %s "$1")))
    [ "$(cat "$work/out")" = "copied $((size / $2)) sectors to {$uuid}" ] || fail "output: $(cat "$work/out")"
    cmp "$1" "$work/peer.img" || fail "the client's image differs from $1"
    python3 - "$work/peer.json" "$size" <<'PY' || fail "peer report: $(cat "$work/peer.json")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["closed"] and report["bytes_written"] == int(sys.argv[2]), report
PY
}

case $case_name in
file-512)
    make_source "$work/source.img" 20M
    start_copy 0 "$work/source.img"
    # A reader is dropped; the copy waits for a builder.
    serve 512 1 --image "$work/reader.img"
    grep -q '"identified": true, "requests": 0' "$work/peer.json" || fail "reader: $(cat "$work/peer.json")"
    serve 512 2
    finish_copy "$work/source.img" 512
    ;;
loop-4096)
    make_source "$work/disk.img" 16M
    zlv_loop_device "$work/disk.img" 16M -b 4096
    [ "$(blockdev --getss "$ZLV_LOOP")" = 4096 ] || fail "no 4096-byte sectors on $ZLV_LOOP"
    start_copy 0 "$ZLV_LOOP"
    serve 4096 2
    finish_copy "$ZLV_LOOP" 4096
    ;;
tls)
    export ZOLVANE_CONFIG_DIR=$work/config
    mkdir -m 700 "$ZOLVANE_CONFIG_DIR"
    make_source "$work/source.img" 8M
    start_copy 1 "$work/source.img"
    pin=$(openssl x509 -noout -fingerprint -sha256 -in "$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem" | cut -d= -f2)
    [ -n "$pin" ] || fail "no certificate"
    serve 512 2 --level 1 --pin "$pin"
    finish_copy "$work/source.img" 512
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
