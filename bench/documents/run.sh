#!/usr/bin/env bash
# Loads and saves an appliance list of N items through the document classes, and parses and
# writes the same file canonically with xmllint; prints both medians and the ratio.
# Usage: bench/documents/run.sh BUILD_DIR [ITEMS] [ROUNDS]
set -euo pipefail
build=${1:?build directory}
items=${2:-5000}
rounds=${3:-9}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

ours=$("$build/bench/zlv_appliance_list_bench" "$dir" "$items" "$rounds")
peer=()
for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    xmllint --c14n "$dir/list.xml" > "$dir/peer.xml"
    peer+=($(( $(date +%s%N) - start )))
done
peer_ms=$(printf '%s\n' "${peer[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)] / 1e6}')
echo "items: $items  document classes: ${ours} ms  xmllint --c14n: ${peer_ms} ms  ratio: $(awk -v a="$ours" -v b="$peer_ms" 'BEGIN {printf "%.2f", a / b}')"
