#!/usr/bin/env bash
# Memory pressure that swaps out to a swap file of a test's own, on a file system the test made, for
# tests run as root in a private mount namespace (testsupport/SwapPressure.h and sandbox.sh's
# zlv_swap_pressure use it). The kernel's list of swap files is the machine's, namespaces or not, so
# the swap file is active only between start and stop, and a guard outside the test's process group
# and tree (a process of the same mount namespace, whose parent is init) deactivates it and removes
# the memory cgroup as soon as the test's process ends, however it ends. One test at a time swaps so
# on the machine: the guard holds a lock on the memory cgroup hierarchy's folder (the kernel lets it
# go with the guard), and a test that finds a swap device of the machine's skips (exit 77).
#
#   swap_pressure.sh start FILE BYTES LIMIT OWNER
#       waits for the lock, makes FILE a swap file of BYTES (on its file system's own blocks), a
#       memory cgroup limited to LIMIT bytes (its folder printed first), starts the guard of process
#       OWNER and activates FILE
#   swap_pressure.sh out CGROUP BYTES
#       a process in CGROUP touches BYTES of memory, more than the limit, and ends: what does not fit
#       is swapped out
#   swap_pressure.sh stop FILE CGROUP
#       deactivates FILE, ends the processes of CGROUP and removes it (each only when still there)
set -euo pipefail

memory_root=/sys/fs/cgroup/memory

# Whether FILE is an active swap file (its name as /proc/swaps escapes it).
swap_active() {
    local name
    name=$(printf '%s' "$1" | sed 's/\\/\\134/g; s/ /\\040/g; s/\t/\\011/g')
    awk -v f="$name" 'NR > 1 && $1 == f { found = 1 } END { exit !found }' /proc/swaps
}

stop() {
    if swap_active "$1"; then
        swapoff "$1"
    fi
    if [ -d "$2" ]; then
        local tries=100
        while [ -s "$2/cgroup.procs" ] && [ "$tries" -gt 0 ]; do
            xargs -r kill -KILL <"$2/cgroup.procs" 2>/dev/null || true
            sleep 0.05
            tries=$((tries - 1))
        done
        rmdir "$2"
    fi
}

# The start time of process PID (field 22 of its stat), so that a number given out again is not
# taken for it; empty once it is gone.
started_at() {
    sed -n 's/.*) //p' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

case ${1:-} in
start)
    file=$2 bytes=$3 limit=$4 owner=$5
    [ -d "$memory_root" ] || { echo "no memory cgroup hierarchy at $memory_root" >&2; exit 1; }
    exec {lock}<"$memory_root"
    flock -w 600 "$lock" || { echo "another test swapped for 600 s" >&2; exit 1; }
    if [ "$(wc -l </proc/swaps)" -gt 1 ]; then
        echo "skipped: the machine swaps to a device of its own, which takes the pressure first" >&2
        exit 77
    fi
    cgroup=$memory_root/zlv-test-$owner-$$-$RANDOM
    mkdir "$cgroup"
    echo "$cgroup"
    echo "$limit" >"$cgroup/memory.limit_in_bytes"
    born=$(started_at "$owner")
    [ -n "$born" ] || { rmdir "$cgroup"; echo "no process $owner" >&2; exit 1; }
    # The guard: a session of its own, its parent init once setsid -f has forked it; it keeps the
    # lock (descriptor $6) to its end.
    setsid -f bash -c '
        trap "" HUP INT TERM
        exec </dev/null >/dev/null 2>&1
        # Nothing else of the test held open: a loop device or pipe it holds goes with the test.
        for fd in /proc/$BASHPID/fd/*; do
            fd=${fd##*/}
            [ "$fd" -le 2 ] || [ "$fd" = "$6" ] || eval "exec $fd>&-" 2>/dev/null || true
        done
        while [ "$(sed -n "s/.*) //p" "/proc/$1/stat" 2>/dev/null | cut -d" " -f20)" = "$2" ]; do
            [ -d "$4" ] || grep -qF -- "$3" /proc/swaps || exit 0
            sleep 0.2
        done
        bash "$5" stop "$3" "$4"' guard "$owner" "$born" "$file" "$cgroup" "$0" "$lock"
    fallocate -l "$bytes" "$file"
    chmod 0600 "$file"
    mkswap -q "$file"
    swapon "$file"
    ;;
out)
    # Every page written once: what the limit leaves no room for is swapped out.
    hog='import sys
memory = bytearray(int(sys.argv[1]))
memory[::4096] = b"\1" * len(range(0, len(memory), 4096))'
    sh -c 'echo $$ >"$0/cgroup.procs" && exec python3 -c "$1" "$2"' "$2" "$hog" "$3"
    ;;
stop)
    stop "$2" "$3"
    ;;
*)
    echo "usage: $0 start FILE BYTES LIMIT OWNER | out CGROUP BYTES | stop FILE CGROUP" >&2
    exit 2
    ;;
esac
