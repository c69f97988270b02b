#!/usr/bin/env python3
"""Writes crafted tar.gz archives for the extractor tests into OUTDIR.

usage: tgz_fixtures.py OUTDIR OUTSIDE
OUTSIDE is an absolute directory outside the extraction destination that hostile names aim at.
"""
import gzip
import io
import os
import sys
import tarfile

out, outside = sys.argv[1], sys.argv[2]
MTIME = 1234567890


def member(name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = MTIME
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def tar_bytes(members, fmt=tarfile.GNU_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
        for info, data in members:
            tar.addfile(info, data)
    return bytearray(buf.getvalue())


def write(name, raw):
    with open(os.path.join(out, name), "wb") as f:
        f.write(gzip.compress(bytes(raw)))


def fix_checksum(raw, offset):
    block = raw[offset:offset + 512]
    block[148:156] = b" " * 8
    raw[offset + 148:offset + 156] = b"%06o\0 " % sum(block)


def f(name, data=b"x\n", **kw):
    return member(name, data=data, **kw)


def d(name, **kw):
    return member(name, kind=tarfile.DIRTYPE, mode=kw.get("mode", 0o755))


def sym(name, target):
    return member(name, kind=tarfile.SYMTYPE, link=target, mode=0o777)


# Hostile names and links: each archive also carries a harmless "ok" file extracted beside them.
write("dotdot.tgz", tar_bytes([f("../escaped"), f("ok")]))
write("inner_dotdot.tgz", tar_bytes([f("a/../../escaped"), f("ok")]))
write("absolute.tgz", tar_bytes([f(outside + "/escaped"), f("ok")]))
write("symlink_root.tgz", tar_bytes([sym("l", "/"), f("l" + outside + "/escaped"), f("ok")]))
write("symlink_up.tgz", tar_bytes([sym("l", "../.."), f("l/escaped"), f("ok")]))
write("symlink_one_up.tgz", tar_bytes([sym("l", ".."), f("l/escaped"), f("ok")]))
write("symlink_inner.tgz", tar_bytes([d("sub"), sym("l", "sub"), f("l/through"), f("ok")]))
write("symlink_then_file.tgz", tar_bytes([sym("f", outside + "/escaped"), f("f"), f("ok")]))
write("symlink_chain.tgz",
      tar_bytes([d("x"), d("x/y"), sym("x/y/s", "../../t"), d("t"), sym("u", "x/y/s/../.."), f("ok")]))
write("dir_dotdot.tgz", tar_bytes([d("../escaped_dir"), f("ok")]))

# Truncated streams: cut inside a file's data, and a gzip stream cut short.
big = tar_bytes([f("first"), f("big", data=os.urandom(300000))])
write("truncated_data.tgz", big[:200000])
whole = gzip.compress(bytes(big))
with open(os.path.join(out, "truncated_gzip.tgz"), "wb") as fh:
    fh.write(whole[:len(whole) - 100])

# A bad octal mode field in the second entry: the first stays, nothing after is extracted.
raw = tar_bytes([f("first"), f("second"), f("third")])
raw[512 * 2 + 100:512 * 2 + 108] = b"0006x4\0\0"
fix_checksum(raw, 1024)
write("bad_octal.tgz", raw)

# Order and attribute cases.
write("file_before_dirs.tgz", tar_bytes([f("x/y/z", data=b"deep\n")]))
write("locked_dir.tgz",
      tar_bytes([d("locked", mode=0o700), f("locked/inner", mode=0o600), f("locked/empty", data=b"")]))
write("link_twice.tgz", tar_bytes([f("before"), sym("l", "before"), sym("l", "before"), f("after")]))
write("long_link.tgz", tar_bytes([f("t" * 150), sym("l", "t" * 150)]))

# A ustar header with a prefix, and a GNU header whose prefix bytes must be ignored.
raw = tar_bytes([f("a/b/c", data=b"prefixed\n")], fmt=tarfile.USTAR_FORMAT)
raw[0:100] = b"c".ljust(100, b"\0")
raw[345:500] = b"a/b".ljust(155, b"\0")
fix_checksum(raw, 0)
write("ustar_prefix.tgz", raw)
raw = tar_bytes([f("c", data=b"gnu\n")], fmt=tarfile.GNU_FORMAT)
raw[345:500] = b"a/b".ljust(155, b"\0")
fix_checksum(raw, 0)
write("gnu_prefix_bytes.tgz", raw)

# A pax header's data must not be taken for a header.
write("pax.tgz", tar_bytes([f("n\u00e9", data=b"pax\n"), f("ok")], fmt=tarfile.PAX_FORMAT))

# A long-name record whose entry does not match it.
raw = tar_bytes([f("n" * 120)])
raw[1024:1124] = b"m".ljust(100, b"\0")
fix_checksum(raw, 1024)
write("long_name_mismatch.tgz", raw)

# A long-name record in the last block of a 256 KiB read, followed by a large file.
write("long_name_at_read_end.tgz",
      tar_bytes([f("pad", data=b"p" * (510 * 512)), f("q" * 120, data=b"A" * (300 * 1024))]))

# Hard links are not extracted; what follows them is.
write("hard_link.tgz", tar_bytes([f("a"), member("b", kind=tarfile.LNKTYPE, link="a"), f("c")]))

# More data than a small file system holds, then a small file.
write("full_disk.tgz", tar_bytes([f("big", data=b"b" * (256 * 1024)), f("small")]))

# Several blocks of data, for cancellation.
write("blocks.tgz", tar_bytes([f("one", data=b"1" * 4096), f("two", data=b"2" * 4096)]))
