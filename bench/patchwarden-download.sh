#!/usr/bin/env bash
# patchwarden's downloads against curl -o from a private nginx on loopback, in pairs, the side that
# goes first alternating, every output checked against the file's MD5:
#   1. one file over http (HEAD, ranged GET into the partial file, rename), goal >= 0.95;
#   2. the same over https, goal >= 0.9; both clients must have used the same TLS version and suite,
#      which nginx's log of every answer says;
#   3. the file as the update of a signed list over http (the list's signature, the file's MD5 and its
#      signature checked) against the slower of curl -o and md5sum of the cached file, goal >= 0.95: a
#      download that hashes every byte cannot be faster than the hash alone.
# Each row prints every pair and the median and range of the ratio peer time / our time, with the load.
# Usage: [ROWS="1 2 3"] bench/patchwarden-download.sh [BUILD_DIR (default build-bench)] [SIZE_MIB (default 1024)] [PAIRS (default 5)]
# ROWS: the rows to run, by number (default all three).
# Runs as root in a private mount namespace so that the program's log stays in the work folder; the
# downloads go to /dev/shm when it has room, so that the disk's write-back does not decide the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size_mib=${2:-1024}
runs=${3:-5}
bench_input="a $size_mib MiB file"
rows=" ${ROWS:-1 2 3} "
row() { [[ $rows == *" $1 "* ]]; }

. bench/download-vs-curl.sh
program=$(bench_program "$build" updater/patchwarden)

. testsupport/peers/nginx.sh
zlv_enter_sandbox -i -- "$build" "$size_mib" "$runs"
work=$(mktemp -d)
mkdir -p "$work/log"
mount --bind "$work/log" /var/log
outdir=$work/out
if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $(( (size_mib + 512) * 1024 )) ]; then
  outdir=$(mktemp -d /dev/shm/zlv-bench.XXXXXX)
fi

cleanup() {
  zlv_nginx_stop
  umount /var/log 2>/dev/null || true
  rm -rf "$work" "$outdir"
}
trap cleanup EXIT

mkdir -p "$work/html" "$work/temp" "$work/etc" "$work/home" "$outdir"
source=$work/html/big.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$source"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
tls_port=$(zlv_free_port)
zlv_nginx_start "$work/nginx" "$work/html" \
  "listen 127.0.0.1:$tls_port ssl; ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;
   ssl_protocols TLSv1.2 TLSv1.3; access_log $work/nginx/tls.log tls;" \
  "log_format tls '\$ssl_protocol \$ssl_cipher \$request_method \$uri \$status \$http_user_agent';"
port=$ZLV_NGINX_PORT

expected=$(md5sum < "$source" | cut -d' ' -f1)
out=$outdir/big.bin
export TMPDIR=$work/temp HOME=$work/home XDG_CONFIG_HOME=$work/home ZOLVANE_CONFIG_DIR=$work/etc
echo "file $size_mib MiB, downloads to $outdir; $(bench_load)"

if row 1; then
echo
echo "1. one file over http:"
url="http://127.0.0.1:$port/big.bin"
curl_args=()
bench_download_pairs "patchwarden http" ">=0.95" "$out" none "$program" download -u file -f "$url" -p "$outdir"
fi

if row 2; then
echo
echo "2. one file over https:"
url="https://127.0.0.1:$tls_port/big.bin"
curl_args=(--cacert "$work/cert.pem")
# patchwarden trusts what the system trusts; OpenSSL's SSL_CERT_FILE stands for the system store.
SSL_CERT_FILE=$work/cert.pem bench_download_pairs "patchwarden https" ">=0.9" "$out" none \
  "$program" download -u file -f "$url" -p "$outdir"
suites=$(awk '$1 != "-" && $3 == "GET" && $4 == "/big.bin" && $5 ~ /^20/ { print ($6 ~ /^curl/ ? "curl" : "ours"), $1, $2 }' \
  "$work/nginx/tls.log" | sort -u)
echo "TLS of the downloads in nginx's log:" $suites
if [ "$(wc -l <<<"$suites")" != 2 ] || [ "$(cut -d' ' -f2- <<<"$suites" | sort -u | wc -l)" != 1 ]; then
  echo "the two clients did not use the same TLS version and suite" >&2
  exit 1
fi
fi

row 3 || exit 0

echo
echo "3. the file as the update of a signed list (MD5 and signatures checked):"
url="http://127.0.0.1:$port/big.bin"
curl_args=()
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/signing.pem" 2>/dev/null
openssl pkey -in "$work/signing.pem" -pubout -out "$work/etc/update_signing_key.pem"
openssl dgst -sha256 -sign "$work/signing.pem" -out "$work/html/big.bin.sig" "$source"
cat > "$work/html/zolvane_updates.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ZolvaneUpdates><Product id="0"><ProductName>Zolvane Fennick</ProductName><UpdateEnabled>1</UpdateEnabled><Version id="0"><Major>10</Major><Minor>0</Minor><SubMinor>2</SubMinor><SubSubMinor>0</SubSubMinor><StringRepresentation>10.0.2</StringRepresentation><Update id="0" dyn_lists="UpdateName UpdateDescription"><Uuid>{0d000000-0000-0000-0000-000000000001}</Uuid><UpdateType>0</UpdateType><UpdateName>en_US#Big</UpdateName><UpdateDescription>en_US#Big</UpdateDescription><FilePath>$url</FilePath><FileSize>$((size_mib * 1024))</FileSize><CheckSum>$expected</CheckSum><Status>0</Status><DateTime>2014-09-04 10:39:05</DateTime><Chargeable>0</Chargeable><LocaleName>en_US</LocaleName><DistributorName>zolvane</DistributorName><OsType>lin</OsType><Ancestry dyn_lists="Ancestor"><Ancestor>fennick.10.0.2.en_US.zolvane.lin</Ancestor></Ancestry><HotfixSN>0</HotfixSN></Update></Version></Product></ZolvaneUpdates>
XML
openssl dgst -sha256 -sign "$work/signing.pem" -out "$work/html/zolvane_updates.xml.sig" "$work/html/zolvane_updates.xml"
bench_download_pairs "patchwarden checked" ">=0.95" "$out" md5 \
  "$program" download -u fennick -v 10.0.2 --url "http://127.0.0.1:$port/zolvane_updates.xml" -p "$outdir"
