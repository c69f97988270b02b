#!/usr/bin/env python3
"""Strangers who keep connections to the agent's port without logging in, for the flood case of
hostshifter_abuse_test.sh: one thread per source address, each connecting again as soon as its
connection ends, for SECONDS. Kinds:
  tcp   a TCP connection that sends nothing
  tls   TLS and the preamble, then a ping every second and never a request
  drip  TLS and the preamble, then a login frame a byte at a time
Prints one JSON line at the end: connections made, how many got past TLS and the preamble
(tls, drip), and how many ended within a tenth of a second (refused at once).

usage: abuse_flood.py KIND SECONDS HOST PORT ADDRESS...
"""

import json
import socket
import ssl
import struct
import sys
import threading
import time

from ioc_client import (CONTROL_PING, PREAMBLE, ROLE_CLIENT, SERVICE_CONTROL, SERVICE_XMLCMD, encode_frame,
                        encode_preamble, make_packet)

PAUSE = 0.05


def main():
    kind, seconds, host, port = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    sources = sys.argv[5:]
    deadline = time.monotonic() + seconds
    counts = {"connections": 0, "secured": 0, "short": 0}
    lock = threading.Lock()
    ping = encode_frame(SERVICE_CONTROL, [struct.pack("<I", CONTROL_PING)], 0)
    login = encode_frame(SERVICE_XMLCMD, [make_packet(54, body={
        "HandShake": {"Version": "9"},
        "AuthInfo": {"AuthType": "1", "UserName": "admin1", "Password": "guess"}}).encode()], 1)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE

    def count(key):
        with lock:
            counts[key] += 1

    def once(source):
        family = socket.AF_INET6 if ":" in source else socket.AF_INET
        raw = socket.socket(family, socket.SOCK_STREAM)
        raw.settimeout(30)
        sock = raw
        started = time.monotonic()
        try:
            raw.bind((source, 0))
            raw.connect((host if family == socket.AF_INET else "::1", port))
            count("connections")
            if kind == "tcp":
                while time.monotonic() < deadline and raw.recv(4096):
                    pass
                return
            sock = ctx.wrap_socket(raw)
            sock.sendall(encode_preamble(ROLE_CLIENT))
            got = b""
            while len(got) < PREAMBLE.size:
                chunk = sock.recv(PREAMBLE.size - len(got))
                if not chunk:
                    return
                got += chunk
            count("secured")
            sock.settimeout(1.0 if kind == "tls" else 0.3)
            at = 0
            while time.monotonic() < deadline:
                try:
                    if not sock.recv(4096):
                        return
                except socket.timeout:
                    if kind == "tls":
                        sock.sendall(ping)
                    elif at < len(login) - 1:
                        sock.sendall(login[at:at + 1])
                        at += 1
        except OSError:
            pass
        finally:
            if time.monotonic() - started < 0.1:
                count("short")
            try:
                sock.close()
            except OSError:
                pass

    def run(source):
        while time.monotonic() < deadline:
            once(source)
            time.sleep(PAUSE)

    threads = [threading.Thread(target=run, args=(s,), daemon=True) for s in sources]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 40)
    print(json.dumps(dict(counts, kind=kind)), flush=True)


if __name__ == "__main__":
    main()
