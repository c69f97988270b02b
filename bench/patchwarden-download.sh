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

if [ ! -x "$build/updater/patchwarden" ]; then
  JOBS=${JOBS:-3} bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release -DZLV_SANITIZE=OFF -DZLV_BUILD_TESTS=OFF
fi
program=$(realpath "$build/updater/patchwarden")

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

# One download under /usr/bin/time -v; prints "seconds peak_kib".
measure() {
  rm -f "$out"
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  if [ "$(md5sum < "$out" | cut -d' ' -f1)" != "$expected" ]; then echo "corrupt download: $*" >&2; exit 1; fi
  rm -f "$out"
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  python3 -c "import sys; p=[float(x) for x in sys.argv[1].split(':')]; s=sum(v*60**i for i,v in enumerate(reversed(p))); print(f'{s:.3f} {sys.argv[2]}')" "$wall" "$rss"
}

export TMPDIR=$work/temp HOME=$work/home XDG_CONFIG_HOME=$work/home ZOLVANE_CONFIG_DIR=$work/etc
best_pw=; best_curl=; rss_pw=0; rss_curl=0
for i in $(seq "$runs"); do
  read -r t r < <(measure "$program" download -u file -f "$url" -p "$work/out")
  echo "run $i patchwarden: ${t}s peak RSS ${r} KiB"
  best_pw=$(python3 -c "print(min(float('$t'), float('${best_pw:-1e9}')))"); rss_pw=$(( r > rss_pw ? r : rss_pw ))
  read -r t r < <(measure curl -s "$url" -o "$out")
  echo "run $i curl:        ${t}s peak RSS ${r} KiB"
  best_curl=$(python3 -c "print(min(float('$t'), float('${best_curl:-1e9}')))"); rss_curl=$(( r > rss_curl ? r : rss_curl ))
done

python3 - "$size_mib" "$best_pw" "$best_curl" "$rss_pw" "$rss_curl" <<'PY'
import sys
mib, tp, tc, rp, rc = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
print(f"file {mib} MiB, best of runs")
print(f"patchwarden: {mib/tp:8.1f} MiB/s  peak RSS {rp/1024:6.1f} MiB")
print(f"curl -o:     {mib/tc:8.1f} MiB/s  peak RSS {rc/1024:6.1f} MiB")
print(f"throughput ratio patchwarden/curl: {tc/tp:.3f} (goal >= 0.95, peak RSS < 64 MiB)")
PY
