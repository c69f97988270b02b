#!/usr/bin/env bash
# IOChannel streaming against socat on loopback: SIZE_MIB (default 2048) in 1 MiB packages from an
# IOChannel server to its client, plain (level 0) and TLS (level 2), beside `socat -u` over TCP and
# over OPENSSL with the same key and OpenSSL's default cipher. One run each; prints MB/s, CPU seconds
# of both ends and the ratio ours/socat (goals: >= 0.8 plain, >= 0.7 TLS).
# Build without sanitizers first:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLV_BUILD_TESTS=OFF
#   cmake --build build-bench --target zlv-bench-iocstream
# Usage: bench/ioc-stream.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size_mib=${2:-2048}
tool=$build/bench/zlv-bench-iocstream
bytes=$((size_mib * 1048576))
[ -x "$tool" ] || { echo "no $tool: build it first (see the head of this script)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export ZOLVANE_CONFIG_DIR=$work/config

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_listen() { for _ in $(seq 200); do ss -ltnH "sport = :$1" | grep -q . && return 0; sleep 0.05; done; return 1; }
# cpu seconds (user + system) that /usr/bin/time wrote
cpu_of() { awk '{ print $1 + $2 }' "$1"; }
# result START END TIME-FILE TIME-FILE -> "seconds cpu"
result() { awk -v s="$1" -v e="$2" -v a="$(cpu_of "$3")" -v b="$(cpu_of "$4")" 'BEGIN { print e - s, a + b }'; }

# run_ours LEVEL -> "seconds cpu"
run_ours() {
  local level=$1
  /usr/bin/time -f "%U %S" -o "$work/ours-server.time" "$tool" serve "$level" "$bytes" > "$work/ours-server.out" 2> "$work/ours-server.err" &
  local server=$!
  pids+=("$server")
  for _ in $(seq 200); do grep -q listening "$work/ours-server.out" 2>/dev/null && break; sleep 0.05; done
  local port
  port=$(awk '/listening/ { print $2 }' "$work/ours-server.out")
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/ours-client.time" "$tool" fetch "$port" "$level" "$bytes" > /dev/null
  end=$(date +%s.%N)
  wait "$server"
  result "$start" "$end" "$work/ours-server.time" "$work/ours-client.time"
}

# run_socat LISTEN-ADDRESS CONNECT-ADDRESS-PREFIX -> "seconds cpu"
run_socat() {
  local port
  port=$(free_port)
  /usr/bin/time -f "%U %S" -o "$work/socat-server.time" \
    socat -u "GOPEN:/dev/zero,readbytes=$bytes" "$1:$port,bind=127.0.0.1,reuseaddr$3" &
  local server=$!
  pids+=("$server")
  wait_listen "$port"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/socat-client.time" socat -u "$2:127.0.0.1:$port$4" GOPEN:/dev/null
  end=$(date +%s.%N)
  wait "$server"
  result "$start" "$end" "$work/socat-server.time" "$work/socat-client.time"
}

report() {  # name ours-result socat-result goal
  read -r os oc <<< "$2"
  read -r ss sc <<< "$3"
  awk -v n="$1" -v mb="$size_mib" -v os="$os" -v oc="$oc" -v ss="$ss" -v sc="$sc" -v goal="$4" 'BEGIN {
    o = mb * 1.048576 / os; s = mb * 1.048576 / ss
    printf "%-5s ours %7.0f MB/s (CPU %.2f s)   socat %7.0f MB/s (CPU %.2f s)   ratio %.2f (goal >= %s)\n", n, o, oc, s, sc, o / s, goal
  }'
}

# cipher_of ADDRESS-PORT: the suite openssl's client gets from that listener
cipher_of() { openssl s_client -connect "$1" < /dev/null 2>/dev/null | awk '/Cipher is/ { print $NF; exit }'; }

echo "streaming $size_mib MiB in 1 MiB packages on loopback"
ours_plain=$(run_ours 0)
socat_plain=$(run_socat TCP-LISTEN TCP "" "")
ours_tls=$(run_ours 2)
# socat uses the key and certificate the server made.
pem=$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem
socat_tls=$(run_socat OPENSSL-LISTEN OPENSSL ",cert=$pem,verify=0" ",verify=0")

# The suites both listeners choose (a client of OpenSSL's defaults, as both ends above are).
"$tool" serve 2 0 > "$work/probe.out" 2> "$work/probe.err" &
pids+=("$!")
for _ in $(seq 200); do grep -q listening "$work/probe.out" 2>/dev/null && break; sleep 0.05; done
ours_cipher=$(cipher_of "127.0.0.1:$(awk '/listening/ { print $2 }' "$work/probe.out")")
port=$(free_port)
socat -u "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,cert=$pem,verify=0" GOPEN:/dev/null &
pids+=("$!")
wait_listen "$port"
socat_cipher=$(cipher_of "127.0.0.1:$port")

report plain "$ours_plain" "$socat_plain" 0.8
report tls "$ours_tls" "$socat_tls" 0.7
echo "TLS suite: ours $ours_cipher, socat $socat_cipher"
