#!/usr/bin/env bash
# Reads a 2 GiB raw image as the disk of a stopped Xen VM: through the agent's chain (libvirt's
# test driver finds the domain, the block-device computer reads the disk in 1 MiB reads through
# the disk API and the sector I/O adapters: zlv-xenprobe --no-digest) against dd bs=1M, both with
# the image in the page cache, in turns (farm-bench --vs). Prints farm-bench's report and the
# throughput ratio dd time / our time from the medians (goal: at least 0.95).
# usage: bench/xen_blockread.sh BUILD_DIR [SCRATCH_DIR]   (a Release build: scripts/build.sh build)
set -euo pipefail
build=${1:?build directory}
probe=$(readlink -f "$build/agent/core/xen/zlv-xenprobe")
work=$(mktemp -d "${2:-/tmp}/xenbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c $((2048 * 1048576)) /dev/urandom >"$work/disk.img"
cat >"$work/node.xml" <<XML
<node><domain type='test' xmlns:test='http://libvirt.org/schemas/domain/test/1.0'>
  <name>bench-vm</name><memory>1048576</memory><vcpu>1</vcpu><os><type>hvm</type></os>
  <devices><disk type='file' device='disk'><source file='$work/disk.img'/><target dev='xvda'/></disk></devices>
  <test:runstate>5</test:runstate></domain></node>
XML
cat "$work/disk.img" >/dev/null   # warm

# Log lines go to standard error (thrown away), not into the machine's trace log.
export LIBVIRT_DEFAULT_URI="test://$work/node.xml" ZLV_CONSOLE_LOG=1 LD_LIBRARY_PATH="$work"
"$probe" --no-digest bench-vm 2>/dev/null | grep -q '^disk 1 4194304 -$' || { echo "zlv-xenprobe did not read the disk" >&2; exit 1; }

report=$(farm-bench -n 5 --timeout 600 --vs "dd if=$work/disk.img of=/dev/null bs=1M status=none" \
    -- "$probe" --no-digest bench-vm)
echo "$report"
# farm-bench's pairwise median of A/B wall time; its inverse is our throughput relative to dd.
ratio=$(awk '$1 == "A/B" && $2 == "wall" { print $4; exit }' <<<"$report")
if [ -n "$ratio" ]; then
    echo "read 2 GiB warm: throughput ours/dd $(awk -v r="$ratio" 'BEGIN { printf "%.2f", (r > 0 ? 1 / r : 0) }') (goal >= 0.95)"
fi
