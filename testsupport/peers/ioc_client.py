#!/usr/bin/env python3
"""IOChannel client written from docs/ioc-protocol.md alone (python3 standard library only).

As a module:
    client = IocClient("127.0.0.1", port, tls=True, pin="AB:CD:...")
    client.connect()
    client.send_command("<x/>")
    text = client.recv_command(timeout=10)
    client.close()

XML command packets (docs/ioc-protocol.md, section 8):
    text = make_packet(54, body={"HandShake": {"Version": "9"}})
    packet = parse_packet(text)        # a dict, or None for a text that is no packet

As a program (exit 0 on success, 3 on a refused fingerprint, 1 on other failures):
    ioc_client.py HOST PORT [--tls] [--pin FP] fingerprint
    ioc_client.py HOST PORT [--tls] [--pin FP] send FILE...   send each file's text, expect it back
    ioc_client.py HOST PORT [--tls] [--pin FP] echo [--count N]   send back each command received
    ioc_client.py HOST PORT [--tls] [--pin FP] exchange [--expect N] [--sync] [--wait S] SPEC...
        sends one packet per SPEC (JSON: make_packet's arguments, "raw" for a text as it is,
        "await": N to read N packets before the next SPEC goes out), then
        prints each packet received as a JSON line until N arrived, the sync probe was answered
        (--sync sends one after the SPECs), the connection closed or S seconds passed; the last
        line says which: {"end": "expected" | "sync" | "closed" | "timeout"}
    ioc_client.py HOST PORT logins --from ADDR [--sources N] [--times K] [--parallel P] --user U --password W
        from each of N IPv4 addresses counted up from ADDR (loopback ones reach a server on 127.0.0.1
        without any setting), K logins one after another, each on a connection of its own, P
        addresses at a time; prints {"answers": {"0x...": count}, "failed": count}
"""

import argparse
import concurrent.futures
import hashlib
import ipaddress
import json
import select
import socket
import ssl
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET
from collections import namedtuple

PREAMBLE = struct.Struct("<4sHHI")
FRAME_HEADER = struct.Struct("<4sIHHIQQ")
BUFFER_DESC = struct.Struct("<II")

ROLE_CLIENT = 1
ROLE_SERVER = 2
SERVICE_XMLCMD = 0
SERVICE_RMDI = 1
SERVICE_CONTROL = 0xFFFF
CONTROL_PING = 1
MAX_BUFFERS = 16
MIB = 1 << 20
LIMITS = {SERVICE_XMLCMD: 16 * MIB, SERVICE_CONTROL: 4096}
MAX_FRAME = 64 * MIB
PING_INTERVAL = 10.0
STATUS_DISCONNECTED = 0x8B15001

Package = namedtuple("Package", "service flags package_id response_to buffers")


STATUS_SUCCESS = 0x8000000
SUBMIT_REQUEST = 1
SUBMIT_ANSWER = 2
# The sync probe: a version probe with a version no agent speaks, answered at once with type 58.
SYNC_NUMBER = 0xFFFFFFFF
SYNC_TYPE = 57
SYNC_ANSWER = 58


class ProtocolError(Exception):
    """The server broke the protocol."""


class FingerprintMismatch(Exception):
    """The server's certificate is not the pinned one."""


def fingerprint_text(der):
    """SHA-256 of a DER certificate as upper-case hex pairs joined by colons."""
    return ":".join("%02X" % b for b in hashlib.sha256(der).digest())


def encode_preamble(role):
    return PREAMBLE.pack(b"ZIOC", 1, role, 0)


def encode_frame(service, buffers, package_id, response_to=0, flags=0):
    if len(buffers) > MAX_BUFFERS:
        raise ValueError("more than %d buffers" % MAX_BUFFERS)
    length = FRAME_HEADER.size + BUFFER_DESC.size * len(buffers) + sum(len(b) for b in buffers)
    head = FRAME_HEADER.pack(b"ZPKT", length, service, flags, len(buffers), package_id, response_to)
    descs = b"".join(BUFFER_DESC.pack(0, len(b)) for b in buffers)
    return b"".join([head, descs] + [bytes(b) for b in buffers])


def _param_text(kind, value):
    if kind == "bool":
        return "true" if value else "false"
    return str(value)


def _add_fields(parent, fields):
    """A document as nested dicts: {"Field": "text", "List": {"Item": "1"}, "Many": ["a", "b"]}."""
    for tag, value in fields.items():
        values = value if isinstance(value, list) else [value]
        for v in values:
            child = ET.SubElement(parent, tag)
            if isinstance(v, dict):
                _add_fields(child, v)
            else:
                child.text = str(v)


def make_packet(ptype, submit=SUBMIT_REQUEST, version="9", notification=0, number=0, error=STATUS_SUCCESS,
                module="", description="", params=None, body=None):
    """One packet as text. params: (name, type, value) triples; body: {"Tag": {fields}}."""
    root = ET.Element("P2VPacket", {"version": str(version), "type": str(ptype), "submit": str(submit),
                                    "notification": str(notification), "number": str(number)})
    ET.SubElement(root, "Error", {"code": "0x%X" % error, "module": module, "description": description})
    if params:
        node = ET.SubElement(root, "Params")
        for name, kind, value in params:
            ET.SubElement(node, "Param", {"name": name, "type": kind}).text = _param_text(kind, value)
    if body:
        _add_fields(ET.SubElement(root, "Body"), body)
    return ET.tostring(root, encoding="unicode")


def _param_value(kind, text):
    text = text or ""
    if kind in ("int", "uint", "int64", "uint64"):
        return int(text, 16) if text.lower().startswith("0x") else int(text)
    if kind == "bool":
        return text.strip() in ("true", "1")
    return text


def _fields(element):
    if len(element) == 0:
        return element.text or ""
    out = {}
    for child in element:
        value = _fields(child)
        if child.tag in out:
            if not isinstance(out[child.tag], list):
                out[child.tag] = [out[child.tag]]
            out[child.tag].append(value)
        else:
            out[child.tag] = value
    return out


def parse_packet(text):
    """The packet's fields as a dict, or None when the text is no packet."""
    if "<!DOCTYPE" in text:
        return None
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return None
    if root.tag != "P2VPacket" or "type" not in root.attrib:
        return None
    error = root.find("Error")
    packet = {
        "type": int(root.get("type")),
        "submit": int(root.get("submit", SUBMIT_REQUEST)),
        "notification": int(root.get("notification", 0)),
        "number": int(root.get("number", 0)),
        "version": root.get("version", ""),
        "error": "0x8000000", "module": "", "description": "",
        "params": {},
        "body": {},
    }
    if error is not None:
        packet["error"] = "0x%X" % int(error.get("code", "0x8000000"), 0)
        packet["module"] = error.get("module", "")
        packet["description"] = error.get("description", "")
    params = root.find("Params")
    for param in (params if params is not None else []):
        packet["params"][param.get("name")] = _param_value(param.get("type", "string"), param.text)
    body = root.find("Body")
    for document in (body if body is not None else []):
        packet["body"][document.tag] = _fields(document)
    return packet


def _receive(client, deadline, count, sync):
    """Prints the packets that arrive as JSON lines; returns why it stopped."""
    received = 0
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return "timeout"
        try:
            text = client.recv_command(left)
        except (TimeoutError, socket.timeout):
            return "timeout"
        except (ConnectionError, OSError):
            return "closed"
        packet = parse_packet(text)
        if sync and packet and packet["number"] == SYNC_NUMBER and packet["type"] == SYNC_ANSWER:
            return "sync"
        record = dict(packet) if packet else {"packet": False}
        record["text"] = text
        print(json.dumps(record), flush=True)
        received += 1
        if count and received >= count:
            return "expected"


def exchange(client, specs, expect=0, sync=False, wait=30.0):
    """Sends the packets of `specs` and reports what comes back (see the program's exchange). A
    spec with "await": N waits for N packets before the next spec goes out."""
    deadline = time.monotonic() + wait
    for spec in specs:
        spec = dict(spec)
        awaited = spec.pop("await", 0)
        raw = spec.pop("raw", None)
        if raw is None:
            params = [tuple(p) for p in spec.pop("params", [])]
            raw = make_packet(spec.pop("type"), params=params, **spec)
        try:
            client.send_command(raw)
        except OSError:
            return "closed"
        if awaited:
            end = _receive(client, deadline, awaited, False)
            if end != "expected":
                return end
    if sync:
        try:
            client.send_command(make_packet(SYNC_TYPE, version="sync", number=SYNC_NUMBER))
        except OSError:
            return "closed"
    return _receive(client, deadline, expect, sync)


class IocClient:
    def __init__(self, host, port, tls=False, pin=None, timeout=30.0, source=None):
        self.host = host
        self.source = source
        self.port = port
        self.tls = tls
        self.pin = pin.upper() if pin else None
        self.timeout = timeout
        self.fingerprint = None
        self._sock = None
        # Every use of the socket object, sending and receiving, holds it: one TLS session used by
        # two threads at once mixes their states (a reader then takes a writer's success for an end
        # of the connection).
        self._send_lock = threading.Lock()
        self._next_id = 1
        self._last_send = 0.0
        self._stop = threading.Event()
        self._pinger = None

    # Connection

    def connect(self):
        source = (self.source, 0) if self.source else None
        raw = socket.create_connection((self.host, self.port), timeout=self.timeout, source_address=source)
        if self.tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            sock = ctx.wrap_socket(raw)
            self.fingerprint = fingerprint_text(sock.getpeercert(binary_form=True))
            if self.pin and self.fingerprint != self.pin:
                sock.close()
                raise FingerprintMismatch("server presented %s" % self.fingerprint)
        else:
            sock = raw
        self._sock = sock
        self._sendall(encode_preamble(ROLE_CLIENT))
        magic, version, role, reserved = PREAMBLE.unpack(self._recv_exact(PREAMBLE.size))
        if magic != b"ZIOC" or version != 1 or role != ROLE_SERVER or reserved != 0:
            raise ProtocolError("bad server preamble")
        self._pinger = threading.Thread(target=self._ping_loop, daemon=True)
        self._pinger.start()

    def close(self):
        self._stop.set()
        if self._sock is not None:
            try:
                self._finish_sending()
                self._sock.close()
            finally:
                self._sock = None

    def _finish_sending(self):
        """Ends the sending side and reads until the server closes: a socket closed with unread
        bytes (a ping that came after the last read) is reset, and the kernel drops what it has
        not sent yet, the end of a last large frame."""
        with self._send_lock:
            try:
                self._sock.shutdown(socket.SHUT_WR)
            except OSError:
                return
        deadline = time.monotonic() + min(self.timeout, 30.0)
        try:
            while self._recv_some(1 << 16, deadline):
                pass
        except (OSError, TimeoutError):
            return

    def __enter__(self):
        self.connect()
        return self

    def __exit__(self, *exc):
        self.close()

    # Sending

    def send_package(self, service, buffers, response_to=0, flags=0):
        """Sends one package and returns its id."""
        with self._send_lock:
            package_id = self._next_id
            self._next_id += 1
            self._sendall(encode_frame(service, buffers, package_id, response_to, flags))
        return package_id

    def send_command(self, text, response_to=0):
        return self.send_package(SERVICE_XMLCMD, [text.encode("utf-8")], response_to)

    def send_raw(self, data):
        """Bytes as they are, for tests of what the server refuses."""
        with self._send_lock:
            self._sendall(data)

    # Receiving

    def recv_package(self, timeout=None):
        """The next package other than a control frame."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            package = self._recv_frame(deadline)
            if package.service != SERVICE_CONTROL:
                return package

    def recv_command(self, timeout=None):
        package = self.recv_package(timeout)
        if package.service != SERVICE_XMLCMD or not package.buffers:
            raise ProtocolError("expected an XML command, got service %d" % package.service)
        return package.buffers[0].decode("utf-8")

    def next_packet(self, ptype, timeout=30.0):
        """The next packet of that type; others that come first are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            packet = parse_packet(self.recv_command(max(0.0, deadline - time.monotonic())))
            if packet and packet["type"] == ptype:
                return packet

    def login(self, auth, timeout=30.0, version="9"):
        """A handshake (54) carrying the AuthInfo fields of `auth` (a dict such as {"AuthType": "1",
        "UserName": ..., "Password": ...}); the status of its answer (55) as "0x..." text."""
        self.send_command(make_packet(54, body={"HandShake": {"Version": version}, "AuthInfo": auth}))
        return self.next_packet(55, timeout)["error"]

    # Inner working

    def _ping_loop(self):
        ping = None
        while not self._stop.wait(1.0):
            if time.monotonic() - self._last_send < PING_INTERVAL:
                continue
            ping = ping or encode_frame(SERVICE_CONTROL, [struct.pack("<I", CONTROL_PING)], 0)
            try:
                with self._send_lock:
                    self._sendall(ping)
            except OSError:
                return

    def _sendall(self, data):
        # A reader may have left the socket without a timeout.
        self._sock.settimeout(self.timeout)
        self._sock.sendall(data)
        self._last_send = time.monotonic()

    def _recv_some(self, count, deadline):
        """Up to COUNT bytes, b"" at the end of the connection. It waits for them without holding
        the lock, so a sender is never kept waiting by a reader; without a deadline, a silence of the
        connection's timeout ends the wait."""
        if deadline is None:
            deadline = time.monotonic() + self.timeout
        while True:
            with self._send_lock:
                self._sock.settimeout(0.0)
                try:
                    return self._sock.recv(count)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                    pass
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no package in time")
            select.select([self._sock], [], [], min(left, 0.5))

    def _recv_exact(self, count, deadline=None):
        chunks = []
        while count > 0:
            chunk = self._recv_some(min(count, 1 << 20), deadline)
            if not chunk:
                raise ConnectionError("server closed the connection")
            chunks.append(chunk)
            count -= len(chunk)
        return b"".join(chunks)

    def _recv_frame(self, deadline):
        magic, length, service, flags, count, package_id, response_to = FRAME_HEADER.unpack(
            self._recv_exact(FRAME_HEADER.size, deadline))
        if magic != b"ZPKT":
            raise ProtocolError("bad frame magic")
        if service not in (SERVICE_XMLCMD, SERVICE_RMDI, SERVICE_CONTROL):
            raise ProtocolError("unknown service %d" % service)
        if length > LIMITS.get(service, MAX_FRAME) or count > MAX_BUFFERS:
            raise ProtocolError("frame over the limits")
        sizes = []
        for _ in range(count):
            encoding, size = BUFFER_DESC.unpack(self._recv_exact(BUFFER_DESC.size, deadline))
            if encoding != 0:
                raise ProtocolError("buffer encoding %d" % encoding)
            sizes.append(size)
        if FRAME_HEADER.size + BUFFER_DESC.size * count + sum(sizes) != length:
            raise ProtocolError("frame length does not match its buffers")
        buffers = [self._recv_exact(size, deadline) if size else b"" for size in sizes]
        return Package(service, flags, package_id, response_to, buffers)


def logins(host, port, first, sources, times, parallel, auth, timeout):
    """The answers to `times` logins from each of `sources` addresses counted up from `first`."""
    answers = {}
    failed = 0
    lock = threading.Lock()

    def one_source(address):
        nonlocal failed
        for _ in range(times):
            try:
                with IocClient(host, port, timeout=timeout, source=address) as client:
                    status = client.login(auth, timeout)
            except (OSError, ProtocolError, TimeoutError, KeyError, TypeError):
                with lock:
                    failed += 1
                continue
            with lock:
                answers[status] = answers.get(status, 0) + 1

    start = ipaddress.IPv4Address(first)
    with concurrent.futures.ThreadPoolExecutor(max_workers=parallel) as pool:
        list(pool.map(one_source, [str(start + i) for i in range(sources)]))
    return {"answers": answers, "failed": failed}


def main(argv=None):
    parser = argparse.ArgumentParser(description="IOChannel test client")
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--pin", help="expected certificate fingerprint (AB:CD:...)")
    parser.add_argument("--timeout", type=float, default=60.0)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("fingerprint", help="print the server certificate's fingerprint")
    send = sub.add_parser("send", help="send each file's text and expect it back")
    send.add_argument("files", nargs="+")
    echo = sub.add_parser("echo", help="send back each command received")
    echo.add_argument("--count", type=int, default=0, help="stop after this many (0: until closed)")
    ex = sub.add_parser("exchange", help="send packets, print the packets that come back as JSON lines")
    ex.add_argument("--expect", type=int, default=0, help="stop after this many packets")
    ex.add_argument("--sync", action="store_true", help="send the sync probe last and stop at its answer")
    ex.add_argument("--wait", type=float, default=30.0, help="stop after this many seconds")
    ex.add_argument("specs", nargs="*", help="JSON: make_packet's arguments, or {\"raw\": TEXT}")
    lg = sub.add_parser("logins", help="logins from many source addresses, each on a connection of its own")
    lg.add_argument("--from", dest="first", required=True, help="the first IPv4 source address")
    lg.add_argument("--sources", type=int, default=1)
    lg.add_argument("--times", type=int, default=1, help="logins from each source, one after another")
    lg.add_argument("--parallel", type=int, default=1, help="sources at a time")
    lg.add_argument("--user", required=True)
    lg.add_argument("--password", required=True)
    args = parser.parse_args(argv)

    if args.command == "logins":
        auth = {"AuthType": "1", "UserName": args.user, "Password": args.password}
        print(json.dumps(logins(args.host, args.port, args.first, args.sources, args.times, args.parallel, auth,
                                args.timeout)))
        sys.stdout.flush()
        return 0

    client = IocClient(args.host, args.port, tls=args.tls, pin=args.pin, timeout=args.timeout)
    try:
        client.connect()
        if args.command == "fingerprint":
            print(client.fingerprint or "")
        elif args.command == "send":
            texts = []
            for path in args.files:
                with open(path, "rb") as f:
                    texts.append(f.read().decode("utf-8"))
            for text in texts:
                client.send_command(text)
            for i, text in enumerate(texts):
                back = client.recv_command(args.timeout)
                if back != text:
                    print("text %d came back changed (%d characters, sent %d)" % (i, len(back), len(text)),
                          file=sys.stderr)
                    return 1
            print("sent %d" % len(texts))
        elif args.command == "echo":
            done = 0
            while args.count == 0 or done < args.count:
                try:
                    package = client.recv_package(args.timeout)
                except ConnectionError:
                    break
                if package.service == SERVICE_XMLCMD:
                    client.send_command(package.buffers[0].decode("utf-8"), response_to=package.package_id)
                    done += 1
            print("echoed %d" % done)
        elif args.command == "exchange":
            end = exchange(client, [json.loads(spec) for spec in args.specs], args.expect, args.sync, args.wait)
            print(json.dumps({"end": end}))
        sys.stdout.flush()
        return 0
    except FingerprintMismatch as e:
        print("fingerprint refused: %s" % e, file=sys.stderr)
        return 3
    except (OSError, ProtocolError, TimeoutError, UnicodeDecodeError) as e:
        print("ioc_client: %s" % e, file=sys.stderr)
        return 1
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
