#!/usr/bin/env python3
"""The problem-report server's back end for tests, behind nginx.

    report_backend.py PORT STATE_DIR
    report_backend.py PORT --drain [RECEIPTS]

Reads exactly Content-Length bytes of each POST. A multipart POST is checked as a report
upload: one Host field, the multipart Content-Type with the fixed boundary, the exact head and
tail bytes, one part "report" / "report.tar.gz" (by the email parser) whose payload is a gzip tar
archive or the bytes of STATE_DIR/expected; it appends "ok <length>" or "fail <reason>" to
STATE_DIR/checks. Any other POST is a form post: its body goes to STATE_DIR/form and "form
<content type> <length>" to STATE_DIR/checks.
Answers with the bytes of STATE_DIR/answer; an answer of "drop" closes without answering and
"late" answers after five seconds. With --drain every body is read in pieces and dropped, and
the answer is "status=OK;a1b2c3": a fast end for benchmarks; with RECEIPTS, the length and CRC-32
of the payload of each multipart body's part go to that file, "<length> <crc32 in hex>", a line per
POST, so that what arrived can be checked without keeping it.
"""
import email.parser
import email.policy
import io
import os
import sys
import tarfile
import re
import time
import zlib
from http.server import BaseHTTPRequestHandler, HTTPServer

BOUNDARY = b"MTruJQUcTEHprBtYzmJJrCySniIaLnl"
HEAD = (b"--" + BOUNDARY + b"\r\n"
        b'Content-Disposition: form-data; name="report"; filename="report.tar.gz"\r\n'
        b"Content-Type: application/octet-stream\r\n\r\n")
TAIL = b"\r\n--" + BOUNDARY + b"--"
STATE = sys.argv[2]


def read_state(name, default=b""):
    try:
        with open(os.path.join(STATE, name), "rb") as f:
            return f.read()
    except OSError:
        return default


def check(handler, body):
    if len(handler.headers.get_all("Host", [])) != 1:
        return "host fields %r" % handler.headers.get_all("Host", [])
    if handler.headers.get("Content-Type") != "multipart/form-data; boundary=" + BOUNDARY.decode():
        return "content type %r" % handler.headers.get("Content-Type")
    if not body.startswith(HEAD) or not body.endswith(TAIL) or len(body) < len(HEAD) + len(TAIL):
        return "head or tail"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: multipart/form-data; boundary=" + BOUNDARY + b"\r\n\r\n" + body)
    parts = list(message.iter_parts())
    if len(parts) != 1:
        return "%d parts" % len(parts)
    part = parts[0]
    if part.get_param("name", header="content-disposition") != "report" or part.get_filename() != "report.tar.gz":
        return "part names"
    payload = body[len(HEAD):len(body) - len(TAIL)]
    expected = read_state("expected", None)
    if expected is not None:
        return None if payload == expected else "payload differs"
    try:
        with tarfile.open(fileobj=io.BytesIO(payload), mode="r:gz") as archive:
            archive.getmembers()
    except (tarfile.TarError, OSError, EOFError) as error:
        return "archive: %s" % error
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        if STATE == "--drain":
            self.drain()
            return
        length = int(self.headers.get("Content-Length", "-1"))
        body = self.rfile.read(length) if length >= 0 else b""
        content_type = self.headers.get("Content-Type", "-")
        if len(body) == length and not content_type.startswith("multipart/"):
            with open(os.path.join(STATE, "form"), "wb") as f:
                f.write(body)
            result = "form %s %d\n" % (content_type, length)
        else:
            problem = check(self, body) if len(body) == length else "short body"
            result = "ok %d\n" % length if problem is None else "fail %s\n" % problem
        with open(os.path.join(STATE, "checks"), "a") as f:
            f.write(result)
        answer = read_state("answer", b"status=OK;a1b2c3")
        if answer == b"drop":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if answer == b"late":
            time.sleep(5)
            answer = b"status=OK;late"
        self.answer(answer)

    def drain(self):
        left = int(self.headers.get("Content-Length", "0"))
        receipts = sys.argv[3] if len(sys.argv) > 3 else None
        boundary = re.search(r"boundary=(\S+)", self.headers.get("Content-Type", ""))
        # The part's payload lies between the end of its head and the closing boundary: the last
        # bytes wait until it is known whether they belong to the closing boundary. Pieces are
        # hashed where they lie, not copied.
        tail = b"\r\n--" + boundary.group(1).encode() if boundary else None
        keep = len(tail) + 8 if tail else 0
        head, pending, length, crc = b"", b"", 0, 0
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                return
            left -= len(chunk)
            if not receipts or not tail:
                continue
            if head is not None:
                head += chunk
                end = head.find(b"\r\n\r\n")
                if end < 0:
                    continue
                chunk, head = head[end + 4:], None
            if len(pending) + len(chunk) <= keep:
                pending += chunk
                continue
            view = memoryview(chunk)
            if len(view) >= keep:
                crc = zlib.crc32(view[:len(view) - keep], zlib.crc32(pending, crc))
                length += len(pending) + len(view) - keep
                pending = bytes(view[len(view) - keep:])
            else:
                joined = pending + chunk
                crc = zlib.crc32(joined[:len(joined) - keep], crc)
                length += len(joined) - keep
                pending = joined[len(joined) - keep:]
        if receipts and tail:
            end = pending.rfind(tail)
            with open(receipts, "a") as f:
                if head is not None or end < 0:
                    f.write("none\n")
                else:
                    f.write("%d %08x\n" % (length + end, zlib.crc32(pending[:end], crc)))
        self.answer(b"status=OK;a1b2c3")

    def answer(self, answer):
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
