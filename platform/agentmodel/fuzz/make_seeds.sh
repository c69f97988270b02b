#!/usr/bin/env bash
# Seeds of the packet fuzzer, made by the python client of the protocol (testsupport/peers): a
# handshake with every document, parameters of every type, an answer with an error, a version
# probe and the client's lists.
# usage: make_seeds.sh OUTDIR
set -euo pipefail
out=$1/packet_fuzzer
mkdir -p "$out"
PYTHONPATH="$(dirname "$0")/../../../testsupport/peers" python3 - "$out" <<'PY'
import sys
from ioc_client import make_packet
out = sys.argv[1]
session = "{6f9619ff-8b86-d011-b42d-00cf4fc964ff}"
seeds = {
    "handshake": make_packet(54, number=1, body={
        "HandShake": {"Version": "9", "SessionId": session},
        "AuthInfo": {"AuthType": "1", "UserName": "admin1", "Password": "p<&>", "UserId": "-1"},
        "CompatibilityInfo": {"SupportedPacket": ["119", "120"]},
        "PeerInfo": {"NetType": "2", "ProductType": "1", "Modes": "1"}}),
    "params": make_packet(34, submit=2, params=[("port", "int", 1623), ("size", "uint64", 2**64 - 1),
                                                ("delta", "int64", -5), ("ok", "bool", True),
                                                ("uuid", "string", session), ("n", "uint", 7)]),
    "answer-with-error": make_packet(85, submit=2, number=9, error=0x8B1704E, module="ctx", description="state"),
    "version-probe": make_packet(57, version="1", number=3),
    "migration-begin": make_packet(75, body={
        "DiskList": {"Disk": [{"Number": "1", "PartitionList": {"Partition": ["a", "b"]}}, {"Number": "2"}]},
        "RsmMigrationInfo": {"SessionId": session, "StartTime": "2014-09-04 10:39:05", "Port": "1623"}}),
    "system-config": make_packet(121, submit=2, number=4, body={
        "SysConfig": {"HostName": "pc", "SysDisk": [{"Number": "1", "Size": "67108864", "SysVolume": [
            {"Id": "disk1/1", "Kind": "1", "Number": "1", "FsName": "ext4", "FsTotal": "1", "FsUsed": "1"}]}],
            "System": [{"Name": "Debian", "OsInfo": {"OsVersion": "2304"},
                        "Layout": [{"VolumeId": "disk1/1", "Flags": "16"}]}]}}),
}
for name, text in seeds.items():
    with open("%s/%s" % (out, name), "w", encoding="utf-8") as f:
        f.write(text)
PY
