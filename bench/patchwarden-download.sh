#!/usr/bin/env bash
# patchwarden's single-file download (HEAD, ranged GET into the partial file, rename) of one file
# from a private nginx on loopback, against curl -o from the same nginx, alternating runs; prints
# the throughput ratio and the peak resident size of both.
# Usage: bench/patchwarden-download.sh [BUILD_DIR (default build-bench)] [SIZE_MIB (default 2048)] [RUNS (default 3)]
# Runs as root in a private mount namespace so that the program's log stays in the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size_mib=${2:-2048}
runs=${3:-3}

. bench/download-vs-curl.sh
program=$(bench_program "$build" updater/patchwarden)

. testsupport/peers/nginx.sh
zlv_enter_sandbox -i -- "$build" "$size_mib" "$runs"
work=$(mktemp -d)
mkdir -p "$work/log"
mount --bind "$work/log" /var/log

cleanup() {
  zlv_nginx_stop
  umount /var/log 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/html" "$work/temp" "$work/etc" "$work/home" "$work/out"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/html/big.bin"
zlv_nginx_start "$work/nginx" "$work/html"
port=$ZLV_NGINX_PORT

url="http://127.0.0.1:$port/big.bin"
expected=$(md5sum < "$work/html/big.bin" | cut -d' ' -f1)
out=$work/out/big.bin

export TMPDIR=$work/temp HOME=$work/home XDG_CONFIG_HOME=$work/home ZOLVANE_CONFIG_DIR=$work/etc
bench_download_vs_curl patchwarden "$out" "goal >= 0.95, peak RSS < 64 MiB" \
  "$program" download -u file -f "$url" -p "$work/out"
