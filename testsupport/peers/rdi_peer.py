#!/usr/bin/env python3
"""Remote disk image client written from docs/ioc-protocol.md, section 6 (python3 standard library).

It serves one image kept in a sparse file: it connects to the agent's remote-disk-image acceptor,
identifies itself as the image's reader (type 1) or builder (type 2) and answers the agent's
requests; with --channel it connects to the agent's main server instead and answers the requests of
service 1 that name its image. Once the image is closed, or the connection ends, it prints one JSON
line ("identified", "requests", "bytes_written", "closed") and exits 0 (1 when it could not connect).

With --serve-images DIR it is the migration client of a whole session: on the agent's main server it
answers the requests of service 1 for any image, each kept in DIR/{UUID}.img, until the connection
ends; its JSON line adds "writes", every write answered as [image UUID, start, count] in order.

As a module: ImageFile keeps an image, ImageServer answers one image's requests (with Faults to break
chosen replies), ImageDirectory answers those of many, AcceptorPeer, ChannelPeer and ImagesPeer carry
them over a connection.

    rdi_peer.py --connect HOST:PORT [--level N] [--pin FP] [--source ADDR] --type T --uuid U --image FILE
                [--sector-size S] [--channel] [--keep-serving] [--hold-at BYTES]
                [fault switches, see --help]
    rdi_peer.py --connect HOST:PORT [--level N] [--pin FP] --serve-images DIR [--sector-size S]
                [fault switches]
"""

import argparse
import json
import os
import signal
import struct
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ioc_client import SERVICE_RMDI, IocClient, ProtocolError  # noqa: E402

REQUEST_IDENTIFY = 1
REQUEST_CREATE = 2
REQUEST_OPEN = 3
REQUEST_READ = 4
REQUEST_WRITE = 5
REQUEST_GET_PARAMS = 6
REQUEST_FLUSH = 7
REQUEST_CLOSE = 8

# Reply code of each request; a create is answered with 2.
REPLY_CODES = {
    REQUEST_IDENTIFY: 1,
    REQUEST_CREATE: 2,
    REQUEST_OPEN: 4,
    REQUEST_READ: 5,
    REQUEST_WRITE: 6,
    REQUEST_GET_PARAMS: 7,
    REQUEST_FLUSH: 8,
    REQUEST_CLOSE: 9,
}

TYPE_READER = 1
TYPE_BUILDER = 2
STATUS_SUCCESS = 0x8000000
STATUS_FAILED = 0x8000001

CODE = struct.Struct("<I")
RANGE = struct.Struct("<QQ")
SIZE = struct.Struct("<Q")
REPLY_HEADER = struct.Struct("<IBI")
IDENTIFICATION = struct.Struct("<II16s")
# Size in sectors, sector size, heads, cylinders, sectors per track, BIOS max sector, head, cylinder.
PARAMS = struct.Struct("<QIIQIBBQ")
assert PARAMS.size == 38 and REPLY_HEADER.size == 9 and IDENTIFICATION.size == 24


class RequestFailed(Exception):
    """The image cannot do what a request asks; the reply fails with `status`."""

    def __init__(self, why, status=STATUS_FAILED):
        super().__init__(why)
        self.status = status


def encode_identification(client_type, image_uuid, code=REQUEST_IDENTIFY):
    return IDENTIFICATION.pack(code, client_type, image_uuid.bytes_le)


def encode_reply(code, failed=False, error=STATUS_SUCCESS, payload=b""):
    return REPLY_HEADER.pack(code, 1 if failed else 0, error) + payload


def decode_request(header, with_uuid=False):
    """(code, image UUID or None, payload) of a request's buffer 0."""
    if len(header) < CODE.size + (16 if with_uuid else 0):
        raise ProtocolError("request header of %d bytes" % len(header))
    (code,) = CODE.unpack_from(header)
    if not with_uuid:
        return code, None, header[CODE.size:]
    return code, uuid.UUID(bytes_le=bytes(header[4:20])), header[20:]


class ImageFile:
    """An image of `sector_size`-byte sectors kept in a sparse file."""

    def __init__(self, path, sector_size=512):
        self.path = path
        self.sector_size = sector_size
        self._file = None

    @property
    def is_open(self):
        return self._file is not None

    def create(self, sectors):
        self.close()
        self._file = open(self.path, "w+b")
        self._file.truncate(sectors * self.sector_size)

    def open(self):
        if not self.is_open:
            try:
                self._file = open(self.path, "r+b")
            except OSError as e:
                raise RequestFailed("cannot open %s: %s" % (self.path, e))

    def sectors(self):
        return os.fstat(self._require().fileno()).st_size // self.sector_size

    def read(self, start, count):
        self._check_range(start, count)
        data = os.pread(self._file.fileno(), count * self.sector_size, start * self.sector_size)
        return data.ljust(count * self.sector_size, b"\0")

    def write(self, start, data):
        if len(data) % self.sector_size:
            raise RequestFailed("write of %d bytes is no whole number of sectors" % len(data))
        self._check_range(start, len(data) // self.sector_size)
        os.pwrite(self._file.fileno(), data, start * self.sector_size)

    def params(self):
        sectors = self.sectors()
        heads, per_track = 16, 63
        cylinders = sectors // (heads * per_track)
        bios_cylinder = max(0, min(cylinders, 1024) - 1)
        return PARAMS.pack(sectors, self.sector_size, heads, cylinders, per_track, per_track, heads - 1,
                           bios_cylinder)

    def flush(self):
        os.fsync(self._require().fileno())

    def close(self):
        if self._file is not None:
            self._file.close()
            self._file = None

    def _require(self):
        if self._file is None:
            raise RequestFailed("image is not open")
        return self._file

    def _check_range(self, start, count):
        if start + count > self.sectors():
            raise RequestFailed("sectors %d+%d past the end" % (start, count))


class Faults:
    """Replies broken on purpose, one switch per check the agent makes."""

    def __init__(self, reply_code_create=None, extra_buffer=(), fail_read=None, read_size_delta=0,
                 bad_params=False, drop_after=None, stall=False, stall_after=None, fail_close=None):
        self.reply_code_create = reply_code_create
        self.extra_buffer = set(extra_buffer)
        self.fail_read = fail_read
        self.read_size_delta = read_size_delta
        self.bad_params = bad_params
        self.drop_after = drop_after
        self.stall = stall
        self.stall_after = stall_after
        self.fail_close = fail_close

    def stalled(self, requests):
        """True when the request counted as `requests` is to go unanswered."""
        return self.stall or (self.stall_after is not None and requests > self.stall_after)


class ImageServer:
    """Answers the requests of one image: handle() gives the reply's buffers."""

    OPERATION_NAMES = {REQUEST_WRITE: "write", REQUEST_FLUSH: "flush", REQUEST_GET_PARAMS: "params"}

    def __init__(self, image, faults=None, keep_serving=False):
        self.image = image
        self.faults = faults or Faults()
        # Transfers after a close reopen the image, as for a handle the agent made before it.
        self.keep_serving = keep_serving
        self.requests = 0
        self.bytes_written = 0
        self.writes = []
        self.closed = False

    def handle(self, code, payload, buffers):
        reply_code = REPLY_CODES.get(code)
        if reply_code is None or code == REQUEST_IDENTIFY:
            return [encode_reply(0, True, STATUS_FAILED)]
        if code == REQUEST_CREATE and self.faults.reply_code_create is not None:
            reply_code = self.faults.reply_code_create
        try:
            reply_payload, data = self._perform(code, payload, buffers)
        except RequestFailed as e:
            print("rdi_peer: request %d failed: %s" % (code, e), file=sys.stderr)
            return [encode_reply(reply_code, True, e.status)]
        if code == REQUEST_READ and self.faults.fail_read is not None:
            return [encode_reply(reply_code, True, self.faults.fail_read)]
        # Closed, as a disk that lost written data closes, with the failure its last sync reported.
        if code == REQUEST_CLOSE and self.faults.fail_close is not None:
            return [encode_reply(reply_code, True, self.faults.fail_close)]
        reply = [encode_reply(reply_code, payload=reply_payload)]
        if data is not None:
            reply.append(data)
        if self.OPERATION_NAMES.get(code) in self.faults.extra_buffer:
            reply.append(b"extra")
        return reply

    def _perform(self, code, payload, buffers):
        """(reply payload, data buffer or None)."""
        if code == REQUEST_CREATE:
            (sectors,) = SIZE.unpack_from(self._payload(payload, SIZE.size))
            self.image.create(sectors)
            return self._params(), None
        if code == REQUEST_OPEN:
            self.image.open()
            return self._params(), None
        if code in (REQUEST_READ, REQUEST_WRITE) and self.keep_serving:
            self.image.open()
        if code == REQUEST_READ:
            start, count = RANGE.unpack_from(self._payload(payload, RANGE.size))
            data = self.image.read(start, count)
            delta = self.faults.read_size_delta
            data = data + b"\0" * delta if delta > 0 else data[:len(data) + delta]
            return b"", data
        if code == REQUEST_WRITE:
            start, count = RANGE.unpack_from(self._payload(payload, RANGE.size))
            data = buffers[1] if len(buffers) == 2 else b""
            if len(data) != count * self.image.sector_size:
                raise RequestFailed("write of %d sectors carries %d bytes" % (count, len(data)))
            self.image.write(start, data)
            self.bytes_written += len(data)
            self.writes.append((start, count))
            return b"", None
        if code == REQUEST_GET_PARAMS:
            return self._params(), None
        if code == REQUEST_FLUSH:
            self.image.flush()
            return b"", None
        if code == REQUEST_CLOSE:
            self.image.close()
            self.closed = True
            return b"", None
        raise RequestFailed("unknown request %d" % code)

    def _params(self):
        params = self.image.params()
        if self.faults.bad_params:
            # A sector size no image has.
            fields = list(PARAMS.unpack(params))
            fields[1] = 513
            params = PARAMS.pack(*fields)
        return params

    @staticmethod
    def _payload(payload, size):
        if len(payload) < size:
            raise RequestFailed("payload of %d bytes, %d needed" % (len(payload), size))
        return payload


class ImageDirectory:
    """The images of a migration client, DIR/{UUID}.img each, answered by the UUID a request names.
    Quacks like ImageServer for ServingPeer: faults, requests, bytes_written, closed."""

    def __init__(self, directory, sector_size=512, faults=None):
        self.directory = directory
        self.sector_size = sector_size
        self.faults = faults or Faults()
        self.keep_serving = True
        self.images = {}
        self.requests = 0
        self.writes = []

    @property
    def bytes_written(self):
        return sum(server.bytes_written for server in self.images.values())

    @property
    def closed(self):
        return bool(self.images) and all(server.closed for server in self.images.values())

    def handle_image(self, image_uuid, code, payload, buffers):
        server = self.images.get(image_uuid)
        if server is None:
            path = os.path.join(self.directory, "{%s}.img" % image_uuid)
            server = self.images[image_uuid] = ImageServer(ImageFile(path, self.sector_size), self.faults)
        known = len(server.writes)
        reply = server.handle(code, payload, buffers)
        self.writes.extend(["{%s}" % image_uuid, start, count] for start, count in server.writes[known:])
        return reply


class ServingPeer:
    """A connection that answers the image's requests until the image is closed or it ends."""

    with_uuid = False
    # Once this many bytes are written, the next answer waits for SIGUSR1 (blocked from the start,
    # so one sent early counts), at most hold_timeout seconds: the agent's work on the image stands
    # still in its middle meanwhile, however fast it would run.
    hold_at = None
    hold_timeout = 120.0
    # Written with this process's id when the hold begins.
    hold_marker = None

    def __init__(self, client, server, image_uuid):
        self.client = client
        self.server = server
        self.image_uuid = image_uuid
        self.identified = False

    def answer(self, code, image, payload, buffers):
        if self.with_uuid and image != self.image_uuid:
            return [encode_reply(REPLY_CODES.get(code, 0), True, STATUS_FAILED)]
        return self.server.handle(code, payload, buffers)

    def serve(self):
        faults = self.server.faults
        while True:
            try:
                package = self.client.recv_package()
            except (ConnectionError, OSError, ProtocolError):
                return
            if package.service != SERVICE_RMDI or not package.buffers or package.response_to:
                continue
            self.server.requests += 1
            try:
                code, image, payload = decode_request(package.buffers[0], self.with_uuid)
            except ProtocolError as e:
                print("rdi_peer: %s" % e, file=sys.stderr)
                self.client.send_package(SERVICE_RMDI, [encode_reply(0, True, STATUS_FAILED)],
                                         response_to=package.package_id)
                continue
            if faults.drop_after is not None and self.server.requests > faults.drop_after:
                return
            if faults.stalled(self.server.requests):
                continue
            if self.hold_at is not None and self.server.bytes_written >= self.hold_at:
                self.hold_at = None
                if self.hold_marker:
                    with open(self.hold_marker + ".new", "w") as marker:
                        marker.write("%d\n" % os.getpid())
                    os.rename(self.hold_marker + ".new", self.hold_marker)
                signal.sigtimedwait({signal.SIGUSR1}, self.hold_timeout)
            reply = self.answer(code, image, payload, package.buffers)
            self.client.send_package(SERVICE_RMDI, reply, response_to=package.package_id)
            if self.server.closed and not self.server.keep_serving:
                return

    def report(self):
        return {"identified": self.identified, "requests": self.server.requests,
                "bytes_written": self.server.bytes_written, "closed": self.server.closed}


class AcceptorPeer(ServingPeer):
    """A client of the acceptor: identifies, then serves its one image."""

    def identify(self, client_type, code=REQUEST_IDENTIFY, header_size=None, buffers=1, twice=False):
        """True once the agent accepted the identification."""
        header = encode_identification(client_type, self.image_uuid, code)
        if header_size is not None:
            header = header[:header_size]
        package = [header] + [b"x"] * (buffers - 1) if buffers > 0 else []
        for _ in range(2 if twice else 1):
            self.client.send_package(SERVICE_RMDI, package)
        try:
            reply = self.client.recv_package()
        except (ConnectionError, OSError, ProtocolError):
            return False
        header = reply.buffers[0] if reply.buffers else b""
        self.identified = (len(header) >= REPLY_HEADER.size
                           and REPLY_HEADER.unpack_from(header) == (REPLY_CODES[REQUEST_IDENTIFY], 0, STATUS_SUCCESS))
        return self.identified


class ChannelPeer(ServingPeer):
    """The migration client on the main connection: requests name the image by UUID."""

    with_uuid = True


class ImagesPeer(ServingPeer):
    """The migration client of a session: serves every image the requests name until the end."""

    with_uuid = True

    def __init__(self, client, directory):
        super().__init__(client, directory, None)
        self.identified = True

    def answer(self, code, image, payload, buffers):
        return self.server.handle_image(image, code, payload, buffers)

    def report(self):
        report = super().report()
        report["writes"] = self.server.writes
        return report


def parse_args(argv):
    parser = argparse.ArgumentParser(description="remote disk image test client")
    parser.add_argument("--connect", required=True, metavar="HOST:PORT")
    parser.add_argument("--level", type=int, default=0, help="security level: 0 plain, 1 and 2 TLS")
    parser.add_argument("--pin", help="expected certificate fingerprint (AB:CD:...)")
    parser.add_argument("--source", help="local address to connect from")
    parser.add_argument("--type", type=int, default=TYPE_BUILDER, help="1 reader, 2 builder (any number is sent)")
    parser.add_argument("--uuid", type=uuid.UUID)
    parser.add_argument("--image")
    parser.add_argument("--serve-images", metavar="DIR",
                        help="serve every image a request names as DIR/{UUID}.img, until the connection ends")
    parser.add_argument("--sector-size", type=int, default=512)
    parser.add_argument("--channel", action="store_true",
                        help="serve on the main connection, requests naming the image (no identification)")
    parser.add_argument("--keep-serving", action="store_true", help="go on answering after the image is closed")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--hold-at", type=int, metavar="BYTES",
                        help="once BYTES are written, answer the next request only after SIGUSR1 (or --timeout)")
    parser.add_argument("--hold-marker", metavar="FILE", help="with --hold-at: FILE says this process's id once it holds")
    ident = parser.add_argument_group("identification faults")
    ident.add_argument("--no-ident", action="store_true", help="connect and leave without identifying")
    ident.add_argument("--ident-code", type=int, default=REQUEST_IDENTIFY)
    ident.add_argument("--ident-size", type=int, help="cut the identification header to this many bytes")
    ident.add_argument("--ident-buffers", type=int, default=1, help="buffers of the identification package")
    ident.add_argument("--ident-twice", action="store_true", help="send the identification twice")
    faults = parser.add_argument_group("reply faults")
    faults.add_argument("--reply-code-create", type=int, help="reply code of a create")
    faults.add_argument("--extra-buffer", action="append", default=[], choices=["write", "flush", "params"],
                        help="a second buffer in that reply")
    faults.add_argument("--fail-read", type=lambda text: int(text, 0), metavar="ERR",
                        help="read replies fail with this error code")
    faults.add_argument("--fail-close", type=lambda text: int(text, 0), metavar="ERR",
                        help="close replies fail with this error code")
    faults.add_argument("--read-size-delta", type=int, default=0, help="bytes added to (or cut from) read data")
    faults.add_argument("--bad-params", action="store_true", help="parameters with an impossible sector size")
    faults.add_argument("--drop-after", type=int, metavar="N", help="answer N requests, close on the next")
    faults.add_argument("--stall", action="store_true", help="answer no request")
    faults.add_argument("--stall-after", type=int, metavar="N", help="answer N requests, then none")
    args = parser.parse_args(argv)
    if not args.serve_images and (args.uuid is None or args.image is None):
        parser.error("--uuid and --image are needed without --serve-images")
    return args


def main(argv=None):
    args = parse_args(argv)
    host, _, port = args.connect.rpartition(":")
    client = IocClient(host, int(port), tls=args.level > 0, pin=args.pin, timeout=args.timeout, source=args.source)
    faults = Faults(args.reply_code_create, args.extra_buffer, args.fail_read, args.read_size_delta,
                    args.bad_params, args.drop_after, args.stall, args.stall_after, args.fail_close)
    if args.serve_images:
        server = ImageDirectory(args.serve_images, args.sector_size, faults)
        peer = ImagesPeer(client, server)
    else:
        server = ImageServer(ImageFile(args.image, args.sector_size), faults, args.keep_serving)
        peer_class = ChannelPeer if args.channel else AcceptorPeer
        peer = peer_class(client, server, args.uuid)
    if args.hold_at is not None:
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
        peer.hold_at, peer.hold_timeout, peer.hold_marker = args.hold_at, args.timeout, args.hold_marker
    try:
        client.connect()
    except (OSError, ProtocolError) as e:
        print("rdi_peer: %s" % e, file=sys.stderr)
        return 1
    try:
        if args.channel or args.serve_images:
            peer.identified = True
            peer.serve()
        elif not args.no_ident and peer.identify(args.type, args.ident_code, args.ident_size, args.ident_buffers,
                                                 args.ident_twice):
            peer.serve()
    finally:
        client.close()
        for image_server in server.images.values() if args.serve_images else [server]:
            image_server.image.close()
    print(json.dumps(peer.report()))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
