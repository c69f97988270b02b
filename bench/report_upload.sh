#!/usr/bin/env bash
# Uploading a problem report against curl in the same run: a 100 MB report archive posted over
# TLS to nginx on 127.0.0.1:443 (which streams the body to a back end that reads and drops it)
# by `zlv-reporttool post` (the report poster: multipart body, report CA, watchdogs) and by
# `curl --cacert CA -F report=@ARCHIVE`, in alternating runs under farm-bench, the server pinned to
# TLS 1.3 with TLS_AES_128_GCM_SHA256 (both clients must agree to it). Prints the median wall time,
# throughput and peak RSS of each and the throughput ratio ours / curl with its range over the
# pairs, with the load. Goals: at least 0.9 of curl's throughput, peak RSS at most 32 MiB.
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
tool=$build/problemreport/tests/zlv-reporttool
[ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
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
python3 "$here/testsupport/peers/report_backend.py" "$backend_port" --drain &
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

# Both must deliver before they are timed.
"$tool" post report.tar.gz 2>/dev/null | grep -qx 'result 0x00000000' || { echo "the poster did not deliver" >&2; exit 1; }
curl -sSf --cacert ca.pem -F report=@report.tar.gz "https://$host/post" | grep -qx 'status=OK;a1b2c3' ||
    { echo "curl did not deliver" >&2; exit 1; }
echo "TLS: $(curl -sv -o /dev/null --cacert ca.pem "https://$host/" 2>&1 | sed -n 's/.*SSL connection using //p') (the only suite the server takes)"
echo "$runs runs each, alternating [$(bench_load)]"

farm-bench -n "$runs" --timeout 900 --vs "curl -sSf -o /dev/null --cacert $work/ca.pem -F report=@$work/report.tar.gz https://$host/post" \
    -- "$tool" post "$work/report.tar.gz" | tee farm.out
echo
median() { awk -v what="$1" '$0 ~ "^" what {print $(NF - 1)}' farm.out; }
ours=$(median "A wall s") theirs=$(median "B wall s")
awk -v o="$ours" -v t="$theirs" -v s="$size" -v op="$(median "A peak MiB")" -v tp="$(median "B peak MiB")" \
    -v r="$(median "A/B wall")" -v rmin="$(awk '/^A\/B wall/ { print $(NF - 2) }' farm.out)" \
    -v rmax="$(awk '/^A\/B wall/ { print $NF }' farm.out)" -v load="$(bench_load)" 'BEGIN {
    printf "archive %d bytes\n", s
    printf "poster  %7.3f s  %7.1f MB/s  peak %7.1f MiB\n", o, s / o / 1e6, op
    printf "curl    %7.3f s  %7.1f MB/s  peak %7.1f MiB\n", t, s / t / 1e6, tp
    printf "throughput ratio ours/curl %.3f, median of the pairs %.3f, range %.3f-%.3f (goal >= 0.9: %s) [%s]\n",
        t / o, 1 / r, 1 / rmax, 1 / rmin, (1 / r >= 0.9 ? "met" : "MISSED"), load
    printf "peak RSS %s 32 MiB\n", (op <= 32 ? "<=" : ">")
}'
