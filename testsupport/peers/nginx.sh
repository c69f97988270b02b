# A private nginx for scripts (benchmarks, the example): source it, then
#
#   zlv_nginx_start PREFIX ROOT [SERVER_LINES] [HTTP_LINES]
#       serves ROOT on a free loopback port, one process in the foreground of this script; its
#       configuration, logs (PREFIX/access.log, PREFIX/error.log) and temporary files stay in
#       PREFIX. SERVER_LINES go inside the server block, HTTP_LINES (log formats) into the http
#       block. Sets ZLV_NGINX_PORT and ZLV_NGINX_PID.
#   zlv_nginx_report_server PREFIX CERTIFICATE KEY BACKEND_PORT [HTTP_LINES] [LOCATION_LINES]
#       the report server's front in a private network namespace: TLS on 127.0.0.1:443, every
#       request passed on to the back end at BACKEND_PORT, bodies of any size. HTTP_LINES go into
#       the http block (access logging is off without them), LOCATION_LINES into the location.
#       Sets ZLV_NGINX_PID.
#   zlv_nginx_stop
#       ends it (safe to call when it never started).
# The C++ tests have the same server in testsupport/peers/NginxServer.

. "$(dirname "${BASH_SOURCE[0]}")/../sandbox.sh"

ZLV_NGINX_PID=
ZLV_NGINX_PORT=

# PREFIX/nginx.conf: one foreground process with its files under PREFIX; HTTP_LINES and then
# standard input go into the http block, which this closes.
zlv_nginx_config() {
    local prefix=$1 http_lines=$2
    {
        cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 64; }
http {
$http_lines
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
CONF
        cat
    } > "$prefix/nginx.conf"
}

zlv_nginx_start() {
    local prefix=$1 root=$2 server_lines=${3:-} http_lines=${4:-} attempt tries
    mkdir -p "$prefix/temp"
    # The free port can be taken between the probe and nginx's bind: try a few.
    for attempt in 1 2 3 4 5; do
        ZLV_NGINX_PORT=$(zlv_free_port)
        zlv_nginx_config "$prefix" "access_log $prefix/access.log;
$http_lines" <<CONF
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$ZLV_NGINX_PORT;
    root $root;
$server_lines
  }
}
CONF
        nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
        ZLV_NGINX_PID=$!
        tries=200
        while kill -0 "$ZLV_NGINX_PID" 2>/dev/null && [ "$tries" -gt 0 ]; do
            # Its own listener: another process may have taken the port since it was free.
            if ss -Hltnp "sport = :$ZLV_NGINX_PORT" 2>/dev/null | grep -q "pid=$ZLV_NGINX_PID," &&
                (exec 3<>"/dev/tcp/127.0.0.1/$ZLV_NGINX_PORT") 2>/dev/null; then
                return 0
            fi
            tries=$((tries - 1))
            sleep 0.05
        done
        zlv_nginx_stop
    done
    echo "nginx did not start; its log:" >&2
    cat "$prefix/error.log" >&2
    return 1
}

zlv_nginx_report_server() {
    local prefix=$1 certificate=$2 key=$3 backend=$4 http_lines=${5:-access_log off;} location_lines=${6:-}
    mkdir -p "$prefix/temp"
    zlv_nginx_config "$prefix" "$http_lines" <<CONF
  server {
    listen 127.0.0.1:443 ssl;
    ssl_certificate $certificate;
    ssl_certificate_key $key;
    client_max_body_size 0;
    location / { proxy_pass http://127.0.0.1:$backend; $location_lines }
  }
}
CONF
    nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
    ZLV_NGINX_PID=$!
    zlv_wait_for_port 443
}

zlv_nginx_stop() {
    if [ -n "$ZLV_NGINX_PID" ]; then
        kill "$ZLV_NGINX_PID" 2>/dev/null || true
        wait "$ZLV_NGINX_PID" 2>/dev/null || true
        ZLV_NGINX_PID=
    fi
}
