#!/usr/bin/env bash
# Trace-logger lines from 1 and 8 threads against a plain loop of write(2) calls of lines as long,
# into files of the same folder: ROUNDS (default 5) pairs for each thread count, the side that goes
# first alternating, every run's file checked for its LINES lines; prints every pair, the time ratio
# logger / write(2) as a median with its range, with the load (no goal: the logger formats a time
# stamp and its fields, write(2) writes a ready line). Then the allocations while logging and the
# cost of a suppressed message (goal: no allocation).
# usage: bench/logger.sh [BUILD_DIR] [LINES] [ROUNDS]   (BUILD_DIR default build-bench; its logger_bench
# is built there, Release, when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build-bench}
lines=${2:-400000}
rounds=${3:-5}
bin=$(bench_tool "$build" bench/logger_bench logger_bench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of MODE with THREADS into an emptied folder; its file must hold every line.
run() {   # MODE THREADS FILE
  local want=$((lines / $2 * $2)) got   # each thread writes its share
  rm -f "$work"/*.log
  bench_timed "$bin" "$1" "$2" "$lines" "$work" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  got=$(grep -c 'Download of update' "$work/$3" || true)
  [ "$got" = "$want" ] || { echo "$1 with $2 threads: $got of $want lines in $3" >&2; exit 1; }
}

echo "$lines lines, $rounds pairs per thread count [$(bench_load)]"
for threads in 1 8; do
  ours() { run logger "$threads" bench.log; }
  peer() { run write "$threads" plain.log; }
  bench_pairs "$threads threads (logger, write)" "$rounds" ours peer
  awk -v t="$threads" -v l="$(bench_median "${bench_ours[@]}")" -v w="$(bench_median "${bench_peer[@]}")" -v n="$lines" 'BEGIN {
    printf "%d threads: logger %.2f s (%.0f lines/s), write(2) %.2f s (%.0f lines/s), medians\n", t, l, n / l, w, n / w }'
  bench_input="$lines lines from $threads threads"
  bench_summary "$threads threads, logger against write(2)" time -
done
"$bin" logger 1 1000 "$work" 2>&1 | grep allocations
"$bin" suppressed 100000000
