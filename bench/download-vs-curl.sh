# Sourced by the download benchmarks: one client against curl -o from the same server, in pairs.
#
#   bench_program BUILD_DIR FILE
#       prints the full path of FILE in BUILD_DIR, which is first configured and built (Release,
#       no sanitizers, no tests) when FILE is not there yet; a BUILD_DIR built with sanitizers or
#       without optimisation stops the benchmark (bench_check_build).
#   bench_download_pairs NAME GOAL OUT FLOOR CMD...
#       $runs pairs (raised by one when odd) of CMD (which must write the file at $url to OUT) and
#       curl -s "${curl_args[@]}" $url -o OUT, the side that goes first alternating (ours first in
#       the odd pairs); every output's MD5 is checked against $expected. With FLOOR "md5", each pair
#       also times md5sum of $source (the cached file), and the peer's time is the longer of curl's and
#       md5sum's: a download that hashes every byte can be no faster than the hash. Prints each pair
#       (wall and CPU seconds, MiB/s over $size_mib MiB, peak resident size; md5sum's CPU seconds
#       too, since the checked download does the work of both peers) and the median and range
#       of the pairs' ratios peer time / our time with the goal (">=0.9") and the load.

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bench_program() {
  bench_check_build "$1"
  if [ ! -x "$1/$2" ]; then
    JOBS=${JOBS:-3} bash scripts/build.sh "$1" -DCMAKE_BUILD_TYPE=Release -DZLV_SANITIZE=OFF -DZLV_BUILD_TESTS=OFF >&2
  fi
  realpath "$1/$2"
}

# One run under /usr/bin/time; OUT (may be empty: nothing to check) must then hold the expected
# file, which is removed. Prints "seconds cpu_seconds peak_kib".
_bench_timed() {
  local out=$1
  shift
  [ -z "$out" ] || rm -f "$out"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null
  if [ -n "$out" ]; then
    if [ "$(md5sum < "$out" | cut -d' ' -f1)" != "$expected" ]; then echo "corrupt download: $*" >&2; exit 1; fi
    rm -f "$out"
  fi
  awk '{ printf "%.3f %.2f %d\n", $1, $2 + $3, $4 }' "$work/time.txt"
}

bench_download_pairs() {
  local name=$1 goal=$2 out=$3 floor=$4 i ours curl md5 peer ratios=()
  shift 4
  for i in $(seq "$(bench_even_pairs "$runs")"); do
    md5="0 0 0"
    if [ $((i % 2)) = 1 ]; then
      ours=$(_bench_timed "$out" "$@")
      curl=$(_bench_timed "$out" curl -s "${curl_args[@]}" "$url" -o "$out")
      [ "$floor" != md5 ] || md5=$(_bench_timed "" md5sum "$source")
    else
      [ "$floor" != md5 ] || md5=$(_bench_timed "" md5sum "$source")
      curl=$(_bench_timed "$out" curl -s "${curl_args[@]}" "$url" -o "$out")
      ours=$(_bench_timed "$out" "$@")
    fi
    read -r line ratio < <(python3 - "$i" "$name" "$size_mib" "$ours" "$curl" "$md5" "$floor" <<'PY'
import sys
i, name, mib = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
(to, co, ro), (tc, cc, rc), (tm, cm, rm) = ([float(v) for v in a.split()] for a in sys.argv[4:7])
peer = max(tc, tm) if sys.argv[7] == "md5" else tc
side = lambda n, t, c, r: f"{n} {t:.2f} s {mib / t:7.1f} MiB/s cpu {c:.2f} s rss {r / 1024:.1f} MiB"
text = f"pair {i} ({'ours' if i % 2 else 'peer'} first): {side(name, to, co, ro)} | {side('curl -o', tc, cc, rc)}"
if sys.argv[7] == "md5":
    text += f" | md5sum {tm:.2f} s {mib / tm:7.1f} MiB/s cpu {cm:.2f} s"
print(text.replace(" ", "\x1f"), f"{peer / to:.3f}")
PY
    )
    printf '%s ratio %s\n' "${line//$'\x1f'/ }" "$ratio"
    ratios+=("$ratio")
  done
  bench_ratios "$name" "$goal" "${ratios[@]}"
}
