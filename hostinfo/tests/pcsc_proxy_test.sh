#!/usr/bin/env bash
# The PC/SC proxy between a real pcscd and the proxy client, in private mount, network and PID
# namespaces with a tmpfs on /run: first pcscd without readers, then with the virtual readers
# (vpcd) and a virtual card (vicc) in the first. pcsc_scan and scriptor read the same readers and
# card; the inventory must list every reader pcsc_scan names, and the client must see the ATR and
# the status word they see.
# usage: pcsc_proxy_test.sh HOSTINFO_DUMP PCSC_PROXY
set -euo pipefail
. "$(dirname "$0")/../../testsupport/sandbox.sh"
zlv_require_root
for tool in pcscd pcsc_scan scriptor vicc; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing" >&2; exit "$ZLV_SKIP"; }
done
zlv_enter_sandbox -n -p -- "$@"
dump=$1
proxy=$2
zlv_temp_dir
zlv_tmpfs /run mode=0755
mkdir -p "$ZLV_TMP/root/sys/bus/usb/devices" "$ZLV_TMP/no-readers"
socket=/var/run/zlv_pcsc_proxy.socket

fail() {
    echo "FAIL: $*" >&2
    for log in "$ZLV_TMP"/*.log; do
        echo "--- $log" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

wait_for_line() {  # FILE TEXT [SECONDS]
    local tries=$((${3:-20} * 20))
    until grep -q -- "$2" "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# Smart-card readers of the inventory: "id|name|type" lines.
usb_list() {
    "$dump" --mask 0x8000 --root "$ZLV_TMP/root" | python3 -c '
import sys, xml.etree.ElementTree as tree
for device in tree.parse(sys.stdin).getroot().iter("UsbDevice"):
    print("%s|%s|%s" % (device.findtext("DeviceId"), device.findtext("DeviceName"), device.findtext("UsbType")))'
}

start_pcscd() {  # LOG [OPTION...]
    local log=$1
    shift
    pcscd -f -i "$@" >"$ZLV_TMP/$log" 2>&1 &
    pcscd_pid=$!
    zlv_wait_for_file /run/pcscd/pcscd.comm || fail "pcscd did not start"
}

start_proxy() {  # LOG
    "$dump" pcsc-monitor "$proxy" 3 >"$ZLV_TMP/$1" 2>"$ZLV_TMP/proxy-$1" &
    monitor_pid=$!
    wait_for_line "$ZLV_TMP/$1" started || fail "no monitor"
    zlv_wait_for_file "$socket" || fail "the proxy does not listen"
}

stop_all() {
    kill "$monitor_pid" "$pcscd_pid" 2>/dev/null || true
    wait "$monitor_pid" "$pcscd_pid" 2>/dev/null || true
    # The proxy ends with its monitor socket and takes its socket file with it.
    local tries=200
    while [ -e "$socket" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "the proxy outlived its monitor"
        sleep 0.05
    done
}

# --- pcscd without readers: nothing listed -------------------------------------------------------
start_pcscd pcscd-empty.log -c "$ZLV_TMP/no-readers"
start_proxy monitor-empty.log
[ -z "$(pcsc_scan -r 2>/dev/null | grep -E '^[0-9]+: ')" ] || fail "pcsc_scan sees readers"
[ -z "$(usb_list)" ] || fail "readers listed without readers: $(usb_list)"
[ "$(stat -c %a "$socket")" = 600 ] || fail "socket mode $(stat -c %a "$socket")"
stop_all

# --- the virtual readers, a card inserted after the proxy started --------------------------------
start_pcscd pcscd.log
start_proxy monitor.log
mkdir -p "$ZLV_TMP/python"
ln -s /usr/lib/python3/dist-packages/Cryptodome "$ZLV_TMP/python/Crypto"
module=$(dpkg -L python3-virtualsmartcard | grep '/virtualsmartcard/VirtualSmartcard.py$' | head -n 1)
PYTHONPATH="$ZLV_TMP/python:$(dirname "$(dirname "$module")")" /usr/bin/python3 /usr/bin/vicc -t iso7816 \
    >"$ZLV_TMP/vicc.log" 2>&1 &
readers=$(pcsc_scan -r | sed -n 's/^[0-9]*: //p')
[ "$(echo "$readers" | wc -l)" -ge 2 ] || fail "pcsc_scan names: $readers"
first=$(echo "$readers" | head -n 1)
empty=$(echo "$readers" | sed -n 2p)
atr=
for _ in $(seq 200); do
    atr=$(timeout 10 pcsc_scan -c -n -t 1 2>/dev/null | sed -n 's/^ *ATR: //p' | head -n 1 | tr -d ' ' | tr A-F a-f)
    [ -n "$atr" ] && break
    sleep 0.1
done
[ -n "$atr" ] || fail "no card in $first"
wait_for_line "$ZLV_TMP/monitor.log" event || fail "no event for the card"

expected=$(echo "$readers" | while read -r reader; do echo "VIRTUAL@CCID@$reader|b71d|fffa|full|--|$reader|Proxy CCID - $reader|12"; done | sort)
listed=$(usb_list | sort)
[ "$listed" = "$expected" ] || fail "inventory lists:
$listed
expected:
$expected"

[ "$("$dump" pcsc-connect "$first")" = "rc=0
atr=$atr" ] || fail "connect: $("$dump" pcsc-connect "$first") (pcsc_scan: $atr)"
[ "$("$dump" pcsc-connect "$empty")" = "rc=1" ] || fail "connect to the empty reader: $("$dump" pcsc-connect "$empty")"
[ "$("$dump" pcsc-connect "No such reader")" = "rc=1" ] || fail "connect to a missing reader"

select=00A40400023F00
word=$(echo "$select" | sed 's/../& /g' | scriptor -r "$first" 2>/dev/null | sed -n 's/^< \(.. ..\) :.*/\1/p;s/^< .* \(.. ..\) :.*/\1/p' | tail -n 1 | tr -d ' ' | tr A-F a-f)
[ -n "$word" ] || fail "scriptor gave no status word"
response=$("$dump" pcsc-transmit "$first" "$select")
[ "${response%$'\n'*}" = "rc=0" ] && [ "${response: -4}" = "$word" ] || fail "transmit: $response (scriptor: $word)"

# Only root and the proxy's own user are served, even through a socket others may open.
chmod 0666 "$socket"
[ "$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$dump" pcsc-connect "$first")" = "rc=-1" ] \
    || fail "a client of another user was served"
chmod 0600 "$socket"

# The published log level (3) lets the proxy's debug lines through.
grep -q "connected to \"$first\"" "$ZLV_TMP/proxy-monitor.log" || fail "no debug line at level 3"
stop_all
echo "ok"
