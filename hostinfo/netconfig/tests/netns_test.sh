#!/usr/bin/env bash
# The library against iproute2 in a private network namespace (and, for the module loads, private
# mount and PID namespaces): what the probe prints and does must agree with what `ip -j` shows.
# No interface, route, neighbour or process of the machine is touched.
# usage: netns_test.sh CASE PROBE [DOUBLEDIR]   (DOUBLEDIR: the container library's stand-in)
set -euo pipefail
case_name=$1
probe_bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../testsupport/sandbox.sh"

zlv_require_root
if [ "$case_name" = modules ] || [ "$case_name" = service ]; then
    zlv_enter_sandbox -n -p -- "$@"
else
    zlv_enter_sandbox -n -- "$@"
fi
# This namespace's interfaces under /sys/class/net.
mount -t sysfs sysfs /sys
zlv_temp_dir
work=$ZLV_TMP
cd "$work"

fail() {
    echo "FAIL ($case_name): $*" >&2
    [ -f "$work/log" ] && sed 's/^/  log: /' "$work/log" >&2
    exit 1
}
probe() { "$probe_bin" "$@" 2>"$work/log"; }
expect() { [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"; }
logged() { grep -qF -- "$1" "$work/log" || fail "no log line '$1'"; }
has_flag() { ip -j link show "$1" | python3 -c 'import json,sys; print(int(sys.argv[1] in json.load(sys.stdin)[0]["flags"]))' "$2"; }

# eth0 (10.0.0.5/8, fd00::5/64, the default route), the bridge br0, eth1, and two taps: vnic7a
# is no platform adapter name, vnic0 is adapter 0. The veth peers stay down, so an up-only list
# leaves them out.
setup_hosts() {
    ip link add eth0 type veth peer name peer0
    ip link add br0 type bridge
    ip link add eth1 type veth peer name peer1
    ip tuntap add vnic7a mode tap
    ip tuntap add vnic0 mode tap
    for i in eth0 br0 eth1 vnic7a vnic0; do ip link set "$i" up; done
    ip addr add 10.0.0.5/8 dev eth0
    ip addr add fd00::5/64 dev eth0 nodad
    ip route add default via 10.0.0.1 dev eth0 onlink
}

case $case_name in
list)
    setup_hosts
    probe list > "$work/out" || fail "probe list"
    ip -j link show > "$work/link.json"
    ip -j addr show > "$work/addr.json"
    python3 "$here/netns_compare.py" "$work/out" "$work/link.json" "$work/addr.json" ||
        fail "probe and ip disagree: $(cat "$work/out")"
    ;;
default-route)
    setup_hosts
    expect "$(probe default-adapter)" "0x00000000 eth0" "default adapter"
    expect "$(probe ipv6-default-route)" 0 "no IPv6 default route yet"
    ip -6 route add default via fd00::1 dev eth0 onlink
    expect "$(probe ipv6-default-route)" 1 "IPv6 default route"
    # The route on the bridge: not bindable.
    ip route del default
    ip addr add 10.1.0.5/16 dev br0
    ip route add default via 10.1.0.1 dev br0 onlink
    expect "$(probe default-adapter)" "0x80000009" "default route on br0"
    logged "Default-GW Interface br0 (ip 0a010001) is not bindable"
    logged "getDefaultBridgedAdapter() failed with 0x80000009"
    ;;
addresses)
    setup_hosts
    expect "$(probe set-address eth1 10.1.2.3/24)" 0x00000000 "IPv4 address"
    ip -j addr show eth1 | grep -q '"local":"10.1.2.3","prefixlen":24' || fail "10.1.2.3/24 not on eth1"
    # A second IPv4 address replaces the first.
    expect "$(probe set-address eth1 10.1.2.4/255.255.0.0)" 0x00000000 "IPv4 address with a netmask"
    ip -j addr show eth1 | grep -q '"local":"10.1.2.4","prefixlen":16' || fail "10.1.2.4/16 not on eth1"
    ! ip -j addr show eth1 | grep -q '"10.1.2.3"' || fail "10.1.2.3 still on eth1"
    expect "$(probe set-address eth1 fd00:1::7/64)" 0x00000000 "IPv6 address"
    expect "$(probe set-address eth1 fd00:1::7/64)" 0x00000000 "the same IPv6 address again"
    ip -j addr show eth1 | grep -q '"local":"fd00:1::7","prefixlen":64' || fail "fd00:1::7/64 not on eth1"
    expect "$(probe set-address eth1 bad)" 0x80000014 "bad text"
    logged "Failed to parse ipaddress/mask 'bad'"
    expect "$(probe set-address nosuch0 10.1.2.3/24)" 0x80004001 "no such interface"
    logged "[ZlvNet] Failed to set up adapter configuration: SIOCSIFADDR for nosuch0 failed."
    ;;
arp)
    setup_hosts
    expect "$(probe add-arp 10.0.0.7 eth0 02:00:00:aa:bb:cc)" 0x00000000 "first entry"
    expect "$(probe add-arp 10.0.0.8 eth0 02-00-00-AA-BB-CC)" 0x00000000 "second entry, same address"
    expect "$(probe add-arp 10.0.0.9 eth0 02:00:00:aa:bb:cd)" 0x00000000 "another address"
    neigh() { ip -j neigh show dev eth0 | python3 -c '
import json, sys
print(" ".join(sorted("%s=%s/%s" % (n["dst"], n.get("lladdr"), ",".join(n.get("state", []))) for n in json.load(sys.stdin))))'; }
    expect "$(neigh)" "10.0.0.7=02:00:00:aa:bb:cc/PERMANENT 10.0.0.8=02:00:00:aa:bb:cc/PERMANENT 10.0.0.9=02:00:00:aa:bb:cd/PERMANENT" "entries"
    expect "$(probe del-arp eth0 02:00:00:aa:bb:cc)" 0x00000000 "delete by hardware address"
    expect "$(neigh)" "10.0.0.9=02:00:00:aa:bb:cd/PERMANENT" "entries left"
    # An IPv6 text is refused before any socket is opened. (The leak checker cannot run traced.)
    out=$(ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=socket -o "$work/trace" "$probe_bin" add-arp fd00::9 eth0 02:00:00:aa:bb:cc 2>"$work/log")
    expect "$out" 0x80000009 "IPv6 text"
    ! grep -q 'socket(' "$work/trace" || fail "a socket was opened: $(cat "$work/trace")"
    ;;
vnic)
    expect "$(probe install 3)" 0x80000284 "no control device"
    logged "[plugZlvAdapter]  Failed to open /dev/zlv_vnic driver with error 2"
    expect "$(probe --fake-vnic install 3)" "0x00000000 vnic3" "plug 3"
    expect "$(has_flag vnic3 UP)" 1 "installed adapters come up"
    expect "$(probe enable 3 0)" 0x00000000 "disable"
    expect "$(has_flag vnic3 UP)" 0 "disabled"
    expect "$(probe enable 3 1)" 0x00000000 "enable"
    expect "$(has_flag vnic3 UP)" 1 "enabled"
    expect "$(probe enable 4 1)" 0x80004004 "no adapter 4"
    logged "[ZlvNet] Error enabling adapter: Adapter 4 is not installed"
    expect "$(cat /proc/sys/net/ipv6/conf/vnic3/accept_ra)" 1 "router advertisements before"
    expect "$(probe disable-ra 3)" 0x00000000 "disable router advertisements"
    expect "$(cat /proc/sys/net/ipv6/conf/vnic3/accept_ra)" 0 "router advertisements after"
    mac=$(ip -j link show vnic3 | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["address"].upper())')
    expect "$(probe vnics)" "vnic vnic3 index=0x10000003 mac=$mac vlan=65535 enabled=1 platform=1
0x00000000" "adapter list"
    expect "$(probe --fake-vnic uninstall 0x10000003)" 0x00000000 "unplug 3"
    ! ip link show vnic3 >/dev/null 2>&1 || fail "vnic3 still there"
    expect "$(probe --fake-vnic uninstall 3)" 0x80004014 "unplug a missing adapter"
    logged "Failed to uninstall ZlvAdapter 3 with error 19"
    ;;
modules)
    [ -e /sbin/insmod ] && [ -e /sbin/rmmod ] || { echo "skipped: no /sbin/insmod" >&2; exit 77; }
    # One stand-in for both tools, named by how it is called; it takes the place of the program
    # the two paths lead to (often one kmod binary behind two links).
    printf '#!/bin/sh\nname=$(basename "$0")\necho "$name $*" >> %s/calls\nexit $(cat %s/$name.exit 2>/dev/null || echo 0)\n' \
        "$work" "$work" > standin
    chmod 755 standin
    for target in $(realpath /sbin/insmod /sbin/rmmod | sort -u); do
        mount --bind standin "$target"
    done
    # The folder's name would run commands if it ever reached a shell.
    moddir="$work/mods/a b \$(touch pwned) \`touch pwned2\`"
    mkdir -p "$moddir"
    touch "$moddir/zlv_netbridge.ko" "$moddir/zlv_vnic.ko" "$moddir/other.ko"
    mkdir -p root/proc root/dev
    printf 'Character devices:\n  1 mem\n240 zlv_netbridge\n\nBlock devices:\n  7 loop\n241 zlv_netbridge\n' > root/proc/devices
    echo stale > root/dev/zlv_netbridge
    cp /bin/sleep zlv_dhcpd
    cp /bin/sleep zlv_dhcpd6
    ./zlv_dhcpd 100 & dhcpd=$!
    ./zlv_dhcpd6 100 & other=$!
    # The daemons are found by name: the probe runs once both children carry theirs.
    named() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ]; }
    zlv_wait_until 30 named "$dhcpd" zlv_dhcpd || fail "the DHCP daemon stand-in did not start"
    zlv_wait_until 30 named "$other" zlv_dhcpd6 || fail "the other daemon stand-in did not start"

    expect "$(probe --root "$work/root" load-netbridge "$moddir")" 0 "netbridge load status"
    expect "$(cat calls)" "rmmod zlv_netbridge
insmod $moddir/zlv_netbridge.ko" "module commands"
    status=0
    wait "$dhcpd" || status=$?
    expect "$status" 137 "the DHCP daemon was killed"
    kill -0 "$other" || fail "a process of another name was killed"
    expect "$(stat -c '%F %t:%T %a' root/dev/zlv_netbridge)" "character special file f0:0 600" "bridge node"

    rm calls
    echo 3 > insmod.exit
    expect "$(probe load-vnic "$moddir")" 768 "adapter module load status"
    expect "$(cat calls)" "insmod $moddir/zlv_vnic.ko" "adapter module command"
    [ -z "$(find "$work" -name 'pwned*')" ] || fail "the module folder's name ran a command"
    ;;
config)
    # The configuration file of modes 3, 1 and 0 from an empty folder, as the library leaves it.
    init() { ZOLVANE_CONFIG_DIR=$1 probe --mode "$2" init-config; }
    conf_ok() {
        xmllint --noout "$1" || fail "$1 is not well-formed"
        python3 "$here/netconfig_expect.py" "$@" 2>"$work/expect" || fail "$(cat "$work/expect")"
    }
    stamp() { stat -c '%i %.9Y %.9Z' "$1"; }
    mkdir m3 m1 m0 ro
    expect "$(init "$work/m3" 3)" "0x00000000 changed=1 $work/m3/network.oduna.xml" "mode 3"
    logged "Network config file does not exist. Trying to create file ... [$work/m3/network.oduna.xml]"
    conf_ok m3/network.oduna.xml 3
    expect "$(init "$work/m1" 1)" "0x00000000 changed=1 $work/m1/network.fennick.xml" "mode 1"
    logged "No ZF3 configuration exists or conversion failed. Creating new $work/m1/network.fennick.xml"
    conf_ok m1/network.fennick.xml 1
    setup_hosts
    mac=$(ip -j link show eth0 | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["address"].upper())')
    expect "$(init "$work/m0" 0)" "0x00000000 changed=1 $work/m0/network.xml" "mode 0"
    conf_ok m0/network.xml 0 "$mac"

    # A second run reads and leaves the file as it is.
    before=$(stamp m3/network.oduna.xml)
    expect "$(init "$work/m3" 3)" "0x00000000 changed=0 $work/m3/network.oduna.xml" "second run"
    expect "$(stamp m3/network.oduna.xml)" "$before" "untouched file"

    # A damaged file goes aside under its time stamp; the defaults take its place.
    printf '<ZolvaneNetworkConfig><VirtualNetworks>' > m3/network.oduna.xml
    expect "$(init "$work/m3" 3)" "0x00000000 changed=1 $work/m3/network.oduna.xml" "damaged file"
    backups=$(cd m3 && ls network.oduna.xml.BACKUP.*)
    [[ $backups =~ ^network\.oduna\.xml\.BACKUP\.[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}$ ]] ||
        fail "backup name: $backups"
    expect "$(cat "m3/$backups")" "<ZolvaneNetworkConfig><VirtualNetworks>" "backup content"
    logged "Current configuration will be stored to $work/m3/$backups. Network will start with default configuration."
    conf_ok m3/network.oduna.xml 3

    # A read-only folder: the failure, and nothing in it.
    mount --bind ro ro
    # Off before the work folder is removed, which would fail on it and leave the folder behind.
    zlv_on_exit umount "$work/ro"
    mount -o remount,bind,ro ro
    expect "$(init "$work/ro" 3)" "0x80000009 changed=0 $work/ro/network.oduna.xml" "read-only folder"
    logged "Can't write network configuration to file $work/ro/network.oduna.xml"
    expect "$(ls -A ro)" "" "read-only folder content"
    ;;
service)
    # The system log is not this test's to write to.
    [ -e /dev/log ] && mount --bind /dev/null /dev/log
    # A stand-in daemon in a folder whose name would run commands in a shell: "readconf" starts a
    # copy of sleep named zlv_naptd, "stop" kills it unless "nokill" exists; exit code from "exit".
    daemon_dir="$work/daemon a \$(touch pwned) \`touch pwned2\`; touch pwned3"
    mkdir -p "$daemon_dir" sleeper conf
    cp /bin/sleep sleeper/zlv_naptd
    cat > "$daemon_dir/zlv_naptd" <<SCRIPT
#!/bin/sh
echo "\$*" >> '$work/calls'
case "\$1" in
readconf) setsid '$work/sleeper/zlv_naptd' 600 </dev/null >/dev/null 2>&1 & echo \$! > '$work/pid' ;;
stop) [ -e '$work/nokill' ] || kill \$(cat '$work/pid') ;;
esac
exit \$(cat '$work/exit' 2>/dev/null || echo 0)
SCRIPT
    chmod 755 "$daemon_dir/zlv_naptd"
    start() { ZOLVANE_CONFIG_DIR="$work/conf" probe --fake-vnic --mode 3 start-networking "$daemon_dir" "$daemon_dir"; }

    expect "$(probe service-status)" "0x00000000 1" "status before"
    expect "$(start)" 0x00000000 "start networking"
    expect "$(cat calls)" readconf "daemon runs"
    [ -z "$(find "$work" -name 'pwned*')" ] || fail "the daemon folder's name ran a command"
    # Each platform adapter of the written configuration carries its network's host addresses.
    python3 - conf/network.oduna.xml <<'PY' > want
import ipaddress, sys, xml.etree.ElementTree as ET
for net in ET.parse(sys.argv[1]).getroot().iter("VirtualNetwork"):
    p = net.find("HostOnlyNetwork")
    if p is None or p.find("ZolvaneAdapter") is None:
        continue
    n = p.find("ZolvaneAdapter/ZlvAdapterIndex").text
    v4 = ipaddress.ip_interface("%s/%s" % (p.findtext("HostIPAddress"), p.findtext("IPNetMask")))
    prefix6 = bin(int(ipaddress.ip_address(p.findtext("IP6NetMask")))).count("1")
    v6 = ipaddress.ip_interface("%s/%d" % (p.findtext("HostIP6Address"), prefix6))
    print("vnic%s %s %s" % (n, v4.with_prefixlen, v6.with_prefixlen))
PY
    ip -j addr show | python3 -c '
import json, sys
for i in json.load(sys.stdin):
    if i["ifname"].startswith("vnic"):
        a = [x for x in i["addr_info"] if x["scope"] == "global"]
        print(i["ifname"], " ".join("%s/%d" % (x["local"], x["prefixlen"]) for x in sorted(a, key=lambda x: x["family"] != "inet")))
' > got
    expect "$(cat got)" "$(cat want)" "adapter addresses"
    expect "$(wc -l < want)" 2 "two host-only adapters"
    grep -q '^vnic1 10\.37\.131\.2/24 fdb2:2c26:f4e4:1::1/64$' want || fail "unexpected configuration: $(cat want)"
    expect "$(probe service-status)" "0x00000000 0" "status while the daemon runs"

    # The waits are counted, not timed, so a loaded machine changes nothing: a daemon that goes is
    # checked until it is gone (fewer than 40 checks), one already gone gets one 500 ms wait, and one
    # that never goes 40 checks (39 waits of 100 ms between them). The sanitizer's leak check cannot run under strace.
    stop_waits() { # prints "<100 ms waits> <500 ms waits>"
        ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=nanosleep,clock_nanosleep \
            -o "$work/waits" "$probe_bin" stop-networking "$daemon_dir" >"$work/stop.out" 2>"$work/log"
        expect "$(cat "$work/stop.out")" 0x00000000 "stop networking"
        echo "$(grep -c 'tv_sec=0, tv_nsec=100000000' "$work/waits") $(grep -c 'tv_sec=0, tv_nsec=500000000' "$work/waits")"
    }
    read -r checks grace <<<"$(stop_waits)"
    # Gone at the first check (the grace wait) or at a later one: never all 40.
    [ "$checks" -lt 39 ] && [ "$((checks == 0 ? 1 : 0))" = "$grace" ] || fail "a daemon that goes: $checks checks, $grace grace waits"
    expect "$(cat calls)" "readconf
stop" "daemon runs"
    expect "$(probe service-status)" "0x00000000 1" "status after"

    expect "$(stop_waits)" "0 1" "stop a stopped daemon: checks and grace waits"
    touch nokill
    ZOLVANE_CONFIG_DIR="$work/conf" probe --mode 3 start-networking "$daemon_dir" "$daemon_dir" >/dev/null
    expect "$(stop_waits)" "39 0" "stop a daemon that stays: checks and grace waits"
    kill "$(cat pid)"

    # Two networks on one adapter number: the second is logged once and skipped.
    python3 - conf/network.oduna.xml <<'PY'
import copy, sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
nets = tree.getroot().find("VirtualNetworks")
dup = copy.deepcopy([n for n in nets.iter("VirtualNetwork") if n.findtext("NetworkID") == "Host-Only"][0])
dup.find("NetworkID").text = "Twin"
dup.find("HostOnlyNetwork/ZolvaneAdapter/ZlvAdapterIndex").text = "268435457"
dup.find("HostOnlyNetwork/HostIPAddress").text = "10.99.0.2"
nets.append(dup)
tree.write(sys.argv[1])
PY
    ip link del vnic1
    echo 3 > exit
    expect "$(start)" 0x80004001 "daemon start failure"
    logged "[ZlvNet] Failed to start Zolvane DHCP/NAT daemon! Error 0x80004001"
    expect "$(grep -c 'Duplicate index of Zolvane Virtual adapter found: 1 was already started' log)" 1 "duplicate line"
    ip -j addr show vnic1 | grep -q '"local":"10.37.131.2"' || fail "vnic1 lost the first network's address"
    ! ip -j addr show | grep -q '10.99.0.2' || fail "the duplicate adapter was configured"
    kill "$(cat pid)" 2>/dev/null || true
    ;;
container)
    # Container networks through the library's stand-in: bridges in this namespace, their ports as
    # `bridge -j link` shows them, error numbers scripted per call.
    export LD_LIBRARY_PATH="$(realpath "$3")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    mac0=02:00:00:00:00:10 mac1=02:00:00:00:00:11
    ip link add eth0 address $mac0 type veth peer name peer0
    ip link add eth1 address $mac1 type veth peer name peer1
    ip link set eth0 up
    ip link set eth1 up
    bridges() {
        ip -j -d link show type bridge |
            python3 -c 'import json,sys; print(" ".join(sorted(l["ifname"] + "=" + l.get("ifalias", "") for l in json.load(sys.stdin))))'
    }
    masters() {
        bridge -j link show |
            python3 -c 'import json,sys; m = {l["ifname"]: l.get("master", "") for l in json.load(sys.stdin)}; print(m.get("eth0", "-"), m.get("eth1", "-"))'
    }
    expect "$(probe qx-add net-a $mac0)" 0x00000000 "add"
    expect "$(bridges)" "qxbr0=net-a" "bridge after add"
    expect "$(masters)" "qxbr0 -" "ports after add"
    expect "$(probe qx-add net-a $mac1)" 0x80004024 "add of an existing network"
    logged "Failed to add Containers' Virtual Network net-a, err = 1"

    expect "$(QXNET_DOUBLE_ERRORS=attach:eth1=4 probe qx-update net-a $mac1 net-a $mac0)" 0x80004001 "failed attach"
    logged "Failed to configure Containers' Virtual Network net-a, err = 4"
    expect "$(masters)" "qxbr0 -" "eth0 attached again"
    expect "$(probe qx-update net-b $mac1 net-a $mac0)" 0x00000000 "rename and move to eth1"
    expect "$(bridges)" "qxbr0=net-b" "bridge after rename"
    expect "$(masters)" "- qxbr0" "ports after update"

    expect "$(QXNET_DOUBLE_ERRORS=attach=4 probe qx-add net-c $mac0)" 0x80004001 "add with failed attach"
    logged "Failed to configure Containers' Virtual Network net-c, err = 4"
    expect "$(bridges)" "qxbr0=net-b" "the new bridge deleted"
    expect "$(masters)" "- qxbr0" "ports after the failed add"

    expect "$(probe qx-delete net-b)" 0x00000000 "delete"
    expect "$(bridges)" "" "bridges after delete"
    expect "$(probe qx-delete net-b)" 0x80004025 "delete of a missing network"
    logged "Failed to remove Containers' Virtual Network net-b, err = 2"

    # fe80:0:0:1::/64 is not the link-local /64; a text without "/" is logged and skipped, and
    # an inactive interface is not read.
    export QXNET_DOUBLE_INFO="00:1C:42:00:00:01|1|10.0.0.5/24 127.0.0.1/8 ::1/128 ::2/128 fe80::1:2/64 fe80:0:0:1::5/64 10.0.0.7;00:1C:42:00:00:02|0|10.0.0.9/24"
    expect "$(probe qx-ipaddrs 101)" "0x00000000
00:1C:42:00:00:01 10.0.0.5/24 fe80:0:0:1::5/64" "container addresses"
    logged "Invalid format of the IP address: 10.0.0.7"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok: $case_name"
