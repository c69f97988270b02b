#!/usr/bin/env bash
# lsusb (libusb) as an independent reader of a hand-written USB testbed (fixtures/
# usb-testbed.umockdev: two root hubs, a hub, a memory stick behind it, a boot keyboard and a
# smart-card reader without a serial number): under umockdev-run, it and the inventory's dump
# must list the same buses, device numbers and ids, hubs aside.
# usage: usb_testbed_test.sh HOSTINFO_DUMP TESTBED
set -euo pipefail
. "$(dirname "$0")/../../testsupport/sandbox.sh"
command -v umockdev-run >/dev/null && command -v lsusb >/dev/null || { echo "skipped: umockdev or lsusb missing" >&2; exit "$ZLV_SKIP"; }
dump=$1
testbed=$2
zlv_temp_dir

# The preload library comes before the sanitizer runtime in the dump's library list.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    umockdev-run -d "$testbed" -- "$dump" --mask 0x8000 >"$ZLV_TMP/dump.xml" 2>"$ZLV_TMP/dump.log"
umockdev-run -d "$testbed" -- lsusb >"$ZLV_TMP/lsusb.txt"

python3 - "$testbed" "$ZLV_TMP/lsusb.txt" "$ZLV_TMP/dump.xml" <<'PY'
import re, sys, xml.etree.ElementTree as tree
testbed, lsusb, dump = sys.argv[1:]

hubs = set()
for block in open(testbed).read().split('\n\n'):
    attrs = dict(re.findall(r'^A: (\w+)=(.*)$', block, re.M))
    if attrs.get('bDeviceClass') == '09':
        hubs.add('%s:%s' % (attrs['idVendor'], attrs['idProduct']))

seen = set()
for line in open(lsusb):
    m = re.match(r'Bus (\d+) Device (\d+): ID (\w{4}:\w{4})', line)
    if m and m.group(3) not in hubs:
        seen.add((int(m.group(1)), int(m.group(2)), m.group(3)))

listed = set()
for device in tree.parse(dump).getroot().iter('UsbDevice'):
    fields = device.findtext('DeviceId').split('|')
    listed.add((int(fields[0].split('-')[0]), int(fields[6]), '%s:%s' % (fields[1], fields[2])))

print('lsusb:', sorted(seen))
print('dump: ', sorted(listed))
if len(seen) != 3 or seen != listed:
    sys.exit('the lists differ')
PY
