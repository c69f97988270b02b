# Sourced by the download benchmarks: one client against curl -o from the same server.
#
#   bench_program BUILD_DIR FILE
#       prints the full path of FILE in BUILD_DIR, which is first configured and built (Release,
#       no sanitizers, no tests) when FILE is not there yet.
#   bench_download_vs_curl NAME OUT GOAL CMD...
#       runs CMD (which must write the file at $url to OUT) and "curl -s $url -o OUT" in turn, $runs
#       times each, each under /usr/bin/time -v with OUT's MD5 checked against $expected; prints
#       every run, then the best throughput of both over $size_mib MiB, their ratio and peak
#       resident sizes. GOAL is shown after the ratio (may be empty). Time files go to $work.
#       Leaves the client's best time in bench_best_client.

bench_program() {
  if [ ! -x "$1/$2" ]; then
    JOBS=${JOBS:-3} bash scripts/build.sh "$1" -DCMAKE_BUILD_TYPE=Release -DZLV_SANITIZE=OFF -DZLV_BUILD_TESTS=OFF >&2
  fi
  realpath "$1/$2"
}

# One download under /usr/bin/time -v; prints "seconds peak_kib".
_bench_measure() {
  local out=$1
  shift
  rm -f "$out"
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  if [ "$(md5sum < "$out" | cut -d' ' -f1)" != "$expected" ]; then echo "corrupt download: $*" >&2; exit 1; fi
  rm -f "$out"
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  python3 -c "import sys; p=[float(x) for x in sys.argv[1].split(':')]; s=sum(v*60**i for i,v in enumerate(reversed(p))); print(f'{s:.3f} {sys.argv[2]}')" "$wall" "$rss"
}

bench_download_vs_curl() {
  local name=$1 out=$2 goal=$3 i t r best_client= best_curl= rss_client=0 rss_curl=0
  shift 3
  for i in $(seq "$runs"); do
    read -r t r < <(_bench_measure "$out" "$@")
    printf 'run %s %-12s %ss peak RSS %s KiB\n' "$i" "$name:" "$t" "$r"
    best_client=$(python3 -c "print(min(float('$t'), float('${best_client:-1e9}')))"); rss_client=$(( r > rss_client ? r : rss_client ))
    read -r t r < <(_bench_measure "$out" curl -s "$url" -o "$out")
    printf 'run %s %-12s %ss peak RSS %s KiB\n' "$i" "curl:" "$t" "$r"
    best_curl=$(python3 -c "print(min(float('$t'), float('${best_curl:-1e9}')))"); rss_curl=$(( r > rss_curl ? r : rss_curl ))
  done
  bench_best_client=$best_client
  python3 - "$name" "$goal" "$size_mib" "$best_client" "$best_curl" "$rss_client" "$rss_curl" <<'PY'
import sys
name, goal = sys.argv[1], sys.argv[2]
mib, tc, tu, rc, ru = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
print(f"file {mib} MiB, best of runs")
print(f"{name + ':':12} {mib/tc:8.1f} MiB/s  peak RSS {rc/1024:6.1f} MiB")
print(f"{'curl -o:':12} {mib/tu:8.1f} MiB/s  peak RSS {ru/1024:6.1f} MiB")
print(f"throughput ratio {name}/curl: {tu/tc:.3f}" + (f" ({goal})" if goal else ""))
PY
}
