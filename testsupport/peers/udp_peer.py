#!/usr/bin/env python3
"""UDP discovery and passcode pairing, written from docs/ioc-protocol.md section 9 alone
(python3 standard library only; P-256 on Python integers).

As a module:
    w = derive_w(b"123456")
    a = Spake2(ROLE_A, w, ident_a, b"", nonce)        # the agent's side; Spake2(ROLE_B, ...) the client's
    keys = a.finish(peer_share)                        # Ke, Ka, KcA, KcB, cA, cB, TT, K
    client = UdpClient(bind="0.0.0.0", broadcasts=["10.1.0.255"], passcode=b"123456")
    for event in client.run(timeout=20, lookup=True): ...
    agent = UdpAgent(host_name="src", listen_port=1622, fingerprint=fp, broadcasts=[...])
    for event in agent.run(timeout=20, permit=b"123456"): ...

As a program, one JSON object per line on standard output for every event:
    udp_peer.py client [--bind ADDR] [--port 1620] [--broadcast ADDR]... [--passcode DIGITS]
                       [--lookup] [--reply-to ADDR:PORT] [--until EVENT] [--timeout S]
    udp_peer.py agent [--bind ADDR] [--port 1621] [--broadcast ADDR]... [--host-name NAME]
                      [--listen-port 1622] [--fingerprint HEX] [--permit DIGITS] [--until EVENT] [--timeout S]
    udp_peer.py vectors FILE        checks a file of SPAKE2 vectors; exit 0 when every one is reproduced
Exit status 0 when --until's event came (or the time ran out without --until), 1 otherwise.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import select
import socket
import struct
import sys
import time
import uuid as uuidlib

# --- P-256 -----------------------------------------------------------------------------------------

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A_COEF = P - 3
B_COEF = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
GX = 0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296
GY = 0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5
G = (GX, GY)
INFINITY = None
M_HEX = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
N_HEX = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"


class PairingError(Exception):
    """A share or a key that the pairing cannot use."""


def on_curve(pt):
    x, y = pt
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x + A_COEF * x + B_COEF)) % P == 0


def point_add(p1, p2):
    if p1 is INFINITY:
        return p2
    if p2 is INFINITY:
        return p1
    x1, y1 = p1
    x2, y2 = p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return INFINITY
        slope = (3 * x1 * x1 + A_COEF) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return (x3, (slope * (x1 - x3) - y1) % P)


def point_neg(pt):
    return INFINITY if pt is INFINITY else (pt[0], (-pt[1]) % P)


def point_mul(k, pt):
    result = INFINITY
    addend = pt
    k %= ORDER
    while k:
        if k & 1:
            result = point_add(result, addend)
        addend = point_add(addend, addend)
        k >>= 1
    return result


def encode_point(pt):
    if pt is INFINITY:
        raise PairingError("the point at infinity has no encoding")
    return b"\x04" + pt[0].to_bytes(32, "big") + pt[1].to_bytes(32, "big")


def decode_point(data):
    """An uncompressed (65 bytes) or compressed (33 bytes) point of the curve."""
    if len(data) == 65 and data[0] == 4:
        pt = (int.from_bytes(data[1:33], "big"), int.from_bytes(data[33:], "big"))
    elif len(data) == 33 and data[0] in (2, 3):
        x = int.from_bytes(data[1:], "big")
        if x >= P:
            raise PairingError("x out of range")
        y = pow((x * x * x + A_COEF * x + B_COEF) % P, (P + 1) // 4, P)
        if (y & 1) != (data[0] & 1):
            y = P - y
        pt = (x, y)
    else:
        raise PairingError("not an encoded point")
    if not on_curve(pt):
        raise PairingError("not a point of P-256")
    return pt


M = decode_point(bytes.fromhex(M_HEX))
N = decode_point(bytes.fromhex(N_HEX))


def generate_constant(seed):
    """M or N from its seed, by the procedure RFC 9382 gives for them (compressed encoding)."""
    def iterated(count):
        digest = seed
        for _ in range(count):
            digest = hashlib.sha256(digest).digest()
        return digest

    for i in range(1, 1000):
        candidate = (iterated(i) + iterated(i + 1))[:33]
        candidate = bytes([candidate[0] & 1 | 2]) + candidate[1:]
        try:
            decode_point(candidate)
            return candidate
        except PairingError:
            continue
    raise PairingError("no point found")


# --- key derivation ---------------------------------------------------------------------------------

def hkdf_sha256(key, salt, info, length):
    prk = hmac.new(salt or b"\x00" * 32, key, hashlib.sha256).digest()
    out, block = b"", b""
    for counter in range(1, -(-length // 32) + 1):
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
    return out[:length]


def derive_w(passcode):
    """w of a passcode (six ASCII digits)."""
    return int.from_bytes(hkdf_sha256(passcode, b"ZUDP passcode", b"SPAKE2 w P-256", 48), "big") % ORDER


def random_scalar():
    while True:
        k = int.from_bytes(os.urandom(32), "big")
        if 1 <= k < ORDER:
            return k


def _len_prefixed(data):
    return struct.pack("<Q", len(data)) + data


ROLE_A = "A"
ROLE_B = "B"


class Spake2:
    """One side of one SPAKE2 exchange."""

    def __init__(self, role, w, ident_a, ident_b, aad, scalar=None):
        self.role = role
        self.w = w
        self.ident_a = ident_a
        self.ident_b = ident_b
        self.aad = aad
        self.scalar = scalar if scalar is not None else random_scalar()
        blind = M if role == ROLE_A else N
        self.share = encode_point(point_add(point_mul(self.scalar, G), point_mul(w, blind)))

    def finish(self, peer_share):
        peer = decode_point(peer_share)
        unblind = N if self.role == ROLE_A else M
        k_point = point_mul(self.scalar, point_add(peer, point_neg(point_mul(self.w, unblind))))
        if k_point is INFINITY:
            raise PairingError("K is the point at infinity")
        p_a, p_b = (self.share, peer_share) if self.role == ROLE_A else (peer_share, self.share)
        k_bytes = encode_point(k_point)
        tt = b"".join(_len_prefixed(part) for part in
                      (self.ident_a, self.ident_b, p_a, p_b, k_bytes, self.w.to_bytes(32, "big")))
        digest = hashlib.sha256(tt).digest()
        ke, ka = digest[:16], digest[16:]
        kc = hkdf_sha256(ka, b"", b"ConfirmationKeys" + self.aad, 32)
        kca, kcb = kc[:16], kc[16:]
        return {
            "K": k_bytes, "TT": tt, "Ke": ke, "Ka": ka, "KcA": kca, "KcB": kcb,
            "cA": hmac.new(kca, tt, hashlib.sha256).digest(),
            "cB": hmac.new(kcb, tt, hashlib.sha256).digest(),
        }


def passcode_auth(ke, fingerprint, salt=None):
    """The two strings a paired client sends over TCP: (PasscodeAuth1, PasscodeAuth2)."""
    salt = salt if salt is not None else os.urandom(16)
    mac = hmac.new(ke, salt + fingerprint, hashlib.sha256).digest()
    return base64.b64encode(mac).decode(), base64.b64encode(salt).decode()


def check_vectors(path):
    """Every vector of the file reproduced; returns the names of those that were not."""
    with open(path, encoding="utf-8") as f:
        vectors = json.load(f)["vectors"]
    failed = []
    for v in vectors:
        ident_a, ident_b = bytes.fromhex(v["A"]), bytes.fromhex(v["B"])
        aad = bytes.fromhex(v.get("AAD", ""))
        w = int(v["w"], 16)
        a = Spake2(ROLE_A, w, ident_a, ident_b, aad, int(v["x"], 16))
        b = Spake2(ROLE_B, w, ident_a, ident_b, aad, int(v["y"], 16))
        ka, kb = a.finish(b.share), b.finish(a.share)
        got = {"X": a.share, "Y": b.share}
        got.update(ka)
        ok = ka == kb and all(got[name].hex() == v[name].lower() for name in
                              ("X", "Y", "K", "TT", "Ke", "Ka", "KcA", "KcB", "cA", "cB"))
        if "passcode" in v:
            ok = ok and derive_w(v["passcode"].encode()) == w
        if not ok:
            failed.append(v["name"])
    return failed


# --- datagrams ---------------------------------------------------------------------------------------

MAGIC = b"ZUDP"
VERSION = 1
HEADER = struct.Struct("<4sBBH16sII4sH4sH")
MAX_DATAGRAM = 1200
AGENT_PORT = 1621
CLIENT_PORT = 1620
ENDPOINT_AGENT = 9
ENDPOINT_CLIENT = 1
NET_TYPE_AGENT = 2

PLUGIN_WHOISHERE = 0
PLUGIN_PASSCODE = 1
IAM, BYE, IAM_ANSWER, WHO_IS_HERE = 0, 1, 2, 3
ASK_WHO_HAS, HAVE, HAD, ASK_WHO_HAS_THE, HAVE_THE, CONNECT_ME = 1, 2, 3, 4, 5, 6

ITEM_HOST, ITEM_BUSY, ITEM_MODES, ITEM_VERSION, ITEM_IAM_FINGERPRINT = 1, 2, 3, 4, 5
ITEM_NONCE, ITEM_CONFIRMATION, ITEM_SHARE, ITEM_FINGERPRINT = 1, 2, 3, 4

# Per plug-in and message: {item type: (length or None for 1..255, needed)}.
_IAM_ITEMS = {ITEM_HOST: (None, True), ITEM_BUSY: (1, True), ITEM_MODES: (4, True),
              ITEM_VERSION: (4, True), ITEM_IAM_FINGERPRINT: (32, False)}
MESSAGES = {
    PLUGIN_WHOISHERE: {IAM: _IAM_ITEMS, BYE: {}, IAM_ANSWER: _IAM_ITEMS, WHO_IS_HERE: {}},
    PLUGIN_PASSCODE: {
        ASK_WHO_HAS: {}, HAVE: {}, HAD: {},
        ASK_WHO_HAS_THE: {ITEM_NONCE: (16, True), ITEM_SHARE: (65, True), ITEM_FINGERPRINT: (32, False)},
        HAVE_THE: {ITEM_NONCE: (16, True), ITEM_CONFIRMATION: (32, True), ITEM_SHARE: (65, True)},
        CONNECT_ME: {ITEM_NONCE: (16, True), ITEM_CONFIRMATION: (32, True), ITEM_SHARE: (65, True),
                     ITEM_FINGERPRINT: (32, False)},
    },
}


class Malformed(Exception):
    """A datagram to drop."""


class Datagram:
    def __init__(self, plugin, mtype, sender, net_type, endpoint_type, reply=("0.0.0.0", 0),
                 listen=("0.0.0.0", 0), items=None, source=None):
        self.plugin = plugin
        self.type = mtype
        self.sender = sender            # 16 bytes
        self.net_type = net_type
        self.endpoint_type = endpoint_type
        self.reply = reply
        self.listen = listen
        self.items = items or {}
        self.source = source            # (address, port) the datagram came from

    def encode(self):
        out = HEADER.pack(MAGIC, VERSION, self.plugin, self.type, self.sender, self.net_type,
                          self.endpoint_type, socket.inet_aton(self.reply[0]), self.reply[1],
                          socket.inet_aton(self.listen[0]), self.listen[1])
        for itype, value in self.items.items():
            out += struct.pack("<HH", itype, len(value)) + value
        if len(out) > MAX_DATAGRAM:
            raise ValueError("datagram above %d bytes" % MAX_DATAGRAM)
        return out

    @staticmethod
    def parse(data, source=None):
        if len(data) < HEADER.size or len(data) > MAX_DATAGRAM:
            raise Malformed("size %d" % len(data))
        (magic, version, plugin, mtype, sender, net_type, endpoint_type, reply_ip, reply_port,
         listen_ip, listen_port) = HEADER.unpack_from(data)
        if magic != MAGIC or version != VERSION:
            raise Malformed("magic or version")
        known = MESSAGES.get(plugin, {}).get(mtype)
        if known is None:
            raise Malformed("plug-in %d message %d" % (plugin, mtype))
        items = {}
        pos = HEADER.size
        while pos < len(data):
            if pos + 4 > len(data):
                raise Malformed("item header cut")
            itype, length = struct.unpack_from("<HH", data, pos)
            pos += 4
            if pos + length > len(data):
                raise Malformed("item %d runs past the end" % itype)
            value = data[pos:pos + length]
            pos += length
            if itype in items:
                raise Malformed("item %d twice" % itype)
            if itype in known:
                want = known[itype][0]
                if (want is None and not 1 <= length <= 255) or (want is not None and length != want):
                    raise Malformed("item %d of length %d" % (itype, length))
                items[itype] = value
        for itype, (_, needed) in known.items():
            if needed and itype not in items:
                raise Malformed("item %d missing" % itype)
        return Datagram(plugin, mtype, sender, net_type, endpoint_type,
                        (socket.inet_ntoa(reply_ip), reply_port), (socket.inet_ntoa(listen_ip), listen_port),
                        items, source)

    def reply_address(self):
        """Where answers go: the reply pair, its zeros filled from the source."""
        address, port = self.reply
        return (self.source[0] if address == "0.0.0.0" else address), (port or self.source[1])

    def listen_address(self):
        """The sender's TCP server: the listen pair, address 0.0.0.0 filled from the source."""
        address, port = self.listen
        return (self.source[0] if address == "0.0.0.0" else address), port


def broadcast_addresses():
    """Broadcast addresses of the up IPv4 interfaces, from `ip -4 -o addr` (no loopback)."""
    import subprocess
    try:
        text = subprocess.run(["ip", "-4", "-o", "addr", "show", "up"], capture_output=True, text=True,
                              check=False).stdout
    except OSError:
        return []
    found = []
    for line in text.splitlines():
        words = line.split()
        if "brd" in words and words[1] != "lo":
            found.append(words[words.index("brd") + 1])
    return found


# --- endpoints ---------------------------------------------------------------------------------------

class Endpoint:
    """A bound UDP socket speaking the datagrams above; subclasses add the roles."""

    def __init__(self, bind, port, peer_port, endpoint_type, broadcasts=None, listen=("0.0.0.0", 0)):
        self.uuid = uuidlib.uuid4().bytes
        self.endpoint_type = endpoint_type
        self.peer_port = peer_port
        self.listen = listen
        self.broadcasts = broadcasts if broadcasts is not None else broadcast_addresses()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind((bind, port))
        self.port = self.sock.getsockname()[1]
        self.reply = ("0.0.0.0", self.port)     # the reply pair of every datagram it sends

    def close(self):
        self.sock.close()

    def make(self, plugin, mtype, items=None):
        return Datagram(plugin, mtype, self.uuid, NET_TYPE_AGENT if self.endpoint_type == ENDPOINT_AGENT else 0,
                        self.endpoint_type, self.reply, self.listen, items)

    def send_to(self, datagram, address):
        self.sock.sendto(datagram.encode(), address)

    def broadcast(self, datagram):
        for address in self.broadcasts:
            self.sock.sendto(datagram.encode(), (address, self.peer_port))

    def receive(self, deadline):
        """The next well-formed foreign datagram, or None at the deadline."""
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            data, source = self.sock.recvfrom(65536)
            try:
                datagram = Datagram.parse(data, source)
            except Malformed:
                continue
            if datagram.sender != self.uuid:
                return datagram

    def run(self, timeout, **options):
        deadline = time.monotonic() + timeout
        for event in self.begin(**options):
            yield event
        while True:
            datagram = self.receive(min(deadline, self.next_tick()))
            if datagram is not None:
                for event in self.handle(datagram):
                    yield event
            else:
                for event in self.tick():
                    yield event
            if time.monotonic() >= deadline:
                return

    def next_tick(self):
        return float("inf")

    def tick(self):
        return []


def _source_text(datagram):
    return "%s:%d" % datagram.source


class UdpClient(Endpoint):
    """The client: looks agents up, offers a passcode, answers asks, accepts connect-me."""

    def __init__(self, bind="0.0.0.0", port=CLIENT_PORT, broadcasts=None, passcode=b"", agent_port=AGENT_PORT):
        super().__init__(bind, port, agent_port, ENDPOINT_CLIENT, broadcasts)
        self.passcode = passcode
        self.sessions = {}      # (agent UUID, nonce) -> (Spake2, fingerprint)

    def begin(self, lookup=False, reply_to=None):
        """reply_to: (address, port) the lookup names as its reply pair, instead of this endpoint."""
        yield {"event": "ready", "port": self.port}
        if lookup:
            question = self.make(PLUGIN_WHOISHERE, WHO_IS_HERE)
            if reply_to:
                question.reply = reply_to
            self.broadcast(question)
        if self.passcode:
            self.broadcast(self.make(PLUGIN_PASSCODE, HAVE))

    def withdraw(self):
        if self.passcode:
            self.broadcast(self.make(PLUGIN_PASSCODE, HAD))
        self.passcode = b""
        self.sessions.clear()

    def handle(self, d):
        if d.plugin == PLUGIN_WHOISHERE and d.type in (IAM, IAM_ANSWER, BYE):
            event = {"event": "bye" if d.type == BYE else "iam", "type": d.type, "uuid": d.sender.hex(),
                     "endpoint_type": d.endpoint_type, "from": _source_text(d),
                     "listen": "%s:%d" % d.listen_address()}
            if d.type != BYE:
                fingerprint = d.items.get(ITEM_IAM_FINGERPRINT)
                event.update(host=d.items[ITEM_HOST].decode("utf-8", "replace"),
                             busy=d.items[ITEM_BUSY] != b"\x00",
                             modes=struct.unpack("<I", d.items[ITEM_MODES])[0],
                             version=struct.unpack("<I", d.items[ITEM_VERSION])[0],
                             fingerprint=fingerprint.hex() if fingerprint else None)
            yield event
        elif d.plugin == PLUGIN_PASSCODE and d.type == ASK_WHO_HAS:
            yield {"event": "ask-who-has", "from": _source_text(d), "answered": bool(self.passcode)}
            if self.passcode:
                self.send_to(self.make(PLUGIN_PASSCODE, HAVE), d.reply_address())
        elif d.plugin == PLUGIN_PASSCODE and d.type == ASK_WHO_HAS_THE:
            key = (d.sender, d.items[ITEM_NONCE])
            answer = bool(self.passcode) and key not in self.sessions
            yield {"event": "ask-who-has-the", "from": _source_text(d), "answered": answer}
            if answer:
                fingerprint = d.items.get(ITEM_FINGERPRINT, b"")
                session = Spake2(ROLE_B, derive_w(self.passcode), d.sender + fingerprint, b"",
                                 d.items[ITEM_NONCE])
                try:
                    keys = session.finish(d.items[ITEM_SHARE])
                except PairingError:
                    return
                self.sessions[key] = (session, d.items[ITEM_SHARE], keys)
                self.send_to(self.make(PLUGIN_PASSCODE, HAVE_THE, {
                    ITEM_NONCE: d.items[ITEM_NONCE], ITEM_CONFIRMATION: keys["cB"], ITEM_SHARE: session.share,
                }), d.reply_address())
        elif d.plugin == PLUGIN_PASSCODE and d.type == CONNECT_ME:
            found = self.sessions.get((d.sender, d.items[ITEM_NONCE]))
            fingerprint = d.items.get(ITEM_FINGERPRINT, b"")
            if (found is None or found[1] != d.items[ITEM_SHARE]
                    or not hmac.compare_digest(found[2]["cA"], d.items[ITEM_CONFIRMATION])):
                yield {"event": "connect-me-refused", "from": _source_text(d)}
                return
            ke = found[2]["Ke"]
            del self.sessions[(d.sender, d.items[ITEM_NONCE])]
            auth1, auth2 = passcode_auth(ke, fingerprint)
            yield {"event": "connect-me", "from": _source_text(d), "listen": "%s:%d" % d.listen_address(),
                   "fingerprint": fingerprint.hex(), "ke": ke.hex(), "auth1": auth1, "auth2": auth2}


class UdpAgent(Endpoint):
    """A foreign agent: answers lookups, announces itself, pairs a typed passcode."""

    MAX_WRONG = 5

    def __init__(self, bind="0.0.0.0", port=AGENT_PORT, broadcasts=None, host_name="agent", listen_port=1622,
                 fingerprint=b"", client_port=CLIENT_PORT):
        super().__init__(bind, port, client_port, ENDPOINT_AGENT, broadcasts, ("0.0.0.0", listen_port))
        self.host_name = host_name
        self.fingerprint = fingerprint
        self.busy = False
        self.permit = None          # (passcode, Spake2, nonce, wrong answers) while a passcode is permitted
        self.paired = False

    def iam_items(self):
        items = {ITEM_HOST: self.host_name.encode(), ITEM_BUSY: b"\x01" if self.busy else b"\x00",
                 ITEM_MODES: struct.pack("<I", 1), ITEM_VERSION: struct.pack("<I", 9)}
        if self.fingerprint:
            items[ITEM_IAM_FINGERPRINT] = self.fingerprint
        return items

    def begin(self, permit=b""):
        yield {"event": "ready", "port": self.port}
        self.broadcast(self.make(PLUGIN_WHOISHERE, IAM, self.iam_items()))
        self.broadcast(self.make(PLUGIN_PASSCODE, ASK_WHO_HAS))
        if permit:
            self.start_permit(permit)

    def start_permit(self, passcode):
        nonce = os.urandom(16)
        session = Spake2(ROLE_A, derive_w(passcode), self.uuid + self.fingerprint, b"", nonce)
        self.permit = [passcode, session, nonce, 0]
        self.paired = False
        items = {ITEM_NONCE: nonce, ITEM_SHARE: session.share}
        if self.fingerprint:
            items[ITEM_FINGERPRINT] = self.fingerprint
        self.broadcast(self.make(PLUGIN_PASSCODE, ASK_WHO_HAS_THE, items))

    def handle(self, d):
        if d.plugin == PLUGIN_WHOISHERE and d.type == WHO_IS_HERE:
            yield {"event": "who-is-here", "from": _source_text(d)}
            self.send_to(self.make(PLUGIN_WHOISHERE, IAM_ANSWER, self.iam_items()), d.reply_address())
        elif d.plugin == PLUGIN_PASSCODE and d.type in (HAVE, HAD):
            yield {"event": "have" if d.type == HAVE else "had", "from": _source_text(d)}
        elif d.plugin == PLUGIN_PASSCODE and d.type == HAVE_THE:
            if self.permit is None or self.paired:
                return
            _, session, nonce, _ = self.permit
            keys = None
            if d.items[ITEM_NONCE] == nonce:
                try:
                    keys = session.finish(d.items[ITEM_SHARE])
                except PairingError:
                    keys = None
            if keys is None or not hmac.compare_digest(keys["cB"], d.items[ITEM_CONFIRMATION]):
                self.permit[3] += 1
                yield {"event": "have-the", "valid": False, "from": _source_text(d)}
                if self.permit[3] >= self.MAX_WRONG:
                    self.permit = None
                    yield {"event": "permit-ended"}
                return
            self.paired = True
            items = {ITEM_NONCE: nonce, ITEM_CONFIRMATION: keys["cA"], ITEM_SHARE: session.share}
            if self.fingerprint:
                items[ITEM_FINGERPRINT] = self.fingerprint
            self.send_to(self.make(PLUGIN_PASSCODE, CONNECT_ME, items), d.reply_address())
            yield {"event": "have-the", "valid": True, "from": _source_text(d), "ke": keys["Ke"].hex()}


def _digits(text):
    if len(text) != 6 or not all("0" <= c <= "9" for c in text):
        raise argparse.ArgumentTypeError("a passcode is six digits 0-9")
    return text.encode()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    sub = parser.add_subparsers(dest="role", required=True)
    for role, port in (("client", CLIENT_PORT), ("agent", AGENT_PORT)):
        p = sub.add_parser(role)
        p.add_argument("--bind", default="0.0.0.0")
        p.add_argument("--port", type=int, default=port)
        p.add_argument("--broadcast", action="append", help="broadcast address (default: every interface's)")
        p.add_argument("--until", help="end after the first event of this name")
        p.add_argument("--timeout", type=float, default=30.0)
        if role == "client":
            p.add_argument("--passcode", type=_digits, default=b"")
            p.add_argument("--lookup", action="store_true", help="broadcast one who-is-here at start")
            p.add_argument("--reply-to", help="ADDR:PORT named as the reply pair of every datagram it sends")
        else:
            p.add_argument("--host-name", default="agent")
            p.add_argument("--listen-port", type=int, default=1622)
            p.add_argument("--fingerprint", default="", help="64 hex digits")
            p.add_argument("--permit", type=_digits, default=b"")
    p = sub.add_parser("vectors")
    p.add_argument("file")
    args = parser.parse_args(argv)

    if args.role == "vectors":
        failed = check_vectors(args.file)
        for name in failed:
            print("not reproduced: %s" % name)
        return 1 if failed else 0

    if args.role == "client":
        endpoint = UdpClient(args.bind, args.port, args.broadcast, args.passcode)
        if args.reply_to:
            address, port = args.reply_to.rsplit(":", 1)
            endpoint.reply = (address, int(port))
        events = endpoint.run(args.timeout, lookup=args.lookup)
    else:
        endpoint = UdpAgent(args.bind, args.port, args.broadcast, args.host_name, args.listen_port,
                            bytes.fromhex(args.fingerprint))
        events = endpoint.run(args.timeout, permit=args.permit)
    try:
        for event in events:
            print(json.dumps(event), flush=True)
            if args.until and event["event"] == args.until:
                return 0
    finally:
        endpoint.close()
    return 1 if args.until else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
