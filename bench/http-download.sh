#!/usr/bin/env bash
# Downloads one file from a private nginx on loopback through CHttpClient and through curl -o,
# alternating runs, and prints the throughput ratio and the peak resident size of both.
# Usage: bench/http-download.sh [BUILD_DIR (default build-bench)] [SIZE_MIB (default 2048)] [RUNS (default 3)]
# The build dir is configured Release without sanitizers when it does not exist yet. Downloads go
# to OUT_DIR, by default /dev/shm when it has room, so that the disk's write-back does not drown
# the difference between the two clients.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size_mib=${2:-2048}
runs=${3:-3}

if [ ! -x "$build/bench/zlv-bench-httpdownload" ]; then
  JOBS=${JOBS:-3} bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DZLV_SANITIZE=OFF -DZLV_BUILD_TESTS=OFF
fi
driver=$(realpath "$build/bench/zlv-bench-httpdownload")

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
expected=$(md5sum < "$work/html/big.bin" | cut -d' ' -f1)

# Runs one download under /usr/bin/time -v; prints "seconds peak_kib".
measure() {
  local out=$out_dir/out.bin
  rm -f "$out"
  /usr/bin/time -v -o "$work/time.txt" "$@" "$out" >/dev/null
  if [ "$(md5sum < "$out" | cut -d' ' -f1)" != "$expected" ]; then echo "corrupt download: $*" >&2; exit 1; fi
  rm -f "$out"
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  python3 -c "import sys; p=[float(x) for x in sys.argv[1].split(':')]; s=sum(v*60**i for i,v in enumerate(reversed(p))); print(f'{s:.3f} {sys.argv[2]}')" "$wall" "$rss"
}

best_client=; best_curl=; rss_client=0; rss_curl=0
for i in $(seq "$runs"); do
  read -r t r < <(measure "$driver" "$url")
  echo "run $i CHttpClient: ${t}s peak RSS ${r} KiB"
  best_client=$(python3 -c "print(min(float('$t'), float('${best_client:-1e9}')))"); rss_client=$(( r > rss_client ? r : rss_client ))
  read -r t r < <(measure curl -s "$url" -o)
  echo "run $i curl:        ${t}s peak RSS ${r} KiB"
  best_curl=$(python3 -c "print(min(float('$t'), float('${best_curl:-1e9}')))"); rss_curl=$(( r > rss_curl ? r : rss_curl ))
done

python3 - "$size_mib" "$best_client" "$best_curl" "$rss_client" "$rss_curl" <<'PY'
import sys
mib, tc, tu, rc, ru = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
print(f"file {mib} MiB, best of runs")
print(f"CHttpClient: {mib/tc:8.1f} MiB/s  peak RSS {rc/1024:6.1f} MiB")
print(f"curl -o:     {mib/tu:8.1f} MiB/s  peak RSS {ru/1024:6.1f} MiB")
print(f"throughput ratio CHttpClient/curl: {tu/tc:.3f}")
PY
