#!/usr/bin/env python3
"""Checks a network configuration file against the default networks of an application mode.

usage: netconfig_expect.py FILE MODE [BRIDGED_MAC]

Values are read with xmllint --xpath; subnets, scopes and masks are worked out with ipaddress,
independently of the library: host .2, DHCP server .1, scope from .1 to the last host, the IPv6
prefix fdb2:2c26:f4e4:<adapter>::/64 with host ::1, server and scope start ::, scope end all ones.
"""
import ipaddress
import subprocess
import sys

path, mode = sys.argv[1], int(sys.argv[2])
bridged_mac = sys.argv[3] if len(sys.argv) > 3 else None

# (identifier, adapter, adapter name, IPv4 subnet, NAT)
if mode == 0:
    expected = [("Host-Only", 0, "Zolvane Host-Only #0", "10.37.130.0/24", 0)]
else:
    first, second = ("10.211.55.0/24", "10.37.129.0/24") if mode == 1 else ("10.37.130.0/24", "10.37.131.0/24")
    expected = [("Shared", 0, "Zolvane Shared #0", first, 1), ("Host-Only", 1, "Zolvane Host-Only #1", second, 0)]

failures = []


def xpath(expr):
    out = subprocess.run(["xmllint", "--xpath", expr, path], capture_output=True, text=True)
    return out.stdout.strip()


def check(what, got, want):
    if str(got) != str(want):
        failures.append(f"{what}: expected {want!r}, got {got!r}")


for net_id, adapter, adapter_name, subnet, nat in expected:
    base = f'//VirtualNetworks/VirtualNetwork[NetworkID="{net_id}"]'
    params = base + "/HostOnlyNetwork"
    value = lambda rel: xpath(f"string({params}/{rel})")
    check(f"{net_id} count", xpath(f"count({base})"), 1)
    check(f"{net_id} type", xpath(f"string({base}/NetworkType)"), 1)
    check(f"{net_id} enabled", xpath(f"string({base}/Enabled)"), 1)
    net = ipaddress.ip_network(subnet)
    hosts = list(net.hosts())
    check(f"{net_id} subnet", ipaddress.ip_network(f"{value('HostIPAddress')}/{value('IPNetMask')}", strict=False), net)
    check(f"{net_id} mask", value("IPNetMask"), net.netmask)
    check(f"{net_id} host", value("HostIPAddress"), net[2])
    check(f"{net_id} dhcp server", value("DhcpIPAddress"), net[1])
    check(f"{net_id} scope start", value("DHCPServer/IPScopeStart"), hosts[0])
    check(f"{net_id} scope end", value("DHCPServer/IPScopeEnd"), hosts[-1])
    check(f"{net_id} dhcp on", value("DHCPServer/Enabled"), 1)
    net6 = ipaddress.ip_network(f"fdb2:2c26:f4e4:{adapter:x}::/64")
    mask6 = int(ipaddress.IPv6Address(value("IP6NetMask")))
    check(f"{net_id} v6 mask", mask6, (1 << 128) - (1 << 64))
    check(f"{net_id} v6 host", ipaddress.ip_address(value("HostIP6Address")), net6[1])
    check(f"{net_id} v6 server", ipaddress.ip_address(value("DhcpIP6Address")), net6[0])
    check(f"{net_id} v6 servers", xpath(f"count({params}/DHCPv6Server)"), 1)
    check(f"{net_id} v6 scope start", ipaddress.ip_address(value("DHCPv6Server/IPScopeStart")), net6[0])
    check(f"{net_id} v6 scope end", ipaddress.ip_address(value("DHCPv6Server/IPScopeEnd")), net6[-1])
    check(f"{net_id} v6 dhcp on", value("DHCPv6Server/Enabled"), 1)
    check(f"{net_id} nat", value("NATServer/Enabled"), nat)
    check(f"{net_id} adapter", value("ZolvaneAdapter/ZlvAdapterIndex"), adapter)
    check(f"{net_id} adapter name", value("ZolvaneAdapter/Name"), adapter_name)

networks = len(expected)
if bridged_mac:
    base = '//VirtualNetworks/VirtualNetwork[NetworkID="Bridged"]'
    check("Bridged count", xpath(f"count({base})"), 1)
    check("Bridged type", xpath(f"string({base}/NetworkType)"), 0)
    check("Bridged mac", xpath(f"string({base}/BoundCardMac)"), bridged_mac)
    check("Bridged description", xpath(f"string({base}/Description)"), "Bridged Network")
    networks += 1
check("networks", xpath("count(//VirtualNetworks/VirtualNetwork)"), networks)

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
