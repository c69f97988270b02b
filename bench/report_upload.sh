#!/usr/bin/env bash
# Uploading a problem report against curl in the same run: a 100 MB report archive posted over
# TLS to nginx on 127.0.0.1:443 (which streams the body to a back end that reads and drops it)
# by `zlv-reporttool post` (the report poster: multipart body, report CA, watchdogs) and by
# `curl --cacert CA -F report=@ARCHIVE`, RUNS (default 5) pairs, the side that goes first
# alternating, the server pinned to TLS 1.3 with TLS_AES_128_GCM_SHA256 (both clients must agree to
# it); the back end notes the length and CRC-32 of every payload it receives, which must be the
# archive's, and both clients must report the server's answer. Prints every pair, the median wall
# time, throughput and peak RSS of each and the throughput ratio ours/curl as a median with its
# range, with the load. Goals: at least 0.9 of curl's throughput, peak RSS at most 32 MiB.
# usage: bench/report_upload.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR holds problemreport/tests/zlv-reporttool, built without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench zlv-reporttool
# Runs as root in private network and mount namespaces: port 443, /etc/hosts naming the build's
# report server 127.0.0.1, and the work files on a tmpfs.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
. bench/lib.sh
. testsupport/sandbox.sh
. testsupport/peers/nginx.sh
zlv_require_root
build=$(realpath "${1:-build-bench}")
runs=${2:-5}
tool=$(bench_tool "$build" problemreport/tests/zlv-reporttool zlv-reporttool)
host=$(sed -n 's/^ZLV_REPORT_SERVER:STRING=//p' "$build/CMakeCache.txt")
[ -n "$host" ] || { echo "no ZLV_REPORT_SERVER in $build/CMakeCache.txt" >&2; exit 1; }
zlv_enter_sandbox -n -- "$@"
zlv_temp_dir
work=$ZLV_TMP/w
mkdir "$work"
zlv_tmpfs "$work" size=1g,mode=0700
zlv_on_exit umount -l "$work"
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=bench-ca -days 2 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$host" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.pem 2>/dev/null
mkdir conf && cp ca.pem conf/report-ca.pem && chmod 0644 conf/report-ca.pem
export ZOLVANE_CONFIG_DIR=$work/conf
zlv_private_etc "$work/etc"
printf '127.0.0.1 %s\n' "$host" | zlv_etc_file hosts

# The back end reads every body to its end, then answers as the report server does.
backend_port=$(zlv_free_port)
python3 "$here/testsupport/peers/report_backend.py" "$backend_port" --drain "$work/receipts" &
backend=$!
zlv_on_exit kill "$backend"
zlv_wait_for_port "$backend_port"
zlv_nginx_report_server "$work/nginx" "$work/server.pem" "$work/server.key" "$backend_port" \
    "access_log off; ssl_protocols TLSv1.3; ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;" \
    "proxy_request_buffering off; proxy_http_version 1.1;"
zlv_on_exit zlv_nginx_stop

echo "preparing a 100 MB report archive ..."
mkdir report
head -c 100M /dev/urandom > report/payload.bin
echo '<ProblemReport/>' > report/Report.xml
tar -cf - -C report . | gzip -1 > report.tar.gz
size=$(stat -c %s report.tar.gz)

want=$(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print("%d %08x" % (len(d), zlib.crc32(d)))' report.tar.gz)
echo "TLS: $(curl -sv -o /dev/null --cacert ca.pem "https://$host/" 2>&1 | sed -n 's/.*SSL connection using //p') (the only suite the server takes)"

# One run under /usr/bin/time (wall seconds into bench_s, peak KiB noted): it must print ANSWER and
# the back end must have received the whole archive.
run() {   # ANSWER COMMAND...
    local answer=$1
    shift
    rm -f receipts
    /usr/bin/time -f "%e %M" -o run.time "$@" >run.out 2>run.err || { cat run.err >&2; exit 1; }
    grep -qx "$answer" run.out || { echo "$1 got no answer: $(cat run.out run.err)" >&2; exit 1; }
    [ "$(cat receipts 2>/dev/null)" = "$want" ] || { echo "$1: the server received $(cat receipts 2>/dev/null), not $want" >&2; exit 1; }
    read -r bench_s kib <run.time
}
ours_kib=() curl_kib=()
ours() { run 'result 0x00000000' "$tool" post "$work/report.tar.gz"; ours_kib+=("$kib"); }
peer() { run 'status=OK;a1b2c3' curl -sSf --cacert "$work/ca.pem" -F "report=@$work/report.tar.gz" "https://$host/post"; curl_kib+=("$kib"); }
ours; peer   # both deliver before they are timed
ours_kib=() curl_kib=()
echo "$runs pairs [$(bench_load)]"
bench_pairs "post $size bytes (ours, curl -F)" "$runs" ours peer
awk -v o="$(bench_median "${bench_ours[@]}")" -v t="$(bench_median "${bench_peer[@]}")" -v s="$size" \
    -v op="$(bench_median "${ours_kib[@]}")" -v tp="$(bench_median "${curl_kib[@]}")" 'BEGIN {
    printf "archive %d bytes (medians)\n", s
    printf "poster  %7.3f s  %7.1f MB/s  peak %7.1f MiB\n", o, s / o / 1e6, op / 1024
    printf "curl    %7.3f s  %7.1f MB/s  peak %7.1f MiB\n", t, s / t / 1e6, tp / 1024
    printf "peak RSS %s 32 MiB\n", (op / 1024 <= 32 ? "<=" : ">")
}'
bench_input="a 100 MB report archive"
bench_summary "report upload against curl -F" throughput ">=0.9"
