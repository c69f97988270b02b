#!/usr/bin/env bash
# Downloads one file from a private nginx on loopback through CHttpClient and through curl -o in
# pairs, the side that goes first alternating, and prints each pair and the median and range of the
# ratio curl's time / ours with the load.
# Usage: bench/http-download.sh [BUILD_DIR (default build-bench)] [SIZE_MIB (default 2048)] [PAIRS (default 5)]
# The build dir is configured Release without sanitizers when it does not exist yet. Downloads go
# to OUT_DIR, by default /dev/shm when it has room, so that the disk's write-back does not drown
# the difference between the two clients.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size_mib=${2:-2048}
runs=${3:-5}
bench_input="a $size_mib MiB file"

. bench/download-vs-curl.sh
driver=$(bench_program "$build" bench/zlv-bench-httpdownload)

. testsupport/peers/nginx.sh
work=$(mktemp -d)
cleanup() {
  zlv_nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/html"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/html/big.bin"
zlv_nginx_start "$work" "$work/html"
port=$ZLV_NGINX_PORT

out_dir=${OUT_DIR:-}
if [ -z "$out_dir" ]; then
  out_dir=$work
  if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $(( (size_mib + 512) * 1024 )) ]; then
    out_dir=$(mktemp -d /dev/shm/zlv-bench.XXXXXX)
    trap 'cleanup; rm -rf "$out_dir"' EXIT
  fi
fi
echo "downloads go to $out_dir"

url="http://127.0.0.1:$port/big.bin"
source=$work/html/big.bin
expected=$(md5sum < "$source" | cut -d' ' -f1)

curl_args=()
bench_download_pairs CHttpClient ">=0.95" "$out_dir/out.bin" none "$driver" "$url" "$out_dir/out.bin"
