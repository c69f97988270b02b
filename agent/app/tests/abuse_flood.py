#!/usr/bin/env python3
"""Strangers who keep connections to the agent's port without logging in, for the flood cases of
hostshifter_abuse_test.sh: one thread per source address given (an address given four times keeps
four connections), each connecting again as soon as its connection ends, for SECONDS. Kinds:
  tcp    a TCP connection that sends nothing
  tls    TLS and the preamble, then a ping every second and never a request
  drip   TLS and the preamble, then a login frame a byte at a time
  probe  TLS and the preamble, then a version probe (of the version the agent speaks, which it
         does not answer) at once and every 8 s
  login  TLS and the preamble, then logins with a wrong password, each sent once the one before
         was answered
  renew  TLS and the preamble, then a version probe at once and every 4.9 s, the connection ended
         9.8 s after it was secured for a fresh one: just inside the time that work keeps a place
Prints one JSON line at the end: connections made, how many got past TLS and the preamble, requests
sent and answers received (probe, login), and how many ended within a tenth of a second (refused
at once).

usage: abuse_flood.py KIND SECONDS HOST PORT ADDRESS...
"""

import json
import socket
import ssl
import struct
import sys
import threading
import time

from ioc_client import (CONTROL_PING, FRAME_HEADER, PREAMBLE, ROLE_CLIENT, SERVICE_CONTROL, SERVICE_XMLCMD,
                        encode_frame, encode_preamble, make_packet)

PAUSE = 0.05
PROBE_EVERY = 8.0
PROBE_TYPES = (12, 57, 99)
RENEW_PROBE_EVERY = 4.9
RENEW_AFTER = 9.8


def main():
    kind, seconds, host, port = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    sources = sys.argv[5:]
    deadline = time.monotonic() + seconds
    counts = {"connections": 0, "secured": 0, "short": 0, "requests": 0, "answers": 0}
    lock = threading.Lock()
    ping = encode_frame(SERVICE_CONTROL, [struct.pack("<I", CONTROL_PING)], 0)
    login = encode_frame(SERVICE_XMLCMD, [make_packet(54, body={
        "HandShake": {"Version": "9"},
        "AuthInfo": {"AuthType": "1", "UserName": "admin1", "Password": "guess"}}).encode()], 1)
    probes = [encode_frame(SERVICE_XMLCMD, [make_packet(t, number=1).encode()], 1) for t in PROBE_TYPES]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE

    def count(key):
        with lock:
            counts[key] += 1

    def frames(got):
        """Whole frames in `got`, less what they took: how many were not control frames."""
        answers = 0
        while len(got) >= FRAME_HEADER.size:
            length, service = FRAME_HEADER.unpack_from(got)[1:3]
            if len(got) < length:
                break
            answers += service != SERVICE_CONTROL
            del got[:length]
        return answers

    def work(sock):
        """Sends the kind's requests until the deadline or the end of the connection."""
        got = bytearray()
        sent = 0
        due = time.monotonic()
        end = due + RENEW_AFTER if kind == "renew" else deadline
        waiting = False   # a login waits for its answer
        at = 0
        while time.monotonic() < min(deadline, end):
            now = time.monotonic()
            if kind in ("probe", "renew") and now >= due:
                sock.sendall(probes[sent % len(probes)])
                sent += 1
                count("requests")
                due += RENEW_PROBE_EVERY if kind == "renew" else PROBE_EVERY
            elif kind == "login" and not waiting:
                sock.sendall(login)
                count("requests")
                waiting = True
            sock.settimeout(max(0.05, min(due - now, end - now, 1.0)) if kind in ("probe", "renew")
                            else 1.0 if kind == "tls" else 0.3)
            try:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                got += chunk
                answered = frames(got)
                for _ in range(answered):
                    count("answers")
                if answered:
                    waiting = False
            except socket.timeout:
                if kind == "tls":
                    sock.sendall(ping)
                elif kind == "drip" and at < len(login) - 1:
                    sock.sendall(login[at:at + 1])
                    at += 1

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
            work(sock)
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
