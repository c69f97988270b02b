#!/usr/bin/env bash
# Packing a problem report against GNU tar in the same run: one report folder with five 16 MiB
# logs and 100 small files, packed by `zlv-reporttool pack` (packReport: libtar over zlib) and by
# `tar -czf` (GNU tar piping into gzip), in alternating runs. Prints the median wall time of each,
# the ratio ours / tar, both archive sizes and their ratio. Goals: time ratio at most 1.15, sizes
# within 1 %.
# usage: bench/report_pack.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR holds problemreport/tests/zlv-reporttool, built without sanitizers:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench zlv-reporttool
# Runs as root in a private mount namespace with a tmpfs on /tmp, where the reports folder lies.
set -euo pipefail
cd "$(dirname "$0")/.."
. testsupport/sandbox.sh
zlv_require_root
build=$(realpath "${1:-build-bench}")
runs=${2:-5}
tool=$build/problemreport/tests/zlv-reporttool
[ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
zlv_enter_sandbox -- "$@"
zlv_tmpfs /tmp mode=1777,size=2g

work=/tmp/bench
report=$work/Report
mkdir -p "$report" /tmp/vms
export ZOLVANE_CONFIG_DIR=/tmp/vms # side 0 keeps its archive, under /tmp/vms/Problem Reports

echo "preparing the report folder ..."
# Log-like text: time stamps, hosts, numbers that vary, words that repeat.
for i in 1 2 3 4 5; do
    awk -v seed="$i" 'BEGIN {
        srand(seed); split("kernel sshd cron systemd dhclient NetworkManager", who, " ")
        split("started stopped link up link down accepted session opened timeout reached", what, " ")
        for (n = 0; n < 260000; n++)
            printf "Dec %2d %02d:%02d:%02d host%d %s[%d]: %s %s id=%08x\n", 1 + n % 28, n % 24, n % 60, (n * 7) % 60,
                int(rand() * 4), who[1 + int(rand() * 6)], int(rand() * 32768), what[1 + int(rand() * 8)],
                what[1 + int(rand() * 8)], int(rand() * 2147483647)
    }' >"$report/messages$i.log"
    truncate -s 16M "$report/messages$i.log"
done
{
    echo '<ProblemReport>'
    for i in 1 2 3 4 5; do echo "<SystemLog><Name>messages$i.log</Name></SystemLog>"; done
    for i in $(seq 1 100); do
        printf 'setting%d = value %d\npath /usr/lib/zolvane/lib%d.so\n' "$i" "$((i * 37))" "$i" >"$report/small$i.txt"
        echo "<SystemLog><Name>small$i.txt</Name></SystemLog>"
    done
    echo '</ProblemReport>'
} >"$report/Report.xml"

# Wall time of one command in seconds.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{print $2 - $1}'
}
median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

ours_times=()
tar_times=()
for _ in $(seq 1 "$runs"); do
    rm -rf "/tmp/vms/Problem Reports" "$work/gnu.tar.gz"; sync
    ours_times+=("$(timed "$tool" pack "$report" --side 0)")
    tar_times+=("$(timed tar -czf "$work/gnu.tar.gz" -C "$work" Report)")
done
ours_archive=$(ls "/tmp/vms/Problem Reports/"*.tar.gz)
ours=$(printf '%s\n' "${ours_times[@]}" | median)
gnu=$(printf '%s\n' "${tar_times[@]}" | median)
ours_size=$(stat -c %s "$ours_archive")
gnu_size=$(stat -c %s "$work/gnu.tar.gz")
[ "$(tar -tzf "$ours_archive" | wc -l)" = 106 ] || { echo "our archive does not hold the 106 files" >&2; exit 1; }

awk -v o="$ours" -v g="$gnu" -v os="$ours_size" -v gs="$gnu_size" -v n="$runs" 'BEGIN {
    printf "packReport   %7.3f s  %10d bytes (median of %d)\n", o, os, n
    printf "tar -czf     %7.3f s  %10d bytes\n", g, gs
    printf "ratio ours/tar: time %.3f, size %.4f\n", o / g, os / gs
    printf "goals: time <= 1.15 %s, size within 1 %% %s\n", (o / g <= 1.15 ? "met" : "MISSED"),
        (os / gs <= 1.01 && os / gs >= 0.99 ? "met" : "MISSED")
}'
