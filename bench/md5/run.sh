#!/usr/bin/env bash
# MD5 throughput of the update download's digest against md5sum on the same 2 GiB file in the page
# cache, in the same run: the file on disk (CFileHelper::GetFileMD5) and the bytes fed as a transfer
# feeds them (the running digest on its own thread). ROUNDS (default 5) pairs of each against
# md5sum, the side that goes first alternating, every digest (md5sum's too) compared with the
# file's; prints every pair and the throughput ratio ours/md5sum as a median with its range, with
# the load (goal >= 0.95).
# usage: bench/md5/run.sh [BUILD_DIR] [ROUNDS]   (BUILD_DIR default build-bench, the tool built
# there, Release, when missing; BENCH_DIR: where the file goes, default the temporary directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib.sh
build=${1:-build-bench}
rounds=${2:-5}
size_mib=2048
ours=$(bench_tool "$build" bench/zlv_file_md5_bench zlv_file_md5_bench)

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/zlv-md5-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c $((size_mib << 20)) /dev/urandom >"$file"
want=$(md5sum "$file")   # the first read also brings the file into the page cache for both

# One run of COMMAND; what it prints must be the file's digest in md5sum's layout.
run() {
  bench_timed "$@" >"$work/out"
  [ "$(cat "$work/out")" = "$want" ] || { echo "$*: the digest differs: $(cat "$work/out")" >&2; exit 1; }
}
peer() { run md5sum "$file"; }

echo "MD5 of $size_mib MiB in the page cache, $rounds pairs each [$(bench_load)]"
ours_file() { run "$ours" "$file"; }
bench_pairs "file on disk (ours, md5sum)" "$rounds" ours_file peer
bench_input="a 2 GiB file in the page cache"
bench_summary "file on disk against md5sum" throughput ">=0.95"

ours_stream() { run "$ours" --stream "$file"; }
bench_pairs "running digest (ours, md5sum)" "$rounds" ours_stream peer
bench_summary "running digest against md5sum" throughput ">=0.95"
