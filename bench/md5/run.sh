#!/usr/bin/env bash
# MD5 throughput of the update download's digest against md5sum on the same 2 GiB file, in the
# same run: the file on disk (CFileHelper::GetFileMD5) and the bytes fed as a transfer feeds them
# (the running digest on its own thread).
# Usage: bench/md5/run.sh [rounds]   (BENCH_DIR: where the file goes, default the temporary directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
size_mib=2048

JOBS=${JOBS:-3} bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DZLV_BUILD_TESTS=OFF >/dev/null
ours=build-bench/bench/zlv_file_md5_bench

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/zlv-md5-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c $((size_mib << 20)) /dev/urandom >"$file"
cat "$file" >/dev/null # both tools read from the page cache

# Median wall time of one tool over the rounds; the two tools alternate so that they share the noise.
declare -a t_ref t_ours t_stream
for ((i = 0; i < rounds; i++)); do
  t_ref+=("$( { /usr/bin/time -f %e md5sum "$file" >"$work/ref.out"; } 2>&1)")
  t_ours+=("$( { /usr/bin/time -f %e "$ours" "$file" >"$work/ours.out"; } 2>&1)")
  cmp -s "$work/ref.out" "$work/ours.out" || { echo "digests differ" >&2; exit 1; }
  t_stream+=("$( { /usr/bin/time -f %e "$ours" --stream "$file" >"$work/ours.out"; } 2>&1)")
  cmp -s "$work/ref.out" "$work/ours.out" || { echo "streamed digests differ" >&2; exit 1; }
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ref=$(median "${t_ref[@]}")
mine=$(median "${t_ours[@]}")
streamed=$(median "${t_stream[@]}")

awk -v r="$ref" -v m="$mine" -v t="$streamed" -v s="$size_mib" -v n="$rounds" 'BEGIN {
  printf "file MD5 of %d MiB, median of %d rounds\n", s, n
  printf "  md5sum            %6.2f s  %7.1f MiB/s\n", r, s / r
  printf "  file on disk      %6.2f s  %7.1f MiB/s  ratio to md5sum %.3f\n", m, s / m, r / m
  printf "  running digest    %6.2f s  %7.1f MiB/s  ratio to md5sum %.3f\n", t, s / t, r / t
  printf "  (ratio = md5sum time / ours; goal >= 0.95)\n"
}'
