#!/usr/bin/env bash
# Seeds of the network configuration's fuzzers: older-release settings and ini files written by
# python's configparser, and configuration documents built with python's ElementTree in the
# library's element names (the default networks of mode 3, a bridged network, services).
# usage: make_seeds.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out/inifile_fuzzer" "$out/netprefs_fuzzer" "$out/netconfig_fuzzer"
python3 - "$out" <<'PY'
import configparser, sys
import xml.etree.ElementTree as ET
out = sys.argv[1]

def ini(path, sections):
    p = configparser.ConfigParser(interpolation=None)
    p.optionxform = str
    for name, values in sections:
        p[name] = values
    with open(path, 'w', encoding='utf-8') as f:
        p.write(f)

net = lambda lo, hi, mask, off: {'addrmin': lo, 'addrmax': hi, 'mask': mask, 'disabled': off}
prefs = [('tcp', {'8080': '10.37.129.5:80', '2222': '10.211.55.9:22'}),
         ('net1', net('10.37.129.0', '10.37.129.254', '255.255.255.0', '1')),
         ('net2', net('10.211.55.5', '10.211.55.100', '255.255.0.0', '0')),
         ('udp', {'53': '10.211.55.1:5353'})]
for d in ('inifile_fuzzer', 'netprefs_fuzzer'):
    ini(f'{out}/{d}/prefs.ini', prefs)
    ini(f'{out}/{d}/single.ini', prefs[1:2])
ini(f'{out}/inifile_fuzzer/names.ini', [('a b', {'hex': '0x1F', 'dec': '-42', 'url': 'a=b = c'}), ('{x}\\y', {'k': ''})])

def el(parent, tag, text=None, **attrs):
    e = ET.SubElement(parent, tag, attrs)
    if text is not None:
        e.text = str(text)
    return e

def host_only(parent, i, net_id, subnet, nat):
    vn = el(parent, 'VirtualNetwork', id=str(i))
    for tag, v in (('NetworkID', net_id), ('Description', net_id), ('Uuid', ''), ('Enabled', 1), ('NetworkType', 1),
                   ('BoundCardMac', ''), ('VLANTag', 65535)):
        el(vn, tag, v)
    h = el(vn, 'HostOnlyNetwork')
    for tag, v in (('HostIPAddress', subnet + '.2'), ('DhcpIPAddress', subnet + '.1'), ('IPNetMask', '255.255.255.0'),
                   ('HostIP6Address', f'fdb2:2c26:f4e4:{i}::1'), ('DhcpIP6Address', f'fdb2:2c26:f4e4:{i}::'),
                   ('IP6NetMask', 'ffff:ffff:ffff:ffff::')):
        el(h, tag, v)
    for tag, lo, hi in (('DHCPServer', subnet + '.1', subnet + '.254'),
                        ('DHCPv6Server', f'fdb2:2c26:f4e4:{i}::', f'fdb2:2c26:f4e4:{i}:ffff:ffff:ffff:ffff')):
        d = el(h, tag)
        el(d, 'Enabled', 1); el(d, 'IPScopeStart', lo); el(d, 'IPScopeEnd', hi)
        r = el(el(d, 'IPReservations'), 'IPReservation', id='0')
        el(r, 'IPAddress', subnet + '.9' if tag == 'DHCPServer' else f'fdb2:2c26:f4e4:{i}::9')
        el(r, 'MacAddress', '00:1C:42:0A:0B:0C')
    n = el(h, 'NATServer')
    el(n, 'Enabled', nat)
    f = el(n, 'PortForwarding')
    for proto in ('TCP', 'UDP'):
        e = el(el(f, proto), 'PortForwardEntry', id='0')
        el(e, 'RuleName', 'fw rule 0'); el(e, 'IncomingPort', 8080); el(e, 'RedirectIp', subnet + '.5'); el(e, 'RedirectPort', 80)
    a = el(h, 'ZolvaneAdapter')
    el(a, 'Name', f'Zolvane Host-Only #{i}'); el(a, 'ZlvAdapterIndex', i); el(a, 'HiddenAdapter', 1)

root = ET.Element('ZolvaneNetworkConfig')
el(root, 'SystemFlags', 'devices.net.tap=1;vm.mask=0x1F')
el(root, 'IPv6Enabled', 1)
nets = el(root, 'VirtualNetworks')
host_only(nets, 0, 'Shared', '10.37.130', 1)
host_only(nets, 1, 'Host-Only', '10.37.131', 0)
b = el(nets, 'VirtualNetwork', id='2')
for tag, v in (('NetworkID', 'Bridged'), ('Enabled', 1), ('NetworkType', 0), ('BoundCardMac', 'FF:FF:FF:FF:FF:FF'), ('VLANTag', 7)):
    el(b, tag, v)
services = el(root, 'OffmgmtServices')
for i, (name, port, default) in enumerate((('ssh', 22, 1), ('rdp', 3389, 0))):
    s = el(services, 'OffmgmtService', id=str(i))
    el(s, 'Name', name); el(s, 'Port', port); el(s, 'UsedByDefault', default)
ET.ElementTree(root).write(f'{out}/netconfig_fuzzer/config.xml', encoding='UTF-8', xml_declaration=True)
PY
