#!/usr/bin/env bash
# Logger throughput from 1 and 8 threads against a plain loop of write(2) calls of equal lines,
# each the median of several runs timed by /usr/bin/time; then the cost of a suppressed message.
set -euo pipefail
cd "$(dirname "$0")/.."
LINES=${LINES:-400000}
RUNS=${RUNS:-5}
JOBS=${JOBS:-3} bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DZLV_SANITIZE=OFF -DZLV_BUILD_TESTS=OFF
bin=build-bench/bench/logger_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median_seconds() {  # mode threads
  local times=()
  for _ in $(seq "$RUNS"); do
    rm -f "$work"/*.log
    times+=("$(/usr/bin/time -f %e "$bin" "$1" "$2" "$LINES" "$work" 2>&1 >/dev/null | tail -n1)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

printf '%-8s %12s %12s %14s %14s %8s\n' threads logger_s write_s logger_lines/s write_lines/s ratio
for threads in 1 8; do
  logger=$(median_seconds logger "$threads")
  plain=$(median_seconds write "$threads")
  awk -v t="$threads" -v l="$logger" -v w="$plain" -v n="$LINES" 'BEGIN {
    printf "%-8s %12.2f %12.2f %14.0f %14.0f %8.2f\n", t, l, w, n / l, n / w, l / w }'
done
"$bin" logger 1 1000 "$work" 2>&1 | grep allocations
"$bin" suppressed 100000000
