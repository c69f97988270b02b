#!/usr/bin/env bash
# patchwarden's single-file download (HEAD, ranged GET into the partial file, rename) of one file
# from a private nginx on loopback, against curl -o from the same nginx, alternating runs; prints
# the throughput ratio and the peak resident size of both. Then the same file through a signed
# update list (the list's signature checked, the file's MD5 checked, its signature fetched)
# against the same curl -o, which checks nothing.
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

# The same file as the one update of a signed list, with its size and MD5.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/signing.pem" 2>/dev/null
openssl pkey -in "$work/signing.pem" -pubout -out "$work/etc/update_signing_key.pem"
openssl dgst -sha256 -sign "$work/signing.pem" -out "$work/html/big.bin.sig" "$work/html/big.bin"
cat > "$work/html/zolvane_updates.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ZolvaneUpdates><Product id="0"><ProductName>Zolvane Fennick</ProductName><UpdateEnabled>1</UpdateEnabled><Version id="0"><Major>10</Major><Minor>0</Minor><SubMinor>2</SubMinor><SubSubMinor>0</SubSubMinor><StringRepresentation>10.0.2</StringRepresentation><Update id="0" dyn_lists="UpdateName UpdateDescription"><Uuid>{0d000000-0000-0000-0000-000000000001}</Uuid><UpdateType>0</UpdateType><UpdateName>en_US#Big</UpdateName><UpdateDescription>en_US#Big</UpdateDescription><FilePath>$url</FilePath><FileSize>$((size_mib * 1024))</FileSize><CheckSum>$expected</CheckSum><Status>0</Status><DateTime>2014-09-04 10:39:05</DateTime><Chargeable>0</Chargeable><LocaleName>en_US</LocaleName><DistributorName>zolvane</DistributorName><OsType>lin</OsType><Ancestry dyn_lists="Ancestor"><Ancestor>fennick.10.0.2.en_US.zolvane.lin</Ancestor></Ancestry><HotfixSN>0</HotfixSN></Update></Version></Product></ZolvaneUpdates>
XML
openssl dgst -sha256 -sign "$work/signing.pem" -out "$work/html/zolvane_updates.xml.sig" "$work/html/zolvane_updates.xml"
echo
echo "through a signed update list (MD5 and signatures checked):"
bench_download_vs_curl "patchwarden" "$out" "goal >= 0.95, peak RSS < 64 MiB" \
  "$program" download -u fennick -v 10.0.2 --url "http://127.0.0.1:$port/zolvane_updates.xml" -p "$work/out"

# The check above cannot beat one MD5 pass over the file: print that floor beside curl. MD5 is
# serial, so a download that hashes every byte ends no sooner than md5sum of the cached file.
best_md5=
for _ in $(seq "$runs"); do
  t=$( { /usr/bin/time -f %e md5sum "$work/html/big.bin" >/dev/null; } 2>&1 | tail -1)
  best_md5=$(python3 -c "print(min(float('$t'), float('${best_md5:-1e9}')))")
done
printf 'md5sum of the cached file alone: %.1f MiB/s (best of %s): the throughput the checked download can reach\n' \
  "$(python3 -c "print($size_mib / $best_md5)")" "$runs"
printf 'throughput ratio checked download/md5sum: %.3f\n' "$(python3 -c "print($best_md5 / $bench_best_client)")"
