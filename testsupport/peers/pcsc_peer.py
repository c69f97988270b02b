#!/usr/bin/env python3
"""A scripted PC/SC proxy: listens on a UNIX-domain socket and answers each connection from a
script, whatever the request says, so that clients meet replies a real proxy would not send.

usage: pcsc_peer.py SOCKET SCRIPT.json

SCRIPT is a list of connections, in the order they arrive; each is a list of replies (hex text of
the raw bytes). For every reply the peer first reads one request: a 12-byte header (magic, length,
type in host order) and its payload. After the last reply it reads until the client closes, so
that unread bytes stay unread; a connection whose last entry is "close" is closed at once
instead (before reading a further request). Each request is printed as one JSON line:
{"connection": N, "magic": M, "type": T, "payload": "hex"}; "ready" is printed once listening.
The peer ends after the last scripted connection.
"""
import json
import os
import socket
import struct
import sys


def read_exactly(conn, count):
    data = b''
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    path, script_path = sys.argv[1], sys.argv[2]
    with open(script_path) as stream:
        script = json.load(stream)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    print('ready', flush=True)
    for number, replies in enumerate(script):
        conn, _ = server.accept()
        with conn:
            closing = replies[-1:] == ['close']
            for reply in replies[:-1] if closing else replies:
                header = read_exactly(conn, 12)
                if header is None:
                    break
                magic, length, kind = struct.unpack('=III', header)
                payload = read_exactly(conn, min(length, 1 << 20)) or b''
                print(json.dumps({'connection': number, 'magic': magic, 'type': kind,
                                  'payload': payload.hex()}), flush=True)
                try:
                    conn.sendall(bytes.fromhex(reply))
                except OSError:
                    break
            while not closing and conn.recv(4096):
                pass
    server.close()
    os.unlink(path)


if __name__ == '__main__':
    main()
