#!/usr/bin/env python3
"""Holds the opening of files under a mount whose path matches a pattern until a release file
appears: a program under test then waits in open(2) at a point the test chooses, for as long as
the test needs to look at it. Every other open goes through at once.

usage: open_gate.py MOUNT PATTERN RELEASE [SECONDS]
    MOUNT: a mount point of this mount namespace; PATTERN: a Python regular expression searched in
    the opened file's path; RELEASE: a path whose existence lets every held open go; SECONDS
    (default 300): the gate opens by itself after this long, so that nothing is held for ever.

Prints "ready" once the mount is watched and "held PATH" for each open it holds, then exits once
the gate is open. Needs root and a kernel with fanotify permission events; should this process
end, the kernel lets the held opens go.
"""
import ctypes
import os
import re
import select
import struct
import sys
import time

FAN_CLOEXEC = 0x01
FAN_CLASS_CONTENT = 0x04
FAN_MARK_ADD = 0x01
FAN_MARK_MOUNT = 0x10
FAN_OPEN_PERM = 0x00010000
FAN_ALLOW = 0x01
AT_FDCWD = -100

# struct fanotify_event_metadata: event_len (u32), vers (u8), reserved (u8), metadata_len (u16),
# mask (u64), fd (s32), pid (s32); native byte order.
EVENT = struct.Struct("=IBBHQii")
# struct fanotify_response: fd (s32), response (u32).
RESPONSE = struct.Struct("=iI")


def main():
    mount, pattern, release = sys.argv[1:4]
    limit = float(sys.argv[4]) if len(sys.argv) > 4 else 300
    wanted = re.compile(pattern)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
    group = libc.fanotify_init(FAN_CLOEXEC | FAN_CLASS_CONTENT, os.O_RDONLY)
    if group < 0:
        sys.exit("fanotify_init: " + os.strerror(ctypes.get_errno()))
    if libc.fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, mount.encode()) != 0:
        sys.exit("fanotify_mark %s: %s" % (mount, os.strerror(ctypes.get_errno())))
    print("ready", flush=True)

    def allow(fd):
        os.write(group, RESPONSE.pack(fd, FAN_ALLOW))
        os.close(fd)

    held = []
    deadline = time.monotonic() + limit
    while not os.path.exists(release) and time.monotonic() < deadline:
        if not select.select([group], [], [], 0.1)[0]:
            continue
        data = os.read(group, 4096)
        at = 0
        while at + EVENT.size <= len(data):
            length, _, _, _, mask, fd, pid = EVENT.unpack_from(data, at)
            at += max(length, EVENT.size)
            if fd < 0:
                continue
            if not mask & FAN_OPEN_PERM:
                os.close(fd)
                continue
            path = os.readlink("/proc/self/fd/%d" % fd)
            if wanted.search(path):
                held.append(fd)
                print("held %s (process %d)" % (path, pid), flush=True)
            else:
                allow(fd)
    for fd in held:
        allow(fd)
    print("released %d" % len(held), flush=True)


if __name__ == "__main__":
    main()
