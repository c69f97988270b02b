#!/usr/bin/env bash
# Seeds of the image fuzzers: small images made by qemu-img, sfdisk and sgdisk, and hand-laid
# images with small blocks (so that a block fits an input), into OUTDIR/<target>/.
# usage: make_seeds.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"/{vhd,vmdk,expanding,partition,descriptor}_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Made by the peers.
qemu-img create -q -f vpc -o subformat=dynamic "$out/vhd_fuzzer/qemu-empty.vhd" 4M
qemu-img create -q -f vmdk "$out/vmdk_fuzzer/qemu-empty.vmdk" 1M
cp "$out/vmdk_fuzzer/qemu-empty.vmdk" "$out/vmdk_fuzzer/qemu-one-grain.vmdk"
qemu-io -f vmdk -c 'write -P 0x5a 4096 4096' "$out/vmdk_fuzzer/qemu-one-grain.vmdk" >/dev/null
# The descriptor entry's first byte is the open mode.
for mode in 0 1 2; do
    { printf "\\x0$mode"; dd if="$out/vmdk_fuzzer/qemu-empty.vmdk" bs=512 skip=1 count=20 status=none | tr -d '\0'; } \
        >"$out/descriptor_fuzzer/qemu-mode-$mode.txt"
done

# 128 sectors: an MBR with a primary, an extended partition and two logical ones; a GPT; a
# hybrid MBR in front of a GPT.
truncate -s 64K "$work/dos.img"
printf 'label: dos\nunit: sectors\n\nstart=2, size=10, type=83\nstart=16, size=100, type=5\nstart=18, size=20, type=83\nstart=42, size=20, type=82\n' |
    sfdisk -q --no-reread "$work/dos.img" >/dev/null 2>&1
cp "$work/dos.img" "$out/partition_fuzzer/dos-extended.img"
truncate -s 64K "$work/gpt.img"
sgdisk -a 1 -n 1:34:50 -t 1:8300 -c 1:first -n 2:51:60 -t 2:8200 "$work/gpt.img" >/dev/null
cp "$work/gpt.img" "$out/partition_fuzzer/gpt.img"
sgdisk -h 1 "$work/gpt.img" >/dev/null
cp "$work/gpt.img" "$out/partition_fuzzer/gpt-hybrid.img"

# Hand-laid small-block images: a VHD with 4 KiB blocks, an expanding image with 8-sector blocks
# and a VMDK with 8-sector grains, each with one block written.
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def vhd():
    footer = bytearray(512)
    footer[0:8] = b"conectix"
    struct.pack_into(">IIQ", footer, 8, 2, 0x10000, 512)
    struct.pack_into(">QQ", footer, 40, 16384, 16384)
    struct.pack_into(">I", footer, 60, 3)
    struct.pack_into(">I", footer, 64, (~sum(footer)) & 0xFFFFFFFF)
    header = bytearray(1024)
    header[0:8] = b"cxsparse"
    struct.pack_into(">QQIII", header, 8, 0xFFFFFFFFFFFFFFFF, 1536, 0x10000, 4, 4096)
    bat = bytearray(b"\xff" * 512)
    struct.pack_into(">I", bat, 4, 4)              # block 1 at sector 4
    block = b"\xf0" + bytes(511) + bytes([0x61]) * 4096
    return bytes(footer + header + bat) + block + bytes(footer)

def expanding(extended):
    spb, entries = 8, 16
    header = bytearray(64)
    header[0:16] = b"WithouFreSpacExt" if extended else b"WithoutFreeSpace"
    struct.pack_into("<IIIIIQIII", header, 16, 2, 16, 1, spb, entries, spb * entries, 0, 8, 0)
    bat = bytearray(4 * entries)
    struct.pack_into("<I", bat, 4 * 3, 1 if extended else 8)   # block 3 at sector 8
    meta = bytes(header + bat) + bytes(8 * 512 - 64 - len(bat))
    return meta + bytes([0x62]) * (spb * 512)

def vmdk():
    text = (b'# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType="monolithicSparse"\n\n'
            b'# Extent description\nRW 64 SPARSE "seed.vmdk"\n\n# The Disk Data Base \n#DDB\n\n'
            b'ddb.virtualHWVersion = "4"\nddb.geometry.cylinders = "1"\n')
    header = bytearray(512)
    struct.pack_into("<III", header, 0, 0x564D444B, 1, 3)
    struct.pack_into("<QQQQIQQQ", header, 12, 64, 8, 1, 4, 512, 5, 10, 16)
    header[73:77] = b"\n \r\n"
    desc = text.ljust(4 * 512, b"\0")
    def directory(gt):
        d = bytearray(512); struct.pack_into("<I", d, 0, gt); t = bytearray(4 * 512)
        struct.pack_into("<I", t, 0, 16)          # grain 0 at sector 16
        return bytes(d + t)
    image = bytes(header) + desc + directory(6) + directory(11) + bytes(512)
    return image + bytes([0x63]) * (8 * 512)

open(f"{out}/vhd_fuzzer/small-blocks.vhd", "wb").write(vhd())
open(f"{out}/expanding_fuzzer/older.img", "wb").write(expanding(False))
open(f"{out}/expanding_fuzzer/extended.img", "wb").write(expanding(True))
in_use = bytearray(expanding(False)); struct.pack_into("<I", in_use, 44, 0x746F6E59)
open(f"{out}/expanding_fuzzer/in-use.img", "wb").write(in_use)
open(f"{out}/vmdk_fuzzer/small-grains.vmdk", "wb").write(vmdk())
PY
