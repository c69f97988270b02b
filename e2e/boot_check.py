#!/usr/bin/env python3
"""Boots disk images in qemu (TCG, serial console on stdio, -snapshot so the images stay as they are)
and answers what `systemctl is-system-running --wait` says once root is logged in on ttyS0.

    boot_check.py --log FILE [--timeout SECONDS] IMAGE...

Prints "state STATE" and exits 0 when the state was read, 1 otherwise; the whole console goes to FILE.
qemu is killed on every way out."""

import argparse
import ctypes
import os
import re
import select
import signal
import subprocess
import sys
import time


class Console:
    def __init__(self, process, log):
        self.process = process
        self.log = log
        self.text = b""

    def wait_for(self, pattern, deadline):
        """Reads the console until PATTERN (bytes regex) matches after what was already matched."""
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.text)
            if match:
                self.text = self.text[match.end():]
                return match
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return None
                self.log.write(chunk)
                self.log.flush()
                self.text += chunk

    def type(self, line):
        self.process.stdin.write(line.encode() + b"\r")
        self.process.stdin.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()

    command = ["qemu-system-x86_64", "-accel", "tcg", "-machine", "pc", "-m", "1024", "-smp", "2",
               "-display", "none", "-monitor", "none", "-serial", "stdio", "-nic", "none", "-snapshot",
               "-no-reboot"]
    for image in args.images:
        command += ["-drive", "file=%s,format=raw,if=virtio" % image.replace(",", ",,")]
    deadline = time.monotonic() + args.timeout
    with open(args.log, "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=die_with_parent)
        try:
            console = Console(process, log)
            # The automatic login on the serial console, then the shell's prompt.
            if not console.wait_for(rb"login: root \(automatic login\)", deadline):
                print("no automatic login on the serial console", file=sys.stderr)
                return 1
            if not console.wait_for(rb"root@[^ ]*:[^ ]*# ", deadline):
                print("no shell prompt after the login", file=sys.stderr)
                return 1
            # The state after the boot has settled; the failed units when it is not running.
            console.type("echo E2E-STATE=$(systemctl is-system-running --wait) && systemctl --failed --no-legend --plain | sed 's/^/E2E-FAILED /'")
            # Up to the line end: the serial console may hand over a word in pieces.
            match = console.wait_for(rb"E2E-STATE=([a-z-]+)[\r\n]", deadline)
            if not match:
                print("no answer from systemctl", file=sys.stderr)
                return 1
            state = match.group(1).decode()
            console.wait_for(rb"root@[^ ]*:[^ ]*# ", min(deadline, time.monotonic() + 30))
            print("state", state)
            for line in log_lines(args.log):
                if line.startswith("E2E-FAILED "):
                    print("failed unit", line[len("E2E-FAILED "):])
            console.type("poweroff")
            try:
                process.wait(timeout=max(1, min(120, deadline - time.monotonic())))
            except subprocess.TimeoutExpired:
                pass
            return 0
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def die_with_parent():
    # PR_SET_PDEATHSIG: qemu goes when this checker goes, however it ends.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def log_lines(path):
    with open(path, "rb") as f:
        return [line.decode(errors="replace").rstrip("\r") for line in f.read().split(b"\n")]


if __name__ == "__main__":
    sys.exit(main())
