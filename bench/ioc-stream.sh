#!/usr/bin/env bash
# IOChannel streaming against socat on loopback: SIZE_MIB (default 2048) in 1 MiB packages from an
# IOChannel server to its client, plain (level 0) and TLS (level 2), beside `socat -b 1048576 -u`
# over TCP and over OPENSSL with the same key; both TLS ends pinned to TLS 1.3 with
# TLS_AES_128_GCM_SHA256. ROUNDS (default 5) pairs of each, the side that goes first alternating;
# every run of ours must deliver every byte, both ends of every socat run must succeed (the sender
# having sent every byte, the receiver reading to the sender's orderly end), and one untimed socat
# run is counted to the byte; prints MB/s, CPU seconds of both ends, every pair, the throughput
# ratio ours/socat as a median with its range, with the load (goals: >= 0.9 plain, >= 0.8 TLS).
# Build without sanitizers first:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLV_BUILD_TESTS=OFF
#   cmake --build build-bench --target zlv-bench-iocstream
# Usage: bench/ioc-stream.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size_mib=${2:-2048}
rounds=${3:-5}
. bench/lib.sh
tool=$(bench_tool "$build" bench/zlv-bench-iocstream zlv-bench-iocstream)
bytes=$((size_mib * 1048576))
bench_input="$size_mib MiB in 1 MiB packages"

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export ZOLVANE_CONFIG_DIR=$work/config
OPENSSL_CONF=$(bench_pin_tls "$work")
export OPENSSL_CONF

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_listen() { for _ in $(seq 200); do ss -ltnH "sport = :$1" | grep -q . && return 0; sleep 0.05; done; return 1; }
# cpu seconds (user + system) that /usr/bin/time wrote
cpu_of() { awk '{ print $1 + $2 }' "$1"; }
# result START END TIME-FILE TIME-FILE -> "seconds cpu"
result() { awk -v s="$1" -v e="$2" -v a="$(cpu_of "$3")" -v b="$(cpu_of "$4")" 'BEGIN { print e - s, a + b }'; }

# run_ours LEVEL -> "seconds cpu"
# Each run's server writes a file of its own: the previous run's "listening" line must not send the
# client to a port nobody listens on any more. A server that no client reached is stopped.
run_ours() {
  local level=$1 out
  out=$(mktemp "$work/ours-server.XXXXXX")
  /usr/bin/time -f "%U %S" -o "$work/ours-server.time" "$tool" serve "$level" "$bytes" > "$out" 2> "$work/ours-server.err" &
  local server=$!
  local port=
  for _ in $(seq 600); do
    port=$(awk '/listening/ { print $2 }' "$out")
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { kill "$server" 2>/dev/null; echo "ours: the server did not listen: $(cat "$work/ours-server.err")" >&2; exit 1; }
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -f "%U %S" -o "$work/ours-client.time" "$tool" fetch "$port" "$level" "$bytes" > "$work/ours-client.out" 2> "$work/ours-client.err"; then
    kill "$server" 2>/dev/null
    echo "ours: the client failed: $(cat "$work/ours-client.out" "$work/ours-client.err")" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  wait "$server"
  rm -f "$out"
  grep -qx "received $bytes" "$work/ours-client.out" || { echo "ours: $(cat "$work/ours-client.out")" >&2; exit 1; }
  result "$start" "$end" "$work/ours-server.time" "$work/ours-client.time"
}

# run_socat LISTEN-ADDRESS CONNECT-ADDRESS LISTEN-OPTIONS CONNECT-OPTIONS [SINK] -> "seconds cpu"
# Both ends with 1 MiB buffers; a failing end (a short stream) fails the run.
run_socat() {
  local port
  port=$(free_port)
  /usr/bin/time -f "%U %S" -o "$work/socat-server.time" \
    socat -b 1048576 -u "GOPEN:/dev/zero,readbytes=$bytes" "$1:$port,bind=127.0.0.1,reuseaddr$3" &
  local server=$!
  pids+=("$server")
  wait_listen "$port" || { kill "$server" 2>/dev/null; echo "socat's sender did not listen" >&2; exit 1; }
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/socat-client.time" socat -b 1048576 -u "$2:127.0.0.1:$port$4" "${5:-GOPEN:/dev/null}" ||
    { kill "$server" 2>/dev/null; echo "socat's receiver failed" >&2; exit 1; }
  end=$(date +%s.%N)
  wait "$server" || { echo "socat's sender failed" >&2; exit 1; }
  result "$start" "$end" "$work/socat-server.time" "$work/socat-client.time"
}

# The pairs of the last bench_pairs with their throughput and CPU seconds.
details() {
  local i os oc ss sc
  for i in "${!ours_results[@]}"; do
    read -r os oc <<< "${ours_results[$i]}"
    read -r ss sc <<< "${peer_results[$i]}"
    awk -v n="$1" -v i="$((i + 1))" -v mb="$size_mib" -v os="$os" -v oc="$oc" -v ss="$ss" -v sc="$sc" 'BEGIN {
      printf "%s pair %d: ours %.0f MB/s (CPU %.2f s), socat %.0f MB/s (CPU %.2f s)\n", n, i, mb * 1.048576 / os, oc,
        mb * 1.048576 / ss, sc }'
  done
}
ours_results=() peer_results=()
# One run of ours at LEVEL, or of socat with the arguments of run_socat: bench_s and its result noted.
ours_at() { local r; r=$(run_ours "$1"); ours_results+=("$r"); bench_s=${r%% *}; }
socat_with() { local r; r=$(run_socat "$@"); peer_results+=("$r"); bench_s=${r%% *}; }

# cipher_of ADDRESS-PORT: the suite openssl's client gets from that listener
cipher_of() { openssl s_client -connect "$1" < /dev/null 2>/dev/null | awk '/Cipher is/ { print $NF; exit }'; }

echo "streaming $size_mib MiB in 1 MiB packages on loopback, $rounds rounds [$(bench_load)]"
# The server makes its key and certificate on its first TLS run; socat uses the same.
"$tool" serve 2 0 > "$work/probe.out" 2> "$work/probe.err" &
pids+=("$!")
for _ in $(seq 200); do grep -q listening "$work/probe.out" 2>/dev/null && break; sleep 0.05; done
probe_port=$(awk '/listening/ { print $2 }' "$work/probe.out")
pem=$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem
# socat's setup delivers every byte (counted once, untimed).
run_socat OPENSSL-LISTEN OPENSSL ",cert=$pem,verify=0" ",verify=0" "OPEN:$work/count,creat,trunc" > /dev/null
[ "$(stat -c %s "$work/count")" = "$bytes" ] || { echo "socat delivered $(stat -c %s "$work/count") bytes" >&2; exit 1; }
rm -f "$work/count"
ours_plain() { ours_at 0; }
socat_plain() { socat_with TCP-LISTEN TCP "" ""; }
bench_pairs "plain (ours, socat)" "$rounds" ours_plain socat_plain
details plain
bench_summary "plain against socat" throughput ">=0.9"
ours_results=() peer_results=()
ours_tls() { ours_at 2; }
socat_tls() { socat_with OPENSSL-LISTEN OPENSSL ",cert=$pem,verify=0" ",verify=0"; }
bench_pairs "tls (ours, socat)" "$rounds" ours_tls socat_tls
details tls
bench_summary "tls against socat" throughput ">=0.8"

# The suites both listeners choose with a client of the same pinned configuration.
ours_cipher=$(cipher_of "127.0.0.1:$probe_port")
port=$(free_port)
socat -u "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,cert=$pem,verify=0" GOPEN:/dev/null &
pids+=("$!")
wait_listen "$port"
socat_cipher=$(cipher_of "127.0.0.1:$port")

echo "TLS suite: ours $ours_cipher, socat $socat_cipher"
