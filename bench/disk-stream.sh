#!/usr/bin/env bash
# A volume streamed by the migration engine (zlv-migtool serve) to a C++ migration client
# (zlv-bench-rmdisink) on loopback, beside socat and dd doing the same work in the same run, every
# socat with 1 MiB buffers (-b 1048576) and every TLS end (ours and socat's) pinned to TLS 1.3 with
# TLS_AES_128_GCM_SHA256:
#  1. a raw volume (a loop device over a file on tmpfs, one partition without a file system) into an
#     image on tmpfs, at level 0 against `socat -u OPEN:/dev/loopNp1 TCP:` into `socat -u TCP-LISTEN:
#     OPEN:out`, and at level 2 against socat over OPENSSL (goals: >= 0.9 and >= 0.8 of socat); and
#     the same disk captured by the disk clone thread (zlv-migtool capture, TLS level 1, the client
#     pinning its certificate) into the sink as builder, against `dd bs=4M | socat -u STDIN OPENSSL:`
#     into `socat -u OPENSSL-LISTEN: OPEN:out` (goal >= 0.8);
#  2. the used blocks of an ext4 file system 60 % full on a loop device over a file on disk (direct
#     I/O, the backing file's and the device's own cached pages dropped before each run) against
#     dd of the same extents piped through `socat -u STDIN TCP:` to `socat -u TCP-LISTEN: OPEN:out`,
#     a second process writing to tmpfs as our sink does (goal >= 0.9); dd at its best on this
#     machine: buffered `dd bs=1M` (whose read-ahead overlaps reading with sending) and
#     `dd iflag=direct bs=4M` run twice each first, and the faster by its median runs the pairs.
# ROUNDS (default 4; an odd count is raised by one) pairs of each, the side that goes first
# alternating; the plain row runs at least 8 pairs and then two more at a time until its median
# moves by less than 3 % (at most 24): its pairs vary the most. Every output is compared with its
# source (the whole volume, or the used extents); prints MB/s, CPU seconds and peak resident size of
# both ends, every pair, the throughput ratio ours/peer as a median with its range and the medians
# of each order, with the load.
# Needs root (loop devices) and a build with the test tools, without
# sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target zlv-migtool zlv-bench-rmdisink
# Usage: bench/disk-stream.sh BUILD_DIR [SIZE_MIB] [ROUNDS]   (SIZE_MIB: each loop device, default 4096)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/disk-stream.sh BUILD_DIR [SIZE_MIB]}
size_mib=${2:-4096}
rounds=${3:-4}
. bench/lib.sh
tool=$(bench_tool "$build" agent/migration/tests/zlv-migtool zlv-migtool)
sink=$(bench_tool "$build" bench/zlv-bench-rmdisink zlv-bench-rmdisink)
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }

shm=$(mktemp -d /dev/shm/disk-stream.XXXXXX)
disk_dir=$(mktemp -d /var/tmp/disk-stream.XXXXXX)
pids=()
loops=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$shm" "$disk_dir"
}
trap cleanup EXIT
export ZOLVANE_CONFIG_DIR=$shm/config
mkdir -m 700 "$ZOLVANE_CONFIG_DIR"

# TLS 1.3 with AES-128-GCM for every OpenSSL user below (ours and socat alike).
OPENSSL_CONF=$(bench_pin_tls "$shm")
export OPENSSL_CONF

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_listen() { for _ in $(seq 200); do ss -ltnH "sport = :$1" | grep -q . && return 0; sleep 0.05; done; return 1; }
now() { date +%s.%N; }
# "cpu-seconds peak-rss-kib" that /usr/bin/time wrote
usage_of() { awk '{ print $1 + $2, $3 }' "$1"; }
# Reads start from the disk: only the backing file's and the device's cached pages are dropped
# (GNU dd's posix_fadvise DONTNEED, blockdev --flushbufs), never the whole page cache of a shared machine.
uncache() { bench_uncache "$1" "$part" "$loop"; }   # BACKING-FILE

# A loop device over FILE of size_mib with one partition from 1 MiB on; sets loop and part.
make_loop() {   # FILE [losetup options]
  truncate -s "${size_mib}M" "$1"
  loop=$(losetup -f --show -P "${@:2}" "$1")
  loops+=("$loop")
  sfdisk -q "$loop" <<<$'label: dos\n2048,,L'
  partx -u "$loop" 2>/dev/null || true
  part=${loop}p1
  for _ in $(seq 100); do [ -b "$part" ] && return 0; sleep 0.05; done
  echo "no $part" >&2; exit 1
}

# run_ours LEVEL OUT_DIR [SECTOR] -> "seconds bytes cpu rss-serve rss-sink"
run_ours() {
  local level=$1 out=$2 image
  image=$(python3 -c 'import uuid; print("{%s}" % uuid.uuid4())')
  mkdir -p "$out"
  # The previous run's "listening" line must not send the sink to a port nobody listens on.
  rm -f "$shm/serve.out"
  ZLV_KESTRUNE_DISKS=$loop /usr/bin/time -f "%U %S %M" -o "$shm/serve.time" \
    "$tool" --log "$shm" serve --listen 127.0.0.1:0 --level "$level" --volume 1:1 --image "$image" \
    > "$shm/serve.out" 2> "$shm/serve.err" &
  local serve=$!
  local port= start end
  for _ in $(seq 600); do
    port=$(awk '/^listening/ { print $2 }' "$shm/serve.out" 2>/dev/null)
    [ -n "$port" ] && break
    kill -0 "$serve" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { kill "$serve" 2>/dev/null; echo "serve does not listen: $(cat "$shm/serve.err")" >&2; exit 1; }
  start=$(now)
  /usr/bin/time -f "%U %S %M" -o "$shm/sink.time" "$sink" "$port" "$level" "$out" > "$shm/sink.out" 2> "$shm/sink.err" ||
    { kill "$serve" 2>/dev/null; echo "sink failed: $(cat "$shm/sink.err")" >&2; exit 1; }
  wait "$serve" || { echo "serve failed: $(cat "$shm/serve.err")" >&2; tail -n 20 "$shm/migtool.log" >&2; exit 1; }
  end=$(now)
  grep -qx 'deinit 0x8000000' "$shm/serve.out" || { echo "serve: $(cat "$shm/serve.out")" >&2; exit 1; }
  check_output "$out/$image.img" ours
  read -r sc sr <<< "$(usage_of "$shm/serve.time")"
  read -r kc kr <<< "$(usage_of "$shm/sink.time")"
  awk -v s="$start" -v e="$end" -v b="$(awk '{ print $2 }' "$shm/sink.out")" -v sc="$sc" -v kc="$kc" \
    -v sr="$sr" -v kr="$kr" 'BEGIN { printf "%.6f %.0f %.2f %.0f %.0f\n", e - s, b, sc + kc, sr, kr }'
}

# run_capture OUT_DIR -> "seconds bytes cpu rss-capture rss-sink": the clone thread sends partition 1
# of $loop to the sink, which identifies as the builder of the disk and pins the capture's certificate.
run_capture() {
  local out=$1 port disk pin start end
  mkdir -p "$out"
  port=$(free_port)
  disk=$(ZLV_KESTRUNE_DISKS=$loop "$tool" --log "$shm" disks 2>/dev/null | awk '$1 == "disk" && $2 == 1 { print $6 }')
  [ -n "$disk" ] || { echo "no disk uuid for $loop" >&2; exit 1; }
  ZLV_KESTRUNE_DISKS=$loop /usr/bin/time -f "%U %S %M" -o "$shm/capture.time" \
    "$tool" --log "$shm" capture --listen "127.0.0.1:$port" --allow 127.0.0.1 --select 1:1 \
    > "$shm/capture.out" 2> "$shm/capture.err" &
  local capture=$!
  pids+=("$capture")
  wait_listen "$port" || { kill "$capture" 2>/dev/null; echo "capture does not listen: $(cat "$shm/capture.err")" >&2; exit 1; }
  pin=$(openssl x509 -noout -fingerprint -sha256 -in "$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem" | cut -d= -f2)
  start=$(now)
  /usr/bin/time -f "%U %S %M" -o "$shm/sink.time" "$sink" --builder "$disk" "$pin" "$port" 1 "$out" \
    > "$shm/sink.out" 2> "$shm/sink.err" || { pkill -TERM -P "$capture"; echo "sink failed: $(cat "$shm/sink.err")" >&2; exit 1; }
  end=$(now)
  for _ in $(seq 200); do grep -qx "packet 48 $disk" "$shm/capture.out" && break; sleep 0.05; done
  # SIGTERM stops the capture; /usr/bin/time itself would die of it and leave the tool running.
  pkill -TERM -P "$capture"
  wait "$capture" || true
  grep -qx "packet 48 $disk" "$shm/capture.out" ||
    { echo "capture: $(cat "$shm/capture.out" "$shm/capture.err")" >&2; tail -n 20 "$shm/migtool.log" >&2; exit 1; }
  cmp -s <(dd if="$part" bs=4M status=none) \
    <(dd if="$out/$disk.img" bs=512 skip=2048 count="$(blockdev --getsz "$part")" status=none) ||
    { echo "the captured partition differs" >&2; exit 1; }
  read -r cc cr <<< "$(usage_of "$shm/capture.time")"
  read -r kc kr <<< "$(usage_of "$shm/sink.time")"
  awk -v s="$start" -v e="$end" -v b="$(awk '{ print $2 }' "$shm/sink.out")" -v cc="$cc" -v kc="$kc" \
    -v cr="$cr" -v kr="$kr" 'BEGIN { printf "%.6f %.0f %.2f %.0f %.0f\n", e - s, b, cc + kc, cr, kr }'
}

# run_socat LISTEN CONNECT LISTEN-OPTIONS CONNECT-OPTIONS -> "seconds bytes cpu rss-sender rss-receiver"
run_socat() {
  local port start end bytes
  port=$(free_port)
  /usr/bin/time -f "%U %S %M" -o "$shm/recv.time" \
    socat -b 1048576 -u "$1:$port,bind=127.0.0.1,reuseaddr$3" "OPEN:$shm/socat.out,creat,trunc" &
  local recv=$!
  wait_listen "$port" || { kill "$recv" 2>/dev/null; echo "socat's receiver did not listen" >&2; exit 1; }
  start=$(now)
  if [ "${extents:-}" ]; then
    # every used extent in order into one stream, read as dd_read[$dd] says: through the page
    # cache (its read-ahead overlaps reading with sending; the device's cached pages were dropped
    # before the run) or with direct I/O in larger pieces
    /usr/bin/time -f "%U %S %M" -o "$shm/send.time" sh -c '
      while read -r off len; do
        dd if="$1" $4 skip="$off" count="$len" status=none || exit 1
      done < "$3" | socat -b 1048576 -u STDIN "$2"' sh "$part" "$2:127.0.0.1:$port$4" "$extents" "${dd_read[$dd]}"
  elif [ "${dd_pipe:-}" ]; then
    /usr/bin/time -f "%U %S %M" -o "$shm/send.time" \
      sh -c 'dd if="$1" bs=4M status=none | socat -b 1048576 -u STDIN "$2"' sh "$part" "$2:127.0.0.1:$port$4"
  else
    /usr/bin/time -f "%U %S %M" -o "$shm/send.time" socat -b 1048576 -u "OPEN:$part" "$2:127.0.0.1:$port$4"
  fi || { kill "$recv" 2>/dev/null; echo "socat's sender failed" >&2; exit 1; }
  wait "$recv" || { echo "socat's receiver failed" >&2; exit 1; }
  end=$(now)
  bytes=$(stat -c %s "$shm/socat.out")
  check_output "$shm/socat.out" socat
  rm -f "$shm/socat.out"
  read -r sc sr <<< "$(usage_of "$shm/send.time")"
  read -r rc rr <<< "$(usage_of "$shm/recv.time")"
  awk -v s="$start" -v e="$end" -v b="$bytes" -v sc="$sc" -v rc="$rc" -v sr="$sr" -v rr="$rr" \
    'BEGIN { printf "%.6f %.0f %.2f %.0f %.0f\n", e - s, b, sc + rc, sr, rr }'
}

# Used extents of the ext file system on $part, "offset length" in bytes, runs joined.
used_extents() {
  dumpe2fs "$part" 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
block = int(re.search(r"^Block size:\s+(\d+)", text, re.M).group(1))
count = int(re.search(r"^Block count:\s+(\d+)", text, re.M).group(1))
free = []
for m in re.finditer(r"^\s+Free blocks: (.*)$", text, re.M):
    for item in filter(None, (i.strip() for i in m.group(1).split(","))):
        first, _, last = item.partition("-")
        free.append((int(first), int(last or first) + 1))
at = 0
for first, end in sorted(free) + [(count, count)]:
    if first > at:
        print(at * block, (first - at) * block)
    at = max(at, end)
'
}

# check_output FILE WHO: FILE holds what the run had to deliver: the whole volume, or with
# $extents the used extents (ours at their offsets in the disk's sparse image, where the volume
# starts where the partition does; the peer's one after another).
check_output() {
  local want got at=0
  [ "$2" = ours ] && at=$(( $(cat "/sys/class/block/${part#/dev/}/start") * 512 ))
  if [ -z "${extents:-}" ]; then
    cmp -s -n "$(blockdev --getsize64 "$part")" "$1" "$part" "$at" 0 || { echo "$2: the volume differs" >&2; exit 1; }
    return
  fi
  want=$(cat "$shm/extents.md5")
  if [ "$2" = ours ]; then
    got=$(while read -r off len; do
      dd if="$1" bs=4M iflag=skip_bytes,count_bytes skip="$((at + off))" count="$len" status=none
    done < "$extents" | md5sum)
  else
    got=$(md5sum < "$1")
  fi
  [ "$got" = "$want" ] || { echo "$2: the used extents differ" >&2; exit 1; }
}

# NAME PEER-NAME GOAL: every pair of the last bench_pairs with MB/s, CPU seconds and peak resident
# sizes, then the throughput ratio ours/peer (MB/s over MB/s: the two may move other byte counts).
report() {
  local i ratios=() os ob oc osr okr ps pb pc psr prr
  for i in "${!ours_results[@]}"; do
    read -r os ob oc osr okr <<< "${ours_results[$i]}"
    read -r ps pb pc psr prr <<< "${peer_results[$i]}"
    awk -v n="$1" -v i="$((i + 1))" -v os="$os" -v ob="$ob" -v oc="$oc" -v osr="$osr" -v okr="$okr" -v ps="$ps" \
      -v pb="$pb" -v pc="$pc" -v psr="$psr" -v prr="$prr" -v peer="$2" 'BEGIN {
      printf "%s pair %d: ours %.0f MB/s (%.0f MB, CPU %.2f s, RSS serve %d MiB, sink %d MiB), %s %.0f MB/s (%.0f MB, CPU %.2f s, RSS %d MiB, %d MiB)\n",
        n, i, ob / 1e6 / os, ob / 1e6, oc, osr / 1024, okr / 1024, peer, pb / 1e6 / ps, pb / 1e6, pc, psr / 1024, prr / 1024 }'
    ratios+=("$(awk -v os="$os" -v ob="$ob" -v ps="$ps" -v pb="$pb" 'BEGIN { print (ob / os) / (pb / ps) }')")
  done
  bench_ratios "$1 against $2, throughput" "$3" "${ratios[@]}"
  ours_results=() peer_results=()
}
ours_results=() peer_results=()
# One run of a side: its result noted, bench_s its seconds.
noted_ours() { local r; r=$("$@"); ours_results+=("$r"); bench_s=${r%% *}; }
noted_peer() { local r; r=$("$@"); peer_results+=("$r"); bench_s=${r%% *}; }

echo "1. raw volume of $size_mib MiB (loop over tmpfs) streamed over loopback into an image on tmpfs"
bench_input="raw volume of $size_mib MiB"
make_loop "$shm/raw.img"
head -c "$(blockdev --getsize64 "$part")" /dev/urandom > "$part"
sync "$part"
echo "   $rounds rounds [$(bench_load)]"
pem=$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem
ours_plain() { noted_ours run_ours 0 "$shm/images"; rm -rf "$shm/images"; }
peer_plain() { noted_peer run_socat TCP-LISTEN TCP "" ""; }
bench_pairs_until_stable "plain (ours, socat)" "$((rounds > 8 ? rounds : 8))" 24 ours_plain peer_plain
report plain socat ">=0.9"
ours_tls() { noted_ours run_ours 2 "$shm/images"; rm -rf "$shm/images"; }
peer_tls() { noted_peer run_socat OPENSSL-LISTEN OPENSSL ",cert=$pem,verify=0" ",verify=0"; }
bench_pairs "tls (ours, socat)" "$rounds" ours_tls peer_tls
report tls socat ">=0.8"
ours_capt() { noted_ours run_capture "$shm/images"; rm -rf "$shm/images"; }
peer_capt() { dd_pipe=1 noted_peer run_socat OPENSSL-LISTEN OPENSSL ",cert=$pem,verify=0" ",verify=0"; }
bench_pairs "capture (ours, dd | socat)" "$rounds" ours_capt peer_capt
report capture "dd | socat" ">=0.8"

# The suite each listener settles on with a client that offers OpenSSL's defaults.
cipher_of() { env -u OPENSSL_CONF openssl s_client -connect "$1" < /dev/null 2>/dev/null | awk '/Cipher is/ { print $NF; exit }'; }
ZLV_KESTRUNE_DISKS=$loop "$tool" --log "$shm" serve --listen 127.0.0.1:0 --level 2 --volume 1:1 \
  --image "{00000000-0000-4000-8000-000000000001}" > "$shm/probe.out" 2>/dev/null &
probe=$!
pids+=("$probe")
for _ in $(seq 400); do grep -q '^listening' "$shm/probe.out" 2>/dev/null && break; sleep 0.05; done
ours_cipher=$(cipher_of "127.0.0.1:$(awk '/^listening/ { print $2 }' "$shm/probe.out")")
kill "$probe" 2>/dev/null || true
port=$(free_port)
socat -u "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,cert=$pem,verify=0" OPEN:/dev/null &
pids+=("$!")
wait_listen "$port"
socat_cipher=$(cipher_of "127.0.0.1:$port")
echo "       TLS suite: ours $ours_cipher, socat $socat_cipher"
losetup -d "$loop"
rm -f "$shm/raw.img"

echo "2. ext4 60 % used (loop over a file on disk, direct I/O, uncached): used blocks"
make_loop "$disk_dir/ext4.img" --direct-io=on
mkdir "$shm/tree"
# Used blocks of a file system on $part: "used total" in bytes.
# Whole numbers past 2^31 (mawk prints them as 4.29497e+09 and its %d stops at 2^31 - 1): %.0f.
fs_blocks() { dumpe2fs -h "$part" 2>/dev/null | awk -F: '/^Block count/ { n = $2 } /^Free blocks/ { f = $2 } /^Block size/ { b = $2 } END { printf "%.0f %.0f\n", (n - f) * b, n * b }'; }
# Files of 256 MiB and one of the rest, so that with the file system's own metadata 60 % of it is
# used.
mkfs.ext4 -q -F -b 4096 "$part"
read -r meta total <<< "$(fs_blocks)"
left=$((total * 6 / 10 - meta))
i=0
while [ "$left" -gt 0 ]; do
  piece=$((left < 268435456 ? left : 268435456))
  head -c "$piece" /dev/urandom > "$shm/tree/f$i"
  left=$((left - piece)) i=$((i + 1))
done
mkfs.ext4 -q -F -b 4096 -d "$shm/tree" "$part"
rm -rf "$shm/tree"
used_percent=$(fs_blocks | awk '{ printf "%.0f", 100 * $1 / $2 }')
bench_input="ext4 on $size_mib MiB, $used_percent % used"
echo "   the file system is $used_percent % used"
extents=$shm/extents
used_extents > "$extents"
while read -r off len; do
  dd if="$part" bs=4M iflag=skip_bytes,count_bytes skip="$off" count="$len" status=none
done < "$extents" | md5sum > "$shm/extents.md5"
ours_ext() { uncache "$disk_dir/ext4.img"; noted_ours run_ours 0 "$shm/images"; rm -rf "$shm/images"; }
peer_ext() { uncache "$disk_dir/ext4.img"; noted_peer run_socat TCP-LISTEN TCP "" ""; }
# The peer's setting: each twice, in the order A B B A; the faster median runs the pairs.
declare -A dd_read=([buffered]="bs=1M iflag=skip_bytes,count_bytes" [direct]="bs=4M iflag=direct,skip_bytes,count_bytes")
declare -A dd_runs=()
for dd in buffered direct direct buffered; do
  uncache "$disk_dir/ext4.img"
  r=$(run_socat TCP-LISTEN TCP "" "")
  dd_runs[$dd]+=" ${r%% *}"
  echo "   dd $dd (${dd_read[$dd]}): $(awk -v s="${r%% *}" -v b="$(cut -d' ' -f2 <<<"$r")" 'BEGIN { printf "%.0f MB/s", b / 1e6 / s }')"
done
buffered=$(bench_median ${dd_runs[buffered]}) direct=$(bench_median ${dd_runs[direct]})
dd=buffered
awk -v b="$buffered" -v d="$direct" 'BEGIN { exit !(d < b) }' && dd=direct
echo "   the pairs run dd $dd (medians: buffered $buffered s, direct $direct s)"
echo "   $rounds rounds [$(bench_load)]"
bench_pairs "ext4 used blocks (ours, dd | socat)" "$rounds" ours_ext peer_ext
report ext4 "dd | socat" ">=0.9"
