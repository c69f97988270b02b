#!/usr/bin/env bash
# The light core against gcore on one process, in the same run: lcore_crashme with 8 waiting
# threads and 4 GiB of written memory parks; gcore saves it whole (timed until its core is written
# back to the disk, not while the kernel still flushes it); then it crashes and writes its light
# core. The two are not the same result (the light core keeps the threads and the stacks, gcore the
# whole memory): gcore is the reference for what a full core costs, and the goals are absolute.
# ROUNDS (default 3) pairs, the side that goes first alternating, each core of a fresh process (the
# one gcore saved is killed afterwards); gdb must read both cores with every thread (the crashing
# frame in the light core). Prints every pair and as medians the light core's time from the crash
# to the start of the report tool and gcore's time, both sizes, the ratios light / gcore (median
# and range) and the load. Goals: under 1 s, at most 8 MB, and gdb finds the crashing frame in it.
# usage: bench/lightcore.sh [BUILD_DIR] [SCRATCH_DIR] [ROUNDS]
#   BUILD_DIR: a build with tests and without sanitizers
#              (scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo); default build-bench
#   SCRATCH_DIR: where gcore writes its core (about 4.2 GiB); default /var/tmp
# Runs as root in a private mount namespace with a tmpfs on /tmp, where the dump folder lies.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
. testsupport/sandbox.sh
zlv_require_root
build=$(realpath "${1:-build-bench}")
scratch=$(realpath "${2:-/var/tmp}")
rounds=${3:-3}
crashme=$(bench_tool "$build" problemreport/crash/tests/lcore_crashme lcore_crashme)
zlv_enter_sandbox -- "$@"

zlv_tmpfs /tmp mode=1777
work=$(mktemp -d "$scratch/lightcore-bench.XXXXXX")
zlv_on_exit rm -rf "$work"
ulimit -c 0

# The report tool notes when it starts.
cat > /tmp/report-tool.sh <<'EOF'
#!/bin/sh
date +%s%N > /tmp/tool.part && mv /tmp/tool.part /tmp/tool.started
EOF
chmod 755 /tmp/report-tool.sh

threads=8
# The number of threads gdb finds in a core of lcore_crashme.
core_threads() { gdb -batch -nx -iex 'set auto-load off' -ex 'info threads' "$crashme" "$1" 2>/dev/null | grep -cE '^[* ] +[0-9]+ +'; }

# A fresh lcore_crashme, parked with its threads and memory: sets pid (and its coprocess).
start_process() {
    rm -rf /tmp/zolvane_crash_dumps /tmp/tool.started
    coproc CRASH { exec "$crashme" --threads $threads --map-mib 4096 --report-tool /tmp/report-tool.sh --park segv 2>/tmp/crash.err; }
    crash_pid=$CRASH_PID
    read -r word pid <&"${CRASH[0]}"
    [ "$word" = ready ] || { echo "lcore_crashme did not come up" >&2; cat /tmp/crash.err >&2; exit 1; }
}
# Both cores hold the main thread and every worker.
check_threads() {
    local n
    n=$(core_threads "$1")
    [ "$n" -eq $((threads + 1)) ] || { echo "gdb finds $n threads in $1, not $((threads + 1))" >&2; exit 1; }
}
light_sizes=() gcore_sizes=()
# The light core: from the crash to the start of the report tool.
light() {
    start_process
    kill -USR1 "$pid"
    read -r word crash_at <&"${CRASH[0]}"
    status=0
    wait "$crash_pid" || status=$?
    [ "$status" = 1 ] || { echo "lcore_crashme ended with $status, not 1" >&2; cat /tmp/crash.err >&2; exit 1; }
    zlv_wait_for_file /tmp/tool.started 30 || { echo "the report tool did not start" >&2; exit 1; }
    bench_s=$(awk -v a="$crash_at" -v b="$(cat /tmp/tool.started)" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
    light=$(ls /tmp/zolvane_crash_dumps/lcore_crashme.*."$pid".lin.lcore)
    frame=$(gdb -batch -nx -iex 'set auto-load off' -ex bt "$crashme" "$light" 2>/dev/null | grep -m1 '^#' || true)
    case $frame in
    *crash_here*) ;;
    *) echo "gdb did not find the crashing frame in the light core" >&2; exit 1 ;;
    esac
    check_threads "$light"
    light_sizes+=("$(stat -c %s "$light")")
}
# gcore until its core is on the disk: the kernel's write-back is part of what a full core costs.
full_core() {
    start_process
    rm -f "$work"/full.*
    bench_timed gcore -o "$work/full" "$pid" >"$work/gcore.log" 2>&1 || { cat "$work/gcore.log" >&2; exit 1; }
    local gcore_s=$bench_s
    bench_timed sync "$work/full.$pid"
    bench_s=$(awk -v a="$gcore_s" -v b="$bench_s" 'BEGIN { printf "%.6f", a + b }')
    kill -KILL "$pid"
    wait "$crash_pid" || true
    check_threads "$work/full.$pid"
    gcore_sizes+=("$(stat -c %s "$work/full.$pid")")
    rm -f "$work/full.$pid"
}
echo "$rounds pairs [$(bench_load)]"
bench_pairs "core of a process with 4 GiB written (light core, gcore)" "$rounds" light full_core
size_ratios=()
for i in "${!light_sizes[@]}"; do
    size_ratios+=("$(awk -v l="${light_sizes[$i]}" -v g="${gcore_sizes[$i]}" 'BEGIN { print l / g }')")
done
light_times=() gcore_times=()
for i in "${!bench_ours[@]}"; do
    light_times+=("$(awk -v s="${bench_ours[$i]}" 'BEGIN { printf "%.0f", s * 1e9 }')")
    gcore_times+=("$(awk -v s="${bench_peer[$i]}" 'BEGIN { printf "%.0f", s * 1e9 }')")
done
time_ratios=($(bench_pair_ratios time))

lt=$(bench_median "${light_times[@]}") gt=$(bench_median "${gcore_times[@]}")
ls=$(bench_median "${light_sizes[@]}") gs=$(bench_median "${gcore_sizes[@]}")
worst_time=$(printf '%s\n' "${light_times[@]}" | sort -n | tail -1)
worst_size=$(printf '%s\n' "${light_sizes[@]}" | sort -n | tail -1)
awk -v lt="$lt" -v gt="$gt" -v ls="$ls" -v gs="$gs" -v wt="$worst_time" -v ws="$worst_size" 'BEGIN {
    printf "light core  %8.3f s  %12.0f bytes (crash to report tool; medians)\n", lt / 1e9, ls
    printf "gcore       %8.3f s  %12.0f bytes (whole memory, written back; medians)\n", gt / 1e9, gs
    printf "goals in every pair: time < 1 s %s, size <= 8 MB %s\n", (wt < 1e9 ? "met" : "missed"), (ws <= 8e6 ? "met" : "missed")
}'
# The ratios have no goal of their own: the two cores are different results.
bench_input="a crash with 8 waiting threads and 4 GiB of written memory"
bench_ratios "time light/gcore" - "${time_ratios[@]}"
printf '%s\n' "${size_ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    printf "size light/gcore: median %.6f, range %.6f-%.6f over %d pairs\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR], NR }'
echo "gdb on the light core: $frame [$(bench_load)]"
