#!/usr/bin/env bash
# Extraction speed of the tar.gz extractor against GNU tar on the same archives, in the same run:
# one 1 GiB file, and 50,000 small files in 500 directories. RUNS alternating pairs, every pair's two
# trees compared; prints the median times and the ratio GNU tar's time / ours (1.0 means as fast,
# above 1 faster) with its range over the pairs and the load (goal: at least 0.9).
# usage: bench/tgz_extract.sh [BUILD_DIR] [RUNS]   (BUILD_DIR holds common/tests/tgz_driver; a Release
# build without sanitizers gives meaningful numbers: scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-3}
. bench/lib.sh
driver=$build/common/tests/tgz_driver
[ -x "$driver" ] || { echo "missing $driver: build first" >&2; exit 1; }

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

# Wall seconds of one command extracting into $work/out-NAME (emptied first).
timed() {
  local out=$work/out-$1 start end
  shift
  rm -rf "$out"; mkdir -p "$out"; sync
  start=$(date +%s.%N)
  "$@" "$out" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}

echo "$runs pairs of each, alternating [$(bench_load)]"
for name in big many; do
  archive=$work/$name.tgz
  gnu_all=() ours_all=() ratios=()
  for _ in $(seq 1 "$runs"); do
    gnu_all+=("$(timed gnu tar -xzf "$archive" -C)")
    ours_all+=("$(timed ours "$driver" "$archive")")
    diff -r "$work/out-gnu" "$work/out-ours" >/dev/null || { echo "$name: the extracted trees differ" >&2; exit 1; }
    ratios+=("$(awk -v g="${gnu_all[-1]}" -v o="${ours_all[-1]}" 'BEGIN { print g / o }')")
  done
  printf '%-5s archive %6s MiB   GNU tar %7.3f s   ours %7.3f s (medians)\n' "$name" \
    $(( $(stat -c %s "$archive") / 1048576 )) "$(bench_median "${gnu_all[@]}")" "$(bench_median "${ours_all[@]}")"
  bench_ratios "$name (GNU tar time / ours)" ">=0.9" "${ratios[@]}"
done
rm -rf "$work/out-gnu" "$work/out-ours"

echo "peak memory of one extraction of the large archive:"
rm -rf "$work/out"; mkdir -p "$work/out"
/usr/bin/time -v "$driver" "$work/big.tgz" "$work/out" 2>&1 | grep -E 'Maximum resident|Elapsed' || true
