#!/usr/bin/env bash
# Seeds of the UDP datagram fuzzer, made by the python peer written from the protocol document: one
# datagram of every message of both plug-ins, with every item it knows.
# usage: make_seeds.sh OUTDIR
set -euo pipefail
out=$1/udp_datagram_fuzzer
mkdir -p "$out"
python3 - "$(cd "$(dirname "$0")/../../../testsupport/peers" && pwd)" "$out" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
import udp_peer as u
for plugin, messages in u.MESSAGES.items():
    for mtype, items in messages.items():
        values = {t: os.urandom(length or 12) for t, (length, _) in items.items()}
        d = u.Datagram(plugin, mtype, os.urandom(16), u.NET_TYPE_AGENT, u.ENDPOINT_AGENT, ("0.0.0.0", 1621),
                       ("0.0.0.0", 1622), values)
        with open(os.path.join(sys.argv[2], "plugin%d-message%d" % (plugin, mtype)), "wb") as f:
            f.write(d.encode())
PY
