#!/usr/bin/env bash
# The report poster against nginx (TLS on 127.0.0.1:443) before the python report back end, in a
# private network and mount namespace whose /etc/hosts maps the build's server names.
#   report_post_test.sh TOOL REPORT_HOST STATS_HOST
set -euo pipefail
tool=$1 report_host=$2 stats_host=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../testsupport/sandbox.sh"
. "$here/../../testsupport/peers/nginx.sh"
zlv_require_root
zlv_enter_sandbox -n -- "$@"
zlv_temp_dir
# The big upload lives in memory, not on the shared disk.
mkdir "$ZLV_TMP/w"
zlv_tmpfs "$ZLV_TMP/w" size=256m,mode=0700
zlv_on_exit umount -l "$ZLV_TMP/w"
ZLV_TMP=$ZLV_TMP/w
cd "$ZLV_TMP"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Trust material: the report CA and its server certificate, a second CA, a self-signed one and
# one for another name.
ca() { openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -subj "/CN=$1" -days 2 2>/dev/null; }
leaf() { # name ca san
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca reportca; ca otherca
leaf server reportca "DNS:$report_host,DNS:$stats_host"
leaf othersigned otherca "DNS:$report_host,DNS:$stats_host"
leaf wrongname reportca "DNS:elsewhere.invalid"
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days 2 \
    -subj "/CN=$report_host" -addext "subjectAltName=DNS:$report_host,DNS:$stats_host" 2>/dev/null
mkdir -p conf state && cp reportca.pem conf/report-ca.pem && chmod 0644 conf/report-ca.pem
export ZOLVANE_CONFIG_DIR=$ZLV_TMP/conf

zlv_private_etc "$ZLV_TMP/etc"
hosts() { printf '%b' "$1" | zlv_etc_file hosts; }
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' | zlv_etc_file resolv.conf
printf 'hosts: files dns\n' | zlv_etc_file nsswitch.conf
hosts "127.0.0.1 $report_host $stats_host\n"

mkdir nginx
backend_port=$(zlv_free_port)
python3 "$here/../../testsupport/peers/report_backend.py" "$backend_port" "$ZLV_TMP/state" &
backend=$!
zlv_on_exit kill "$backend"
zlv_wait_for_port "$backend_port"

nginx_start() { # certificate
    : > nginx/access.log
    zlv_nginx_report_server "$ZLV_TMP/nginx" "$ZLV_TMP/$1.pem" "$ZLV_TMP/$1.key" "$backend_port" \
        "log_format sizes '\$status \$request_length \$ssl_server_name \$http_host \$uri'; access_log $ZLV_TMP/nginx/access.log sizes;" \
        "proxy_read_timeout 300s;"
}
nginx_stop() { zlv_nginx_stop; }
zlv_on_exit nginx_stop

# A packed report archive to post.
mkdir -p report && echo '<Report/>' > report/Report.xml && tar czf report.tar.gz -C report .
head -c 100000 /dev/urandom > random.bin

post() { # expected-result tool-arguments...
    local expected=$1; shift
    : > state/checks
    "$tool" post "$@" > out 2> err || true
    grep -q "^result $expected\$" out || fail "post $*: wanted $expected, got $(grep '^result' out) $(tail -3 err)"
}

# Delivery: the back end's checks pass, the answer's items come back, lengths add 187.
nginx_start server
printf 'status=OK;a1b2c3' > state/answer
post 0x00000000 report.tar.gz
[ "$(cat state/checks)" = "ok $(( $(stat -c %s report.tar.gz) + 187 ))" ] || fail "delivery checks: $(cat state/checks)"
[ "$(grep '^answer' out)" = "$(printf 'answer status=OK\nanswer a1b2c3')" ] || fail "answer items: $(cat out)"
grep -q '^progress ' out || fail "no progress lines"

# Answer shapes: empty items dropped, a NUL ends the text. Type 11 goes to the statistics server.
printf 'status=OK;;id;' > state/answer
post 0x00000000 report.tar.gz --type 11
[ "$(grep '^answer' out)" = "$(printf 'answer status=OK\nanswer id')" ] || fail "empty items: $(cat out)"
grep -q "lookup host = https://$stats_host:443/post" err || fail "type 11 not to the statistics server"
printf 'status=OK;x\0;y' > state/answer
post 0x00000000 report.tar.gz
[ "$(grep '^answer' out)" = "$(printf 'answer status=OK\nanswer x')" ] || fail "NUL: $(cat out)"
printf 'status=OK;a1b2c3' > state/answer
cp random.bin state/expected
post 0x00000000 random.bin
[ "$(cat state/checks)" = "ok $((100000 + 187))" ] || fail "raw data checks: $(cat state/checks)"

# A 64 MB archive is read while it is sent: the server gets exactly its bytes, and the poster's
# peak resident size exceeds that of the small post above by at most 32 MiB, half the archive.
# (The back end checks a body of that size for a while: nginx waits for its answer up to 300 s.
# The address sanitizer's quarantine of freed blocks would count as resident: it is kept small.)
peak_kib() { # tool-arguments... -> peak resident KiB of a post that must succeed
    : > state/checks
    ASAN_OPTIONS=${ASAN_OPTIONS:-}:quarantine_size_mb=4 /usr/bin/time -f %M -o peak "$tool" post "$@" > out 2> err || true
    grep -q '^result 0x00000000$' out || fail "post $*: $(grep '^result' out) $(tail -3 err)"
    tail -n 1 peak
}
small_kib=$(peak_kib random.bin)
head -c 64000000 /dev/urandom > huge.bin
ln -f huge.bin state/expected
huge_kib=$(peak_kib huge.bin)
[ "$(cat state/checks)" = "ok $((64000000 + 187))" ] || fail "64 MB checks: $(cat state/checks)"
[ $((huge_kib - small_kib)) -le $((32 * 1024)) ] || fail "64 MB post: peak $huge_kib KiB, small post $small_kib KiB"
rm -f huge.bin state/expected


# Form posting over the HTTP client: to the server's address, with the certificate verified
# against the server's name (also the TLS server name) and the address in the "host" field.
form() { # expected-exit tool-arguments...
    local expected=$1 got=0; shift
    : > state/checks; : > nginx/access.log; rm -f state/form
    "$tool" form-post "$@" --ca reportca.pem > out 2> err || got=$?
    [ "$got" = "$expected" ] || fail "form-post $*: exit $got: $(cat out) $(tail -3 err)"
}
logged() { # what nginx logged of the last request: TLS name, host field, path
    for _ in $(seq 50); do [ -s nginx/access.log ] && break; sleep 0.1; done
    tail -1 nginx/access.log | cut -d' ' -f3-
}
printf '<Report>\xc3\xa9</Report>' > form.xml
form 0 form.xml
[ "$(logged)" = "$report_host 127.0.0.1 /zolvane/crash_report" ] || fail "form post: nginx logged $(logged)"
[ "$(cat state/checks)" = "form application/x-www-form-urlencoded $(stat -c %s state/form)" ] || fail "form post: $(cat state/checks)"
form_fields() { # the three fields in order, each "name(<byte length>,txt)=value"
    local LC_ALL=C body middle
    local prefix='problem_report_product(15,txt)=Zolvane Fennickproblem_report_version('
    local suffix="problem_report_xml(19,txt)=$(cat form.xml)"
    body=$(cat state/form); middle=${body#"$prefix"}; middle=${middle%"$suffix"}
    [[ "$body" == "$prefix$middle$suffix" && "$middle" =~ ^([0-9]+),txt\)=(.+)$ ]] &&
        [ "${#BASH_REMATCH[2]}" = "${BASH_REMATCH[1]}" ]
}
form_fields || fail "form fields: $(cat state/form)"
form 0 form.xml --type 11 --product 'Zolvane Fennick'
[ "$(logged)" = "$stats_host 127.0.0.1 /post" ] || fail "form post of type 11: nginx logged $(logged)"
form 0 report.tar.gz --multipart
[ "$(logged)" = "$report_host 127.0.0.1 /post" ] || fail "multipart post: nginx logged $(logged)"
[ "$(cat state/checks)" = "ok $(( $(stat -c %s report.tar.gz) + 187 ))" ] || fail "multipart checks: $(cat state/checks)"
form 0 report.tar.gz --multipart --type 11
[ "$(logged)" = "$stats_host 127.0.0.1 /post" ] || fail "multipart post of type 11: nginx logged $(logged)"
: > state/expected
form 0 missing.file --multipart
[ "$(cat state/checks)" = "ok 187" ] || fail "unreadable file: $(cat state/checks)"
rm state/expected

# Cancel while posting: nginx never passes the body on.
head -c 30000000 /dev/zero > big.bin
: > nginx/access.log
post 0x80000275 big.bin --cancel-after 1
[ "$(grep -c 'finished post with result' err)" = 1 ] || fail "complete not once"
sleep 1
[ ! -s state/checks ] || fail "back end saw a cancelled upload: $(cat state/checks)"
read -r status length _ < nginx/access.log || true
case "$status" in 400|499) ;; *) fail "cancel: nginx logged '$status $length'" ;; esac
[ "${length:-0}" -lt 30000187 ] || fail "cancel: the whole body arrived"
nginx_stop

# Certificates: another CA and a wrong name are refused, a self-signed one only on request.
nginx_start othersigned
post 0x80038007 report.tar.gz
grep -q '^.*error == ' err || fail "no error lines for another CA"
form 1 form.xml
nginx_stop
nginx_start selfsigned
post 0x80038007 report.tar.gz
post 0x00000000 report.tar.gz --ignore-cert-errors
nginx_stop
nginx_start wrongname
post 0x80038007 report.tar.gz --ignore-cert-errors
form 1 form.xml
nginx_stop

# One TLS policy: a server that offers nothing but a CBC suite with SHA-1 is refused at the
# handshake, by the upload and by the form posting alike.
openssl s_server -accept 127.0.0.1:443 -cert server.pem -key server.key -tls1_2 -cipher AES128-SHA -www \
    > /dev/null 2>&1 < /dev/zero &
cbc=$!
zlv_wait_for_port 443
post 0x80038007 report.tar.gz
grep -q 'SSL handshake failed' err || fail "CBC suite: $(tail -3 err)"
form 1 form.xml
kill "$cbc"; wait "$cbc" 2>/dev/null || true

# The server drops the connection once the request has come.
python3 - <<'PY' &
import socket, ssl
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("server.pem", "server.key")
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 443))
listener.listen()
while True:
    connection, _ = listener.accept()
    try:
        tls = context.wrap_socket(connection, server_side=True)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = tls.recv(65536)
            if not chunk:
                break
            data += chunk
        tls.close()
    except (ssl.SSLError, OSError):
        connection.close()
PY
dropper=$!
zlv_wait_for_port 443
post 0x80038002 report.tar.gz
kill "$dropper"; wait "$dropper" 2>/dev/null || true

# Nothing listening.
post 0x80038001 report.tar.gz
# No progress: something accepts but never answers the handshake.
python3 -c 'import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1",443)); s.listen(); c=s.accept(); time.sleep(60)' &
silent=$!
zlv_wait_for_port 443
post 0x80000015 report.tar.gz --timeouts 30000,1500,1500
kill "$silent"; wait "$silent" 2>/dev/null || true

# Addresses: IPv6 only, an unknown name.
hosts "::1 $report_host\n"
post 0x80000009 report.tar.gz
grep -q "Error: can't do lookup for remote host name: https://$report_host:443/post, address is null." err || fail "IPv6 only: no 'address is null.'"
hosts "127.0.0.1 other.invalid\n"
post 0x80000009 report.tar.gz
grep -q "Error: can't do lookup for remote host name: https://$report_host:443/post error:" err || fail "unknown name: no error line"
# A resolver that never answers: the lookup watchdog ends it.
python3 -c 'import socket,time; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",53)); time.sleep(60)' &
silent=$!
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' | zlv_etc_file resolv.conf
post 0x80000009 report.tar.gz --timeouts 1500,120000,300000
kill "$silent"; wait "$silent" 2>/dev/null || true

[ "$failures" = 0 ] || exit 1
echo "all rows passed"
