#!/usr/bin/env bash
# Load and save of a generated 40 MB update list by the document model, side by side with
# xmllint reading it (--noout) and re-writing it (--format), both timed as whole processes, PAIRS
# (default 5) pairs of each, the side that goes first alternating; every run is checked (the loads
# end well; the model's and xmllint's written lists hold the input's elements in order, each with
# its attributes, its text and its children, the attributes the model adds of its own and the white
# space between elements aside, so that a save that loses or changes anything fails). Prints every pair,
# the medians of wall time and peak memory, the time ratio ours/xmllint as a median with its range
# with the load, and the peak memory of load + save over the input size (goals: time <= 1.5,
# memory <= 4 x input).
# usage: bench/update_list.sh BUILD_DIR [SIZE_MB] [PAIRS]   (BUILD_DIR: without sanitizers)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:?build directory}
size_mb=${2:-40}
runs=${3:-5}
prog=$(bench_tool "$build" bench/UpdateListBench UpdateListBench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/list.xml" "$size_mb" <<'PY'
import sys
path, target = sys.argv[1], int(sys.argv[2]) * 1024 * 1024
update = ('<Update id="{n}" dyn_lists="UpdateName UpdateDescription"><Uuid>{{{n:08x}-0000-4000-8000-000000000000}}</Uuid>'
          '<UpdateType>0</UpdateType><UpdateName>en_US#Update {n}</UpdateName><UpdateName>de_DE#Aktualisierung {n}</UpdateName>'
          '<UpdateDescription>en_US#Fixes and improvements for build {n}</UpdateDescription>'
          '<FilePath>http://127.0.0.1/updates/{n}.tar.gz</FilePath><FileSize>{n}</FileSize>'
          '<CheckSum>0123456789abcdef0123456789abcdef</CheckSum><Status>0</Status><DateTime>2014-09-04 10:39:05</DateTime>'
          '<Chargeable>0</Chargeable><LocaleName>en_US</LocaleName><DistributorName>zolvane</DistributorName><OsType>lin</OsType>'
          '<Ancestry dyn_lists="Ancestor"><Ancestor>fennick.10.0.2-27712.en_US.zolvane.lin</Ancestor></Ancestry>'
          '<HotfixSN>{h}</HotfixSN></Update>\n')
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ZolvaneUpdates>\n')
    written, n, p = 0, 0, 0
    while written < target:
        f.write(f'<Product id="{p}"><ProductName>Zolvane Product {p}</ProductName><UpdateEnabled>1</UpdateEnabled>\n')
        for v in range(10):
            f.write(f'<Version id="{v}"><Major>10</Major><Minor>{v}</Minor><SubMinor>0</SubMinor><SubSubMinor>0</SubSubMinor>'
                    f'<StringRepresentation>10.{v}</StringRepresentation>\n')
            for _ in range(100):
                s = update.format(n=n, h=n % 3)
                f.write(s)
                written += len(s)
                n += 1
            f.write('</Version>\n')
        f.write('</Product>\n')
        p += 1
    f.write('</ZolvaneUpdates>\n')
PY

# Updates of a list, whatever the order of their attributes.
updates=$(grep -o '<Update [^>]*id="[0-9]*"' "$work/list.xml" | wc -l)

# same.py INPUT SAVED: the saved list holds the input's elements in order, element by element.
cat >"$work/same.py" <<'PY'
import sys
import xml.etree.ElementTree as ET
from itertools import zip_longest

# What the model writes of its own: the lists' counts and the schema's version.
OWN = {"dyn_lists", "schemaVersion"}


def compare(given, saved):
    count = 0
    pairs = zip_longest(ET.iterparse(given, events=("start", "end")), ET.iterparse(saved, events=("start", "end")))
    for a, b in pairs:
        if a is None or b is None:
            return f"the saved list ends {'early' if b is None else 'late'} after {count} elements"
        (ea, xa), (eb, xb) = a, b
        if ea != eb or xa.tag != xb.tag:
            return f"element {count}: <{xa.tag}> {ea} in the input, <{xb.tag}> {eb} in the saved list"
        if ea == "start":
            count += 1
            attrs_a = {k: v for k, v in xa.attrib.items() if k not in OWN}
            attrs_b = {k: v for k, v in xb.attrib.items() if k not in OWN}
            if attrs_a != attrs_b:
                return f"element {count} <{xa.tag}>: attributes {attrs_a} saved as {attrs_b}"
            continue
        if len(xa) != len(xb):
            return f"<{xa.tag}> before element {count}: {len(xa)} children saved as {len(xb)}"
        ta, tb = xa.text or "", xb.text or ""
        if len(xa) > 0:
            ta, tb = ta.strip(), tb.strip()
        if ta != tb:
            return f"<{xa.tag}> before element {count}: text {ta[:60]!r} saved as {tb[:60]!r}"
        # What was compared goes: the lists stay as small as the path to the element read.
        xa.clear()
        xb.clear()
    return None


problem = compare(sys.argv[1], sys.argv[2])
if problem:
    sys.exit(problem)
PY

# One run of COMMAND under /usr/bin/time: sets bench_s and bench_kib (peak resident size).
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r bench_s bench_kib <"$work/time"
}
# FILE holds the input's list element by element.
check() {
    python3 "$work/same.py" "$work/list.xml" "$1" || { echo "$1 is no copy of the input list" >&2; exit 1; }
    rm -f "$1"
}
ours_kib=() peer_kib=()
load() { measure "$prog" "$work/list.xml"; grep -q '^products [1-9]' "$work/err" || { echo "load: $(cat "$work/err")" >&2; exit 1; }; ours_kib+=("$bench_kib"); }
noout() { measure xmllint --noout "$work/list.xml"; peer_kib+=("$bench_kib"); }
save() { measure "$prog" "$work/list.xml" "$work/saved.xml"; check "$work/saved.xml"; ours_kib+=("$bench_kib"); }
format() { measure sh -c 'xmllint --format "$1" >"$2"' sh "$work/list.xml" "$work/formatted.xml"; check "$work/formatted.xml"; peer_kib+=("$bench_kib"); }
report() {   # NAME PEER GOAL
    echo "peak memory: ours $(bench_median "${ours_kib[@]}") KiB, $2 $(bench_median "${peer_kib[@]}") KiB (medians)"
    bench_input="a $size_mb MB generated update list"
    bench_summary "$1 against $2" time "$3"
}

echo "input: $(stat -c %s "$work/list.xml") bytes, $updates updates, $runs pairs each [$(bench_load)]"
bench_pairs "model load (ours, xmllint --noout)" "$runs" load noout
report "model load" "xmllint --noout" -
ours_kib=() peer_kib=()
bench_pairs "model load + save (ours, xmllint --format)" "$runs" save format
report "model load + save" "xmllint --format" "<=1.5"
awk -v k="$(bench_median "${ours_kib[@]}")" -v b="$(stat -c %s "$work/list.xml")" \
    'BEGIN { printf "peak memory of load + save / input size: %.2f (goal <= 4: %s)\n", k * 1024 / b, (k * 1024 / b <= 4 ? "met" : "missed") }'
