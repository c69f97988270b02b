#!/usr/bin/env bash
# An appliance list of ITEMS items loaded and saved through the document classes against
# `xmllint --c14n` parsing and writing the same file, both timed as whole processes; ROUNDS (default
# 9) pairs, the side that goes first alternating, both written documents checked for every item;
# prints every pair and the time ratio ours/xmllint as a median with its range, with the load (no goal).
# usage: bench/documents/run.sh BUILD_DIR [ITEMS] [ROUNDS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
build=${1:?build directory}
items=${2:-5000}
rounds=${3:-9}
prog=$(bench_tool "$build" bench/zlv_appliance_list_bench zlv_appliance_list_bench)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$prog" make "$dir" "$items"

# FILE holds every item of the list.
check() {
  local n
  n=$(grep -o '<ZolvaneAppliance[ >]' "$1" | wc -l)
  [ "$n" = "$items" ] || { echo "$1 holds $n of $items items" >&2; exit 1; }
  rm -f "$1"
}
ours() { bench_timed "$prog" load "$dir" "$items"; check "$dir/out.xml"; }
peer() { bench_timed xmllint --c14n "$dir/list.xml" >"$dir/peer.xml"; check "$dir/peer.xml"; }

echo "$items items, $rounds pairs [$(bench_load)]"
bench_pairs "appliance list (document classes, xmllint --c14n)" "$rounds" ours peer
bench_input="an appliance list of $items items"
bench_summary "appliance list, document classes against xmllint --c14n" time -
