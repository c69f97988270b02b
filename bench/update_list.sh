#!/usr/bin/env bash
# Load and save of a generated 40 MB update list by the document model, side by side with
# xmllint reading it (--noout) and re-writing it (--format). Prints wall time, peak memory and
# the ratios. Usage: bench/update_list.sh BUILD_DIR [SIZE_MB]
set -euo pipefail
build=${1:?build directory}
size_mb=${2:-40}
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

# Best of three runs: "seconds peak_kib".
measure() {
    local best_t="" best_m=""
    for _ in 1 2 3; do
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        read -r t m <"$work/time"
        if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_m=$m; fi
    done
    echo "$best_t $best_m"
}

read -r load_t load_m < <(measure "$prog" "$work/list.xml")
read -r lint_t lint_m < <(measure xmllint --noout "$work/list.xml")
read -r save_t save_m < <(measure "$prog" "$work/list.xml" "$work/saved.xml")
read -r fmt_t fmt_m < <(measure sh -c 'xmllint --format "$1" >"$2"' sh "$work/list.xml" "$work/formatted.xml")

printf 'input: %s bytes\n' "$(stat -c %s "$work/list.xml")"
printf '%-28s %8s s %10s KiB\n' "model load" "$load_t" "$load_m" "xmllint --noout" "$lint_t" "$lint_m" \
    "model load + save" "$save_t" "$save_m" "xmllint --format" "$fmt_t" "$fmt_m"
awk -v a="$load_t" -v b="$lint_t" -v c="$load_m" -v d="$lint_m" \
    'BEGIN{printf "load ratio (model / xmllint --noout): time %.2f, peak memory %.2f\n", a/(b>0?b:0.01), c/d}'
awk -v a="$save_t" -v b="$fmt_t" -v c="$save_m" -v d="$fmt_m" \
    'BEGIN{printf "load+save ratio (model / xmllint --format): time %.2f, peak memory %.2f\n", a/(b>0?b:0.01), c/d}'
