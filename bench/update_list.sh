#!/usr/bin/env bash
# Load and save of a generated 40 MB update list by the document model, side by side with
# xmllint reading it (--noout) and re-writing it (--format), in alternating pairs. Prints the
# medians of wall time and peak memory, and the ratios. Usage: bench/update_list.sh BUILD_DIR [SIZE_MB] [PAIRS]
set -euo pipefail
build=${1:?build directory}
size_mb=${2:-40}
runs=${3:-5}
prog=$build/bench/UpdateListBench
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

# One run: "seconds peak_kib".
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    cat "$work/time"
}

# Alternating pairs, ours then the peer's; prints the medians and the median of the pair ratios.
pairs() {
    local name=$1 peer=$2 ours_cmd=$3 peer_cmd=$4
    : >"$work/pairs"
    for _ in $(seq "$runs"); do
        read -r t m < <(eval "measure $ours_cmd")
        read -r pt pm < <(eval "measure $peer_cmd")
        echo "$t $m $pt $pm" >>"$work/pairs"
    done
    python3 - "$name" "$peer" "$work/pairs" <<'PY'
import statistics, sys
name, peer, path = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [list(map(float, line.split())) for line in open(path)]
med = lambda i: statistics.median(r[i] for r in rows)
print(f"{name:28} {med(0):8.2f} s {med(1):10.0f} KiB   (median of {len(rows)})")
print(f"{peer:28} {med(2):8.2f} s {med(3):10.0f} KiB")
ratios = [r[0] / max(r[2], 0.01) for r in rows]
print(f"ratio {name} / {peer}: time {statistics.median(ratios):.2f} (pairs {' '.join(f'{x:.2f}' for x in ratios)}), "
      f"peak memory {med(1) / med(3):.2f}")
PY
}

printf 'input: %s bytes, load average %s\n' "$(stat -c %s "$work/list.xml")" "$(cut -d' ' -f1-3 /proc/loadavg)"
pairs "model load" "xmllint --noout" '"$prog" "$work/list.xml"' 'xmllint --noout "$work/list.xml"'
pairs "model load + save" "xmllint --format" '"$prog" "$work/list.xml" "$work/saved.xml"' \
    'sh -c '"'"'xmllint --format "$1" >"$2"'"'"' sh "$work/list.xml" "$work/formatted.xml"'
python3 - "$work/pairs" "$(stat -c %s "$work/list.xml")" <<'PY'
import statistics, sys
peak = statistics.median(float(line.split()[1]) for line in open(sys.argv[1]))
print(f"peak memory of load + save / input size: {peak * 1024 / int(sys.argv[2]):.2f} (goal <= 4)")
PY
