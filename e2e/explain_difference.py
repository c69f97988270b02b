#!/usr/bin/env python3
"""Says where a file of a copied ext file system differs from the source's: the runs of file blocks
whose bytes differ, the file-system blocks they lie in (in the copy and in the source), and what the
copy holds there: zeros, the source device's bytes at that block read past the page cache (then the
source device itself held other bytes than the file when read), or bytes of another place of the file.

usage: explain_difference.py COPY_VOLUME SOURCE_VOLUME SOURCE_FILE PATH
    COPY_VOLUME, SOURCE_VOLUME: devices (or images) of the copy and of the source file system;
    SOURCE_FILE: the file as the source's mounted file system reads it; PATH: its path in both.
"""
import mmap
import os
import re
import subprocess
import sys


def debugfs(volume, request):
    return subprocess.run(["debugfs", "-c", "-R", request, volume], check=True, capture_output=True,
                          text=True).stdout


def block_size(volume):
    return int(re.search(r"^Block size:\s+(\d+)", debugfs(volume, "stats"), re.M).group(1))


def file_blocks(volume, path):
    """The file-system block of each file block, in order (holes are not listed)."""
    return [int(b) for b in debugfs(volume, "blocks " + path).split()]


def read_direct(volume, offset, length):
    """length bytes at offset, past the page cache when the volume allows it."""
    try:
        fd = os.open(volume, os.O_RDONLY | os.O_DIRECT)
    except OSError:
        fd = os.open(volume, os.O_RDONLY)
    try:
        buffer = mmap.mmap(-1, length)
        os.preadv(fd, [buffer], offset)
        return bytes(buffer)
    finally:
        os.close(fd)


def runs(indices):
    start = prev = None
    for i in indices:
        if start is not None and i == prev + 1:
            prev = i
            continue
        if start is not None:
            yield start, prev
        start = prev = i
    if start is not None:
        yield start, prev


def main():
    copy, source, source_file, path = sys.argv[1:5]
    size = block_size(copy)
    copy_blocks, source_blocks = file_blocks(copy, path), file_blocks(source, path)
    with open(source_file, "rb") as f:
        expected = f.read()
    print(f"{path}: {len(expected)} bytes, blocks of {size}; {len(copy_blocks)} blocks in the copy, "
          f"{len(source_blocks)} in the source" + ("" if copy_blocks == source_blocks else " (other blocks)"))
    differing = {}
    for i, block in enumerate(copy_blocks):
        want = expected[i * size:(i + 1) * size]
        got = read_direct(copy, block * size, size)[:len(want)]
        if got != want:
            differing[i] = got
    for first, last in runs(sorted(differing)):
        blocks = copy_blocks[first:last + 1]
        kinds = set()
        for i in range(first, last + 1):
            got = differing[i]
            if not got.strip(b"\0"):
                kinds.add("zeros")
            elif i < len(source_blocks) and got == read_direct(source, source_blocks[i] * size, size)[:len(got)]:
                kinds.add("the source device's bytes")
            else:
                at = expected.find(got)
                kinds.add(f"file bytes of block {at / size:g}" if at >= 0 else "other bytes")
        print(f"  file blocks {first}-{last} (copy blocks {blocks[0]}-{blocks[-1]}, sectors of the volume "
              f"{blocks[0] * size // 512}-{(blocks[-1] + 1) * size // 512 - 1}): {', '.join(sorted(kinds))}")
    if not differing:
        print("  no block differs")


if __name__ == "__main__":
    main()
