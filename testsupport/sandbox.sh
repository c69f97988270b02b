# Helpers for tests and scripts written in bash; source it (". testsupport/sandbox.sh").
#
#   zlv_require_root                    ends the script with 77 ("skipped" for ctest tests that are
#                                       registered with zlv_add_script_test) unless run as root
#   zlv_enter_sandbox [-n] [-p] [-i] -- "$@"
#                                       runs the calling script again, whole, in a private mount
#                                       namespace (mounts made there vanish with it), plus -n a
#                                       network namespace with only lo (up), -p a PID namespace with
#                                       its own /proc, -i an IPC namespace; returns once inside
#                                       (it runs "$0" again: call it while $0 still names the script)
#   zlv_sandbox [-n] [-p] [-i] -- CMD...
#                                       runs one command so
#   zlv_on_exit CMD...                  runs CMD when the script ends, the last registered first;
#                                       use it instead of "trap ... EXIT"
#   zlv_tmpfs DIR [OPTIONS]             (inside a sandbox) mounts a fresh tmpfs with OPTIONS over DIR
#   zlv_bind SOURCE DIR                 (inside a sandbox) binds the folder SOURCE over DIR
#                                       both keep the checkout and the build folder (ZLV_BINARY_DIR,
#                                       set for every script test) reachable when DIR holds them
#   zlv_private_etc DIR                 (inside a sandbox) binds a copy of /etc, made as DIR (not there
#                                       yet), over /etc as a whole: the script then changes /etc's
#                                       files freely, and changes to the machine's stay outside
#   zlv_etc_file NAME                   (after zlv_private_etc) standard input becomes /etc/NAME; a
#                                       link there (resolv.conf) is replaced, never followed
#   zlv_temp_dir                        sets ZLV_TMP to a new private folder, removed at exit
#   zlv_preload DIR LIBRARY...          sets ZLV_PRELOAD to an LD_PRELOAD value that names each LIBRARY
#                                       through a link made in DIR (a new folder whose path holds no
#                                       space or colon): the loader splits LD_PRELOAD at both, so a
#                                       library of a checkout whose path has one cannot be named there
#   zlv_loop_device FILE SIZE [OPTION...]
#                                       makes FILE a sparse file of SIZE (truncate's units; an existing
#                                       file of that size keeps its data) on a loop device, with
#                                       further losetup options (-b 4096, -r); sets ZLV_LOOP to the
#                                       device, detached at exit
#   zlv_lvm_setup DIR                   (inside a sandbox) lets the lvm2 tools of this script work on
#                                       its loop devices only: a private configuration in DIR (no
#                                       device-mapper, no udev, no backups, no hints) and private
#                                       /run/lock and /run/lvm; name the devices with --devices
#   zlv_loop_gone FILE [SECONDS]        waits until no loop device is left on FILE (default 10 s); a
#                                       device still open elsewhere goes once its last user closes it
#   zlv_swap_pressure FILE BYTES LIMIT  (inside a sandbox without -p) makes FILE an active swap file of
#                                       BYTES and a memory cgroup limited to LIMIT bytes (its folder in
#                                       ZLV_MEMCG), both gone at exit, and at once should the script be
#                                       killed (testsupport/swap_pressure.sh); then
#                                       bash "$ZLV_SWAP_PRESSURE" out "$ZLV_MEMCG" BYTES swaps out to it;
#                                       one test at a time on the machine; skips the test without a
#                                       memory cgroup hierarchy of its own (cgroup v1) or with a swap
#                                       device of the machine's
#   zlv_free_port                       prints a loopback TCP port that is free now
#   zlv_wait_for_port PORT [SECONDS]    waits until something accepts on 127.0.0.1:PORT (default 10 s)
#   zlv_wait_for_file PATH [SECONDS]    waits until PATH exists (default 10 s)
#   zlv_wait_for_text FILE TEXT [SECONDS]
#                                       waits until FILE holds TEXT, a fixed string (default 10 s)
#   zlv_wait_until SECONDS CMD...       waits until CMD succeeds, trying every 100 ms
# The waits return non-zero at the deadline.

ZLV_SKIP=77
_zlv_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

zlv_require_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "skipped: needs root" >&2
        exit "$ZLV_SKIP"
    fi
}

# Reads -n -p -i up to "--" into _zlv_flags and _zlv_net; leaves the count to shift in _zlv_used.
_zlv_namespace_flags() {
    _zlv_flags=(--mount --propagation private)
    _zlv_net=
    _zlv_used=0
    while [ $# -gt 0 ]; do
        _zlv_used=$((_zlv_used + 1))
        case $1 in
        -n) _zlv_flags+=(--net); _zlv_net=1 ;;
        -p) _zlv_flags+=(--pid --fork --kill-child --mount-proc) ;;
        -i) _zlv_flags+=(--ipc) ;;
        --) return 0 ;;
        *) echo "sandbox.sh: unknown option $1" >&2; return 2 ;;
        esac
        shift
    done
}

zlv_enter_sandbox() {
    _zlv_namespace_flags "$@" || exit 2
    shift "$_zlv_used"
    if [ -z "${ZLV_IN_SANDBOX:-}" ]; then
        ZLV_IN_SANDBOX=1 exec unshare "${_zlv_flags[@]}" -- bash "$0" "$@"
    fi
    if [ -n "$_zlv_net" ]; then
        ip link set lo up
    fi
}

zlv_sandbox() {
    _zlv_namespace_flags "$@" || return 2
    shift "$_zlv_used"
    if [ -n "$_zlv_net" ]; then
        unshare "${_zlv_flags[@]}" -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
    else
        unshare "${_zlv_flags[@]}" -- "$@"
    fi
}

# Mounts over DIR (the rest are mount's arguments before DIR) and binds back the kept folders under
# it, reached through descriptors opened before they were covered.
_zlv_cover() {
    local dir=$1 path fd i
    shift
    if [ -z "${ZLV_IN_SANDBOX:-}" ]; then
        echo "sandbox.sh: call zlv_enter_sandbox before covering $dir" >&2
        return 2
    fi
    dir=$(realpath -m -- "$dir")
    local paths=() fds=()
    for path in "$_zlv_checkout" ${ZLV_BINARY_DIR:+"$ZLV_BINARY_DIR"}; do
        path=$(realpath -m -- "$path")
        case $path in "$dir"/*) ;; *) continue ;; esac
        exec {fd}<"$path"
        paths+=("$path")
        fds+=("$fd")
    done
    mount "$@" "$dir" || return
    for i in "${!paths[@]}"; do
        # -c: the descriptor's link, not the path it names (now covered), is the source.
        mkdir -p "${paths[i]}" && mount -c --rbind "/proc/self/fd/${fds[i]}" "${paths[i]}" || return
        eval "exec ${fds[i]}<&-"
    done
}

zlv_tmpfs() {
    _zlv_cover "$1" -t tmpfs -o "${2:-mode=0755}" tmpfs
}

zlv_bind() {
    _zlv_cover "$2" --bind "$1"
}

zlv_private_etc() {
    if [ -z "${ZLV_IN_SANDBOX:-}" ] || [ -e "$1" ]; then
        echo "zlv_private_etc: call zlv_enter_sandbox first, with a folder not there yet" >&2
        return 2
    fi
    cp -a /etc "$1" && mount --bind "$1" /etc && _zlv_private_etc=$1
}

zlv_etc_file() {
    if [ -z "${_zlv_private_etc:-}" ]; then
        echo "zlv_etc_file: call zlv_private_etc first" >&2
        return 2
    fi
    rm -f "/etc/$1" && cat >"/etc/$1"
}

_zlv_exit_steps=()
_zlv_run_exit_steps() {
    local status=$? i
    for ((i = ${#_zlv_exit_steps[@]} - 1; i >= 0; i--)); do
        eval "${_zlv_exit_steps[i]}" || true
    done
    return "$status"
}

zlv_on_exit() {
    local quoted
    printf -v quoted '%q ' "$@"
    _zlv_exit_steps+=("$quoted")
    trap _zlv_run_exit_steps EXIT
}

zlv_temp_dir() {
    ZLV_TMP=$(mktemp -d "${TMPDIR:-/tmp}/zlv.XXXXXX")
    zlv_on_exit rm -rf "$ZLV_TMP"
}

ZLV_SWAP_PRESSURE=$_zlv_checkout/testsupport/swap_pressure.sh

zlv_swap_pressure() {
    local out rc=0
    if [ ! -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
        echo "skipped: no memory cgroup hierarchy at /sys/fs/cgroup/memory" >&2
        exit "$ZLV_SKIP"
    fi
    out=$(bash "$ZLV_SWAP_PRESSURE" start "$1" "$2" "$3" $$) || rc=$?
    ZLV_MEMCG=$(head -n 1 <<<"$out")
    zlv_on_exit bash "$ZLV_SWAP_PRESSURE" stop "$1" "${ZLV_MEMCG:-/nonexistent}"
    [ "$rc" != "$ZLV_SKIP" ] || exit "$ZLV_SKIP"
    return "$rc"
}

zlv_preload() {
    local dir=$1 lib
    shift
    case $dir in *[[:space:]:]*)
        echo "zlv_preload: '$dir' holds a space or a colon" >&2
        return 2 ;;
    esac
    mkdir -p "$dir" || return
    ZLV_PRELOAD=
    for lib in "$@"; do
        ln -sf -- "$(realpath -- "$lib")" "$dir/${lib##*/}" || return
        ZLV_PRELOAD+="${ZLV_PRELOAD:+ }$dir/${lib##*/}"
    done
}

zlv_loop_device() {
    truncate -s "$2" "$1"
    ZLV_LOOP=$(losetup --find --show "${@:3}" "$1")
    zlv_on_exit losetup -d "$ZLV_LOOP"
}

zlv_lvm_setup() {
    if [ -z "${ZLV_IN_SANDBOX:-}" ]; then
        echo "zlv_lvm_setup: call zlv_enter_sandbox first" >&2
        return 2
    fi
    mkdir -p "$1"
    cat >"$1/lvm.conf" <<EOF
devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 hints = "none" }
activation { udev_sync = 0 udev_rules = 0 monitoring = 0 }
backup { backup = 0 archive = 0 }
global { use_lvmpolld = 0 }
EOF
    export LVM_SYSTEM_DIR=$1 LVM_SUPPRESS_FD_WARNINGS=1
    local dir
    for dir in /run/lock /run/lvm; do
        mkdir -p "$dir"
        mount -t tmpfs -o size=1m,mode=0755 tmpfs "$dir"
    done
}

zlv_loop_gone() {
    local tries
    tries=$(_zlv_tries "${2:-}")
    while [ -n "$(losetup -n -O NAME -j "$1")" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

zlv_free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Tries every 50 ms for SECONDS (fractions allowed).
_zlv_tries() {
    awk -v s="${1:-10}" 'BEGIN { print int(s * 20) + 1 }'
}

zlv_wait_for_port() {
    local tries
    tries=$(_zlv_tries "${2:-}")
    while ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

zlv_wait_for_file() {
    local tries
    tries=$(_zlv_tries "${2:-}")
    while [ ! -e "$1" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

zlv_wait_for_text() {
    local tries
    tries=$(_zlv_tries "${3:-}")
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

zlv_wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
