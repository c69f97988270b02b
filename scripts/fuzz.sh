#!/usr/bin/env bash
# Builds every libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/ and runs them side by side for SECONDS each (default 600), with the memory limits
# that make an over-allocation a finding. Each starts from its corpus of earlier runs, its saved
# regressions and seeds that real tools make here. Inputs that stop a fuzzer land in
# build-fuzz/findings/<target>/; the run counts are printed at the end, and the status is 1 when
# any target found something.
# usage: scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true

bash scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZLV_FUZZ=ON -DZLV_SANITIZE=ON -DZLV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target zlv_fuzzers -j "${JOBS:-$(nproc)}"

out=$PWD/build-fuzz
rm -rf "$out/seeds" "$out/logs"
mkdir -p "$out/seeds" "$out/corpus" "$out/findings" "$out/logs"
find . -path './build*' -prune -o -path '*/fuzz/make_seeds.sh' -print | while read -r maker; do
    bash "$maker" "$out/seeds"
done

# The fuzzers need no privileges: run by root, they run as nobody, so that a reader that wrote
# outside its folder could not reach the system.
runas=()
if [ "$(id -u)" = 0 ]; then
    runas=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod -R a+rX "$out/seeds"
fi

selected=("$@")
pids=()
names=()
while read -r name regressions max_len; do
    [ -n "$name" ] || continue
    if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " =~ " $name " ]]; then
        continue
    fi
    binary=$(find "$out" -type f -name "$name" -perm -u+x | head -n 1)
    mkdir -p "$out/corpus/$name" "$out/findings/$name" "$out/seeds/$name"
    [ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$out/corpus/$name" "$out/findings/$name" "$out/logs"
    (
        cd "$out/findings/$name"
        exec "${runas[@]}" "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
            -max_len="$max_len" -timeout=60 -print_final_stats=1 -artifact_prefix="$out/findings/$name/" \
            "$out/corpus/$name" "$regressions" "$out/seeds/$name"
    ) >"$out/logs/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done <"$out/fuzzers.txt"

status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || true
    name=${names[$i]}
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$name.log" | tail -n 1)
    found=$(find "$out/findings/$name" -type f | wc -l)
    echo "$name: ${runs:-?} runs, $found findings (log: build-fuzz/logs/$name.log)"
    [ "$found" = 0 ] || status=1
done
exit $status
