#!/usr/bin/env bash
# Extraction speed of the tar.gz extractor against GNU tar on the same archives, in the same run:
# one 1 GiB file, and 50,000 small files in 500 directories. RUNS pairs, the side that goes first
# alternating, every extracted tree (GNU tar's too) compared with one GNU tar made before; prints
# every pair, the median times and the throughput ratio ours/GNU tar (GNU tar's time / ours: 1.0
# means as fast, above 1 faster) as a median with its range, with the load (goal: at least 0.9).
# usage: bench/tgz_extract.sh [BUILD_DIR] [RUNS]   (BUILD_DIR holds common/tests/tgz_driver; a Release
# build without sanitizers gives meaningful numbers: scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-3}
. bench/lib.sh
driver=$(bench_tool "$build" common/tests/tgz_driver tgz_driver)

work=$(mktemp -d "${TMPDIR:-/tmp}/tgz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "preparing archives in $work ..."
mkdir -p "$work/big" "$work/many"
# Text-like data that compresses about as a real payload does (random bytes, base64-encoded).
head -c $((768 * 1024 * 1024)) /dev/urandom | base64 -w 76 > "$work/big/payload"
truncate -s 1G "$work/big/payload"
for d in $(seq 1 500); do
  mkdir -p "$work/many/d$d"
  for f in $(seq 1 100); do
    printf 'file %d of directory %d\n%0*d\n' "$f" "$d" $(( (f * 37 + d) % 2000 )) 0 > "$work/many/d$d/f$f"
  done
done
tar -C "$work/big" -cf - payload | gzip -1 > "$work/big.tgz"
tar -C "$work/many" -cf - . | gzip -6 > "$work/many.tgz"
rm -rf "$work/big" "$work/many"

# One extraction into $work/out-NAME (emptied and written back first), then compared with the
# reference tree.
run() {
  local who=$1 out=$work/out-$1
  shift
  rm -rf "$out"; mkdir -p "$out"; sync "$work" "$out"
  bench_timed "$@" "$out" >/dev/null
  diff -r "$work/ref-$name" "$out" >/dev/null || { echo "$name: the tree of $who differs" >&2; exit 1; }
  rm -rf "$out"
}
ours() { run ours "$driver" "$archive"; }
peer() { run gnu tar -xzf "$archive" -C; }

echo "$runs pairs of each [$(bench_load)]"
for name in big many; do
  archive=$work/$name.tgz
  mkdir "$work/ref-$name"
  tar -xzf "$archive" -C "$work/ref-$name"
  bench_pairs "$name ($(( $(stat -c %s "$archive") / 1048576 )) MiB archive; ours, GNU tar)" "$runs" ours peer
  bench_input=$([ "$name" = big ] && echo "a 1 GiB file" || echo "50,000 small files")" in tar.gz"
  bench_summary "$name against GNU tar" throughput ">=0.9"
  rm -rf "$work/ref-$name"
done

echo "peak memory of one extraction of the large archive:"
rm -rf "$work/out"; mkdir -p "$work/out"
/usr/bin/time -v "$driver" "$work/big.tgz" "$work/out" 2>&1 | grep -E 'Maximum resident|Elapsed' || true
