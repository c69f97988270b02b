#!/usr/bin/env bash
# The light core against gcore on one process, in the same run: lcore_crashme with 8 waiting
# threads and 4 GiB of written memory parks; gcore saves it whole (timed until its core is written
# back to the disk, not while the kernel still flushes it); then it crashes and writes its light
# core. The two are not the same result (the light core keeps the threads and the stacks, gcore the
# whole memory): gcore is the reference for what a full core costs, and the goals are absolute.
# Prints the light core's time from the crash to the start of the report tool and gcore's time,
# both sizes, the ratios light / gcore and the load. Goals: under 1 s, at most 8 MB, and gdb finds
# the crashing frame in it.
# usage: bench/lightcore.sh [BUILD_DIR] [SCRATCH_DIR]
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
crashme=$build/problemreport/crash/tests/lcore_crashme
[ -x "$crashme" ] || { echo "missing $crashme: build first" >&2; exit 1; }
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

echo "starting lcore_crashme: 8 threads, 4096 MiB written ..."
coproc CRASH { exec "$crashme" --threads 8 --map-mib 4096 --report-tool /tmp/report-tool.sh --park segv 2>/tmp/crash.err; }
crash_pid=$CRASH_PID
read -r word pid <&"${CRASH[0]}"
[ "$word" = ready ] || { echo "lcore_crashme did not come up" >&2; cat /tmp/crash.err >&2; exit 1; }

start=$(date +%s%N)
gcore -o "$work/full" "$pid" >"$work/gcore.log" 2>&1 || { cat "$work/gcore.log" >&2; exit 1; }
full=$work/full.$pid
sync "$full"
gcore_ns=$(( $(date +%s%N) - start ))

kill -USR1 "$pid"
read -r word crash_at <&"${CRASH[0]}"
status=0
wait "$crash_pid" || status=$?
[ "$status" = 1 ] || { echo "lcore_crashme ended with $status, not 1" >&2; cat /tmp/crash.err >&2; exit 1; }
zlv_wait_for_file /tmp/tool.started 30 || { echo "the report tool did not start" >&2; exit 1; }
light_ns=$(( $(cat /tmp/tool.started) - crash_at ))
light=$(ls /tmp/zolvane_crash_dumps/lcore_crashme.*."$pid".lin.lcore)

frame=$(gdb -batch -nx -iex 'set auto-load off' -ex bt "$crashme" "$light" 2>/dev/null | grep -m1 '^#' || true)
light_size=$(stat -c %s "$light")
full_size=$(stat -c %s "$full")

awk -v lt="$light_ns" -v gt="$gcore_ns" -v ls="$light_size" -v gs="$full_size" 'BEGIN {
    printf "light core  %8.3f s  %12.0f bytes (crash to report tool)\n", lt / 1e9, ls
    printf "gcore       %8.3f s  %12.0f bytes (whole memory, written back)\n", gt / 1e9, gs
    printf "ratio light/gcore: time %.4f, size %.6f\n", lt / gt, ls / gs
    printf "goals: time < 1 s %s, size <= 8 MB %s\n", (lt < 1e9 ? "met" : "MISSED"), (ls <= 8e6 ? "met" : "MISSED")
}'
echo "gdb on the light core: $frame [$(bench_load)]"
case $frame in
*crash_here*) ;;
*) echo "gdb did not find the crashing frame" >&2; exit 1 ;;
esac
