#!/usr/bin/env python3
"""Writes the used-block reference of an ext file system: a copy of VOLUME with every block that
dumpe2fs lists as free zeroed. What a used-block copy of the volume must equal.

usage: ext_used_reference.py VOLUME OUT    (VOLUME: a device or an image file)
"""
import re
import shutil
import subprocess
import sys


def free_ranges(volume):
    out = subprocess.run(["dumpe2fs", volume], check=True, capture_output=True, text=True).stdout
    block_size = int(re.search(r"^Block size:\s+(\d+)", out, re.M).group(1))
    ranges = []
    for line in out.splitlines():
        m = re.match(r"\s+Free blocks: (.*)$", line)
        if not m or not m.group(1).strip():
            continue
        for item in m.group(1).split(","):
            item = item.strip()
            first, _, last = item.partition("-")
            ranges.append((int(first), int(last or first)))
    return block_size, ranges


def main():
    volume, out = sys.argv[1], sys.argv[2]
    block_size, ranges = free_ranges(volume)
    with open(volume, "rb") as src, open(out, "wb") as dst:
        shutil.copyfileobj(src, dst, 1 << 20)
    zeros = bytes(block_size * 256)
    with open(out, "r+b") as dst:
        for first, last in ranges:
            dst.seek(first * block_size)
            left = (last - first + 1) * block_size
            while left:
                n = min(left, len(zeros))
                dst.write(zeros[:n])
                left -= n


if __name__ == "__main__":
    main()
