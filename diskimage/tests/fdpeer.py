#!/usr/bin/env python3
"""The other end of descriptor passing for the tests.

recv SOCKET            listen on SOCKET, take one message, print "error=N fds=K" and the first
                       16 bytes read from the first descriptor as "data=HEX"
send SOCKET FILE...    connect to SOCKET and pass one open descriptor per FILE
                       (--error N: the int to send; --uid N: switch user first)
"""
import os
import socket
import struct
import sys


def recv(path):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    print("listening", flush=True)
    conn, _ = server.accept()
    data, fds, _, _ = socket.recv_fds(conn, 4, 8)
    error = struct.unpack("=i", data)[0] if len(data) == 4 else -1
    print("error=%d fds=%d" % (error, len(fds)))
    if fds:
        try:
            print("data=" + os.pread(fds[0], 16, 0).hex())
        except OSError:
            print("data=unreadable")
    for fd in fds:
        os.close(fd)
    conn.close()
    server.close()


def send(args):
    error, uid = 0, None
    while args[0].startswith("--"):
        if args[0] == "--error":
            error = int(args[1])
        elif args[0] == "--uid":
            uid = int(args[1])
        args = args[2:]
    path, files = args[0], args[1:]
    fds = [os.open(f, os.O_RDONLY) for f in files]
    if uid is not None:
        os.setuid(uid)
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(path)
    socket.send_fds(conn, [struct.pack("=i", error)], fds)
    conn.close()


if __name__ == "__main__":
    if sys.argv[1] == "recv":
        recv(sys.argv[2])
    else:
        send(sys.argv[2:])
