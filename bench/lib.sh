# Shared by the benchmark scripts (sourced): the machine's load beside every figure, and the ratio
# of paired runs as a median with its range.

# "load 3.1 2.9 2.5 on 8 CPUs": the load averages when the figure was taken.
bench_load() { printf 'load %s on %s CPUs' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"; }

# bench_ratios NAME GOAL RATIO...: one line with the median ratio of the pairs and its range.
bench_ratios() {
  local name=$1 goal=$2
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v n="$name" -v goal="$goal" -v load="$(bench_load)" '
    { v[NR] = $1 }
    END {
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s ratio ours/peer: median %.2f, range %.2f-%.2f over %d pairs (goal %s: %s) [%s]\n", n, med, v[1], v[NR],
        NR, goal, (goal ~ /^>=/ ? (med >= substr(goal, 3) + 0) : (med <= substr(goal, 3) + 0)) ? "met" : "missed", load
    }'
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
