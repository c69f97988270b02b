#!/usr/bin/env python3
"""IOChannel client written from docs/ioc-protocol.md alone (python3 standard library only).

As a module:
    client = IocClient("127.0.0.1", port, tls=True, pin="AB:CD:...")
    client.connect()
    client.send_command("<x/>")
    text = client.recv_command(timeout=10)
    client.close()

As a program (exit 0 on success, 3 on a refused fingerprint, 1 on other failures):
    ioc_client.py HOST PORT [--tls] [--pin FP] fingerprint
    ioc_client.py HOST PORT [--tls] [--pin FP] send FILE...   send each file's text, expect it back
    ioc_client.py HOST PORT [--tls] [--pin FP] echo [--count N]   send back each command received
"""

import argparse
import hashlib
import socket
import ssl
import struct
import sys
import threading
import time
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


class IocClient:
    def __init__(self, host, port, tls=False, pin=None, timeout=30.0):
        self.host = host
        self.port = port
        self.tls = tls
        self.pin = pin.upper() if pin else None
        self.timeout = timeout
        self.fingerprint = None
        self._sock = None
        self._send_lock = threading.Lock()
        self._next_id = 1
        self._last_send = 0.0
        self._stop = threading.Event()
        self._pinger = None

    # Connection

    def connect(self):
        raw = socket.create_connection((self.host, self.port), timeout=self.timeout)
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
                self._sock.close()
            finally:
                self._sock = None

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
        self._sock.sendall(data)
        self._last_send = time.monotonic()

    def _recv_exact(self, count, deadline=None):
        chunks = []
        while count > 0:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no package in time")
                self._sock.settimeout(left)
            else:
                self._sock.settimeout(self.timeout)
            chunk = self._sock.recv(min(count, 1 << 20))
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
    args = parser.parse_args(argv)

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
