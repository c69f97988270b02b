#!/usr/bin/env bash
# Reads a 2 GiB raw image as the disk of a stopped Xen VM: through the agent's chain (libvirt's
# test driver finds the domain, the block-device computer reads the disk in 1 MiB reads through
# the disk API and the sector I/O adapters: zlv-xenprobe --no-digest) against dd bs=1M, both with
# the image in the page cache; ROUNDS (default 5) pairs, the side that goes first alternating. The
# chain's digest of the disk is checked once before against sha256sum; then every run of ours must
# read every sector and every run of dd every byte. Prints every pair and the throughput ratio
# ours/dd as a median with its range, with the load (goal: at least 0.95).
# usage: bench/xen_blockread.sh BUILD_DIR [SCRATCH_DIR] [ROUNDS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
rounds=${3:-5}
probe=$(bench_tool "$build" agent/core/xen/zlv-xenprobe zlv-xenprobe)
work=$(mktemp -d "${2:-/tmp}/xenbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c $((2048 * 1048576)) /dev/urandom >"$work/disk.img"
cat >"$work/node.xml" <<XML
<node><domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>
  <name>bench-vm</name><memory>1048576</memory><vcpu>1</vcpu><os><type>hvm</type></os>
  <devices><disk type='file' device='disk'><source file='$work/disk.img'/><target dev='xvda'/></disk></devices>
  <test:runstate>5</test:runstate></domain></node>
XML

# Log lines go to standard error (thrown away), not into the machine's trace log.
export LIBVIRT_DEFAULT_URI="test://$work/node.xml" ZLV_CONSOLE_LOG=1 LD_LIBRARY_PATH="$work"
want=$(sha256sum <"$work/disk.img" | cut -d' ' -f1)
"$probe" bench-vm 2>/dev/null | grep -qi "^disk 1 4194304 $want\$" ||
    { echo "zlv-xenprobe does not read the disk as sha256sum does" >&2; exit 1; }

ours() {
    bench_timed "$probe" --no-digest bench-vm >"$work/out" 2>/dev/null
    grep -q '^disk 1 4194304 -$' "$work/out" || { echo "zlv-xenprobe did not read the disk: $(cat "$work/out")" >&2; exit 1; }
}
peer() {
    bench_timed dd if="$work/disk.img" of=/dev/null bs=1M 2>"$work/dd.err"
    grep -q "^$((2048 * 1048576)) bytes" "$work/dd.err" || { echo "dd: $(cat "$work/dd.err")" >&2; exit 1; }
}
echo "$rounds pairs, the disk in the page cache [$(bench_load)]"
cat "$work/disk.img" >/dev/null
bench_pairs "read 2 GiB (ours, dd bs=1M)" "$rounds" ours peer
bench_input="a 2 GiB raw disk of a stopped Xen VM, in the page cache"
bench_summary "read 2 GiB against dd bs=1M" throughput ">=0.95"
