# Shared by the benchmark scripts (sourced): the program under test from a build without
# sanitizers, the pairs of runs with the side that goes first alternating, the ratio of the pairs
# as a median with its range, and the machine's load beside every figure.

# This folder, whatever the script's working folder later becomes (the commit is read from here).
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# bench_check_build BUILD_DIR: a build with sanitizers or without optimisation measures something
# else: the benchmark stops. The build type alone does not say it: the cache's own flags for every
# compile and link (CMAKE_CXX_FLAGS and the type's, the linkers') may add a sanitizer or -O0, and
# what the compiler is really given (build.ninja, compile_commands.json) is read where it is there.
# A folder not configured yet passes (it is then built Release).
bench_check_build() {
  local cache=$1/CMakeCache.txt type file
  [ -f "$cache" ] || return 0
  grep -qx 'ZLV_SANITIZE:BOOL=ON' "$cache" && { echo "$1 is built with sanitizers: use a build without" >&2; exit 1; }
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$cache")
  case $type in
  Release | RelWithDebInfo) ;;
  *) echo "$1 is not an optimised build (CMAKE_BUILD_TYPE Release or RelWithDebInfo)" >&2; exit 1 ;;
  esac
  grep -E "^CMAKE_(C|CXX)_FLAGS(_${type^^})?:|^CMAKE_(EXE|SHARED|MODULE)_LINKER_FLAGS(_${type^^})?:" "$cache" |
    _bench_unoptimised "its cache sets" && exit 1
  for file in "$1/build.ninja" "$1/compile_commands.json"; do
    [ -f "$file" ] || continue
    grep -E '^ +(FLAGS|LINK_FLAGS) = |"command": ' "$file" | _bench_unoptimised "${file##*/} gives the compiler" && exit 1
  done
  return 0
}

# _bench_unoptimised WHERE: reads lines of compiler flags (from bench_check_build, whose $cache names
# the build); true, with a message, when a line adds a sanitizer or its last optimisation level is -O0.
_bench_unoptimised() {
  awk -v dir="${cache%/CMakeCache.txt}" -v what="$1" '
    function refuse(why) { printf "%s is not a build to measure: %s %s (%s)\n", dir, what, why, substr($0, 1, 160) > "/dev/stderr"; bad = 1 }
    # read to the end: a writer cut off would fail the pipe
    bad { next }
    /-fsanitize=/ { refuse("a sanitizer"); next }
    {
      last = ""
      for (i = 1; i <= NF; i++) {
        f = $i
        sub(/^[A-Z_]+:[A-Z]+=/, "", f)   # the first flag of a cache entry
        gsub(/[",]/, "", f)
        if (f ~ /^-O/) last = f
      }
      if (last == "-O0") refuse("-O0")
    }
    END { exit !bad }'
}

# bench_tool BUILD_DIR PATH TARGET: prints the absolute path of BUILD_DIR/PATH, built first (target
# TARGET, Release) when it is not there; the build must pass bench_check_build.
bench_tool() {
  local build=$1 path=$2 target=$3
  bench_check_build "$build"
  if [ ! -x "$build/$path" ]; then
    echo "building $target in $build ..." >&2
    JOBS=${JOBS:-3} bash "$bench_dir/../scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
      -DZLV_BUILD_TESTS=ON -- "$target" >&2
  fi
  realpath "$build/$path"
}

# "load 3.1 2.9 2.5 on 8 CPUs": the load averages when the figure was taken.
bench_load() { printf 'load %s on %s CPUs' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"; }

# What a figure comes from, printed beside it by bench_ratios: the input the script sets in
# bench_input ("2048 MiB in 1 MiB packages"), and the build in $build (every script's BUILD_DIR):
# its type and the checkout's commit when the run starts ("+" when the checkout has changes; a
# program already in BUILD_DIR is not rebuilt, so rebuild it after a change on its path).
bench_build() {
  local type commit
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "${build:-}/CMakeCache.txt" 2>/dev/null)
  if commit=$(git -C "$bench_dir" rev-parse --short HEAD 2>/dev/null); then
    git -C "$bench_dir" diff --quiet HEAD 2>/dev/null || commit+=+
  fi
  printf '%s build %s at %s' "${type:-unknown}" "${build:-?}" "${commit:-?}"
}
bench_about() { printf 'input %s; %s' "${bench_input:-unstated}" "$(bench_build)"; }

# bench_ratios NAME GOAL RATIO...: one line with the median ratio of the pairs, its range and every
# pair's ratio; GOAL ">=X" or "<=X" is judged on the median, "-" is none. The ratios come in the
# order of their pairs (ours first in the odd ones): beside the median of all, the median of the
# pairs where ours went first and of those where the peer did, so that an order that decides the
# outcome shows.
bench_ratios() {
  local name=$1 goal=$2 pairs i ours_first=() peer_first=()
  shift 2
  pairs=$(printf ' %.2f' "$@")
  for ((i = 1; i <= $#; i++)); do
    if ((i % 2)); then ours_first+=("${!i}"); else peer_first+=("${!i}"); fi
  done
  printf '%s\n' "$@" | sort -g | awk -v n="$name" -v goal="$goal" -v pairs="$pairs" -v load="$(bench_load)" -v about="$(bench_about)" \
    -v of="$(bench_median "${ours_first[@]}")" -v pf="$(bench_median "${peer_first[@]}")" \
    -v nof="${#ours_first[@]}" -v npf="${#peer_first[@]}" -v ci="$(bench_median_ci "$@")" -v unsettled="${bench_unsettled:-}" '
    { v[NR] = $1 }
    END {
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      order = sprintf("ours first %s over %d, peer first %s over %d", nof ? sprintf("%.2f", of) : "-", nof,
                      npf ? sprintf("%.2f", pf) : "-", npf)
      split(ci, c, " ")
      interval = c[3] > 0 ? sprintf("%.1f %% confidence interval %.2f-%.2f", c[3], c[1], c[2]) : "no confidence interval from one pair"
      printf "%s ratio ours/peer: median %.2f (%s%s; %s), range %.2f-%.2f over %d pairs (%s; pair by pair:%s) [%s; %s]\n", n, med,
        interval, unsettled == "" ? "" : "; " unsettled, order, v[1], v[NR], NR,
        goal == "-" ? "no goal" : sprintf("goal %s: %s", goal, (goal ~ /^>=/ ? (med >= substr(goal, 3) + 0) : (med <= substr(goal, 3) + 0)) ? "met" : "missed"),
        pairs, load, about
    }'
  bench_unsettled=
}

# bench_median_ci VALUE...: "LOW HIGH PERCENT", an interval that holds the true median with at
# least 95 % confidence, from the order statistics alone (no assumption on how the values spread):
# the J-th smallest and J-th largest value for the largest J whose binomial coverage is still 95 %.
# Fewer than six values reach no 95 %: the smallest and the largest, with the confidence they give.
bench_median_ci() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    END {
      n = NR
      if (n == 0) { print "0 0 0"; exit }
      # cdf[k] = P(B <= k) for B ~ Binomial(n, 1/2)
      p = 0.5 ^ n; cdf[0] = p
      for (k = 1; k <= n; k++) { p = p * (n - k + 1) / k; cdf[k] = cdf[k - 1] + p }
      j = 1
      while (j + 1 <= n + 1 - (j + 1) && 1 - 2 * cdf[j] >= 0.95) j++
      printf "%s %s %.1f\n", v[j], v[n + 1 - j], 100 * (1 - 2 * cdf[j - 1])
    }'
}

# bench_even_pairs COUNT: COUNT, raised by one when it is odd (with a note): each side then goes
# first in half of the pairs, and an order that favours one side cannot decide the median.
bench_even_pairs() {
  if (($1 % 2)); then
    echo "$1 pairs asked for: $(($1 + 1)), so that each side goes first as often" >&2
    echo $(($1 + 1))
  else
    echo "$1"
  fi
}

# bench_pairs NAME ROUNDS OURS PEER: ROUNDS pairs of one run of each side, ours first in the odd
# pairs and the peer first in the even ones, so that neither always inherits what the other left in
# the caches and on the disks. OURS and PEER are commands (shell functions as a rule) that run once,
# check what the run produced (and exit when it is wrong) and set bench_s to the run's seconds;
# anything else they note stays theirs. Prints every pair and fills bench_ours and bench_peer with
# the seconds, pair by pair.
# An odd ROUNDS is raised by one (bench_even_pairs).
bench_pairs() {
  local _bp_i _bp_rounds
  _bp_rounds=$(bench_even_pairs "$2")
  bench_ours=() bench_peer=()
  for _bp_i in $(seq "$_bp_rounds"); do
    _bench_pair "$1" "$_bp_i" "$3" "$4"
  done
}

# bench_pairs_until_stable NAME MIN MAX OURS PEER: bench_pairs of MIN pairs, then two more at a time
# (one in each order) until the median time ratio of all pairs moves by less than 3 % with them, or
# MAX pairs have run: for a pair whose ratio varies widely from run to run. A median that still
# moved at MAX is not a figure to quote alone: a warning says so, and the next bench_ratios line
# carries it beside the median's confidence interval.
bench_pairs_until_stable() {
  local _bs_n _bs_max _bs_before= _bs_after= _bs_moved= _bs_settled=
  _bs_n=$(bench_even_pairs "$2")
  _bs_max=$(bench_even_pairs "$3")
  bench_pairs "$1" "$_bs_n" "$4" "$5"
  while [ "$_bs_n" -lt "$_bs_max" ]; do
    _bs_before=$(bench_median $(bench_pair_ratios time))
    _bench_pair "$1" $((_bs_n + 1)) "$4" "$5"
    _bench_pair "$1" $((_bs_n + 2)) "$4" "$5"
    _bs_n=$((_bs_n + 2))
    _bs_after=$(bench_median $(bench_pair_ratios time))
    _bs_moved=$(awk -v a="$_bs_before" -v b="$_bs_after" 'BEGIN { printf "%.1f", (b > a ? b - a : a - b) * 100 / a }')
    awk -v m="$_bs_moved" 'BEGIN { exit !(m < 3) }' && { _bs_settled=1; break; }
  done
  [ -n "$_bs_after" ] || return 0
  echo "$1: $_bs_n pairs; the median time ratio moved by $_bs_moved % with the last two"
  if [ -z "$_bs_settled" ]; then
    bench_unsettled="NOT SETTLED: the median still moved by $_bs_moved % with the last two of $_bs_n pairs (the most allowed)"
    echo "WARNING: $1: $bench_unsettled; quote it with its confidence interval"
  fi
}
# _bench_pair NAME I OURS PEER: pair I, ours first when I is odd; appends to bench_ours and bench_peer.
_bench_pair() {
  # Names of their own: the sides run inside this function and see its locals.
  local _bp_name=$1 _bp_i=$2 _bp_ours=$3 _bp_peer=$4 _bp_o _bp_p _bp_first
  if [ $((_bp_i % 2)) = 1 ]; then
    _bp_first=ours
    bench_s=; $_bp_ours; _bp_o=$bench_s
    bench_s=; $_bp_peer; _bp_p=$bench_s
  else
    _bp_first=peer
    bench_s=; $_bp_peer; _bp_p=$bench_s
    bench_s=; $_bp_ours; _bp_o=$bench_s
  fi
  [ -n "$_bp_o" ] && [ -n "$_bp_p" ] || { echo "$_bp_name: pair $_bp_i gave no time" >&2; exit 1; }
  bench_ours+=("$_bp_o") bench_peer+=("$_bp_p")
  awk -v n="$_bp_name" -v i="$_bp_i" -v f="$_bp_first" -v o="$_bp_o" -v p="$_bp_p" 'BEGIN {
    printf "%s pair %d (%s first): ours %.3f s, peer %.3f s\n", n, i, f, o, p }'
}

# bench_warmup OURS PEER: one run of each side whose time is not kept (their checks still run):
# the first run of a series pays for what no later one does (the program's pages, the caches).
bench_warmup() {
  bench_s=; $1
  bench_s=; $2
  echo "warm-up: one run of each side, not counted"
}

# bench_pair_ratios throughput|time: one ratio per pair of the last bench_pairs, ours over the
# peer's throughput (the peer's seconds over ours), or ours over the peer's time.
bench_pair_ratios() {
  local i
  for i in "${!bench_ours[@]}"; do
    if [ "$1" = time ]; then
      awk -v o="${bench_ours[$i]}" -v p="${bench_peer[$i]}" 'BEGIN { print o / p }'
    else
      awk -v o="${bench_ours[$i]}" -v p="${bench_peer[$i]}" 'BEGIN { print p / o }'
    fi
  done
}

# bench_summary NAME throughput|time GOAL: the medians of the last bench_pairs and the ratio of its
# pairs (see bench_pair_ratios), judged against GOAL as bench_ratios does.
bench_summary() {
  printf '%s: ours %.3f s, peer %.3f s (medians)\n' "$1" "$(bench_median "${bench_ours[@]}")" "$(bench_median "${bench_peer[@]}")"
  bench_ratios "$1, $2" "$3" $(bench_pair_ratios "$2")
}

# bench_timed COMMAND...: runs COMMAND and sets bench_s to its wall seconds (the shell's own clock:
# a clock-reading process would add its start to every figure).
bench_timed() {
  local _bt_start=$EPOCHREALTIME
  "$@"
  bench_s=$(awk -v a="$_bt_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
}

# bench_median VALUE...: the median of the values.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Drops the cached pages of FILE... alone (written back first; block devices flushed): the page cache
# of a shared machine stays as it is. Files of a read-only mount are only dropped.
bench_uncache() {
  local f
  for f in "$@"; do
    if [ -b "$f" ]; then
      blockdev --flushbufs "$f"
    else
      # fsync, then POSIX_FADV_DONTNEED over the whole file (GNU dd's nocache with count=0)
      [ -w "$f" ] && dd of="$f" oflag=nocache conv=notrunc,fsync count=0 status=none < /dev/null
      dd if="$f" iflag=nocache count=0 status=none
    fi
  done
}

# Drops the cached pages of every file under DIR... in one process, however many files there are:
# each is written back where it can be opened for writing, then POSIX_FADV_DONTNEED over it whole.
bench_uncache_tree() {
  python3 - "$@" <<'PY'
import os, stat, sys
for top in sys.argv[1:]:
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if not stat.S_ISREG(os.lstat(path).st_mode):
                continue
            try:
                fd = os.open(path, os.O_RDWR)
                os.fsync(fd)
            except OSError:
                fd = os.open(path, os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
PY
}

# An OpenSSL configuration pinning TLS 1.3 with TLS_AES_128_GCM_SHA256 for every OpenSSL user that
# reads it (the programs' own TLS and the peers'); prints its path. DIR: where to write it.
bench_pin_tls() {
  cat > "$1/openssl-pinned.cnf" <<'EOF'
openssl_conf = conf
[conf]
ssl_conf = ssl
[ssl]
system_default = tls13
[tls13]
MinProtocol = TLSv1.3
Ciphersuites = TLS_AES_128_GCM_SHA256
EOF
  echo "$1/openssl-pinned.cnf"
}
