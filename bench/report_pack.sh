#!/usr/bin/env bash
# Packing a problem report against GNU tar in the same run: one report folder with five 16 MiB
# logs and 100 small files, packed by `zlv-reporttool pack` (packReport: libtar over zlib) and by
# `tar -czf` (GNU tar piping into gzip), RUNS (default 5) pairs, the side that goes first
# alternating, every archive (tar's too) checked for the report's 106 files. Prints every pair, the
# median wall time of each, the time ratio ours/tar as a median with its range with the load, both
# archive sizes and their ratio. Goals: time ratio at most 1.15, sizes within 1 %.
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
. bench/lib.sh
tool=$(bench_tool "$build" problemreport/tests/zlv-reporttool zlv-reporttool)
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

# The files an archive holds (folders left out): the report's 106.
check() {
    local n
    n=$(tar -tzf "$1" | grep -vc '/$' || true)
    [ "$n" = 106 ] || { echo "$1 holds $n files, not the report's 106" >&2; exit 1; }
}
ours() {
    rm -rf "/tmp/vms/Problem Reports"; sync /tmp/vms
    bench_timed "$tool" pack "$report" --side 0 >/dev/null 2>&1
    ours_archive=$(ls "/tmp/vms/Problem Reports/"*.tar.gz)
    check "$ours_archive"
}
peer() {
    rm -f "$work/gnu.tar.gz"; sync "$work"
    bench_timed tar -czf "$work/gnu.tar.gz" -C "$work" Report
    check "$work/gnu.tar.gz"
}

echo "$runs pairs [$(bench_load)]"
bench_pairs "report (ours, tar -czf)" "$runs" ours peer
bench_input="a report of five 16 MiB logs and 100 small files"
bench_summary "packing against tar -czf" time "<=1.15"
ours_size=$(stat -c %s "$ours_archive")
gnu_size=$(stat -c %s "$work/gnu.tar.gz")
awk -v os="$ours_size" -v gs="$gnu_size" 'BEGIN {
    printf "archives: ours %d bytes, tar -czf %d bytes, ratio %.4f (goal: within 1 %%: %s)\n", os, gs, os / gs,
        (os / gs <= 1.01 && os / gs >= 0.99 ? "met" : "missed")
}'
