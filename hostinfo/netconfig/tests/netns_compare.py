#!/usr/bin/env python3
"""Compares the probe's `list` output with `ip -j link` and `ip -j addr` of the same namespace.

The namespace of netns_test.sh: eth0, br0 (a bridge), eth1, vnic7a and vnic0 up, their veth
peers down. Adapters: exactly eth0, eth1, vnic7a, vnic0 with the scan's indexes, in that order,
with ip's hardware addresses. Addresses: every address ip lists, with its netmask, no others.
usage: netns_compare.py PROBE_OUTPUT LINK_JSON ADDR_JSON
"""
import ipaddress
import json
import sys

probe_lines = open(sys.argv[1]).read().splitlines()
links = {l["ifname"]: l for l in json.load(open(sys.argv[2]))}
addrs = json.load(open(sys.argv[3]))

expected_adapters = [("eth0", 0x00000000, 0), ("eth1", 0x00000002, 0), ("vnic7a", 0x00000003, 0),
                     ("vnic0", 0x10000000, 1)]
adapters = [l.split() for l in probe_lines if l.startswith("adapter ")]
want = ["adapter %s index=0x%08x mac=%s vlan=65535 enabled=1 platform=%d"
        % (name, index, links[name]["address"].upper(), platform) for name, index, platform in expected_adapters]
got = [" ".join(a) for a in adapters]
errors = []
if got != want:
    errors.append("adapters:\n  got  %s\n  want %s" % ("\n       ".join(got), "\n       ".join(want)))

want_addresses = set()
for iface in addrs:
    for a in iface.get("addr_info", []):
        family = a["family"]
        if family not in ("inet", "inet6"):
            continue
        net = ipaddress.ip_network("%s/%d" % (a["local"], a["prefixlen"]), strict=False)
        local = a["local"]
        if family == "inet6" and ipaddress.ip_address(local).is_link_local:
            local += "%" + iface["ifname"]
        want_addresses.add("address %s %s %s %s" % (iface["ifname"], local, net.netmask.compressed,
                                                     "v4" if family == "inet" else "v6"))
got_addresses = [l for l in probe_lines if l.startswith("address ")]
if len(set(got_addresses)) != len(got_addresses) or set(got_addresses) != want_addresses:
    errors.append("addresses:\n  got  %s\n  want %s" % (sorted(got_addresses), sorted(want_addresses)))
for name in ("eth0", "lo"):
    if not any(l.startswith("address %s " % name) for l in got_addresses):
        errors.append("no address of %s" % name)
if errors:
    sys.exit("\n".join(errors))
