#!/usr/bin/env bash
# The shell helpers: namespaces, steps at exit, loop devices, swap pressure and the nginx peer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
. "$here/../peers/nginx.sh"
zlv_require_root
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${1:-}" = inner ]; then
    zlv_enter_sandbox -n -p -i -- "$@"
    report=$2
    [ $$ = 1 ] || fail "not PID 1 of its namespace: $$"
    links=$(ip -o link show)
    [ "$(wc -l <<<"$links")" = 1 ] && [[ $links == *" lo: <LOOPBACK,UP,"* ]] || fail "network: $links"

    zlv_temp_dir
    echo "$ZLV_TMP" > "$report/tmp"
    zlv_loop_device "$ZLV_TMP/disk.img" 8M
    echo "$ZLV_LOOP" > "$report/loop"
    [ "$(blockdev --getsize64 "$ZLV_LOOP")" = $((8 << 20)) ] || fail "loop device size"
    mkdir "$ZLV_TMP/html"
    echo served > "$ZLV_TMP/html/file.txt"
    zlv_nginx_start "$ZLV_TMP/nginx" "$ZLV_TMP/html" 'location /gone { return 410; }'
    zlv_on_exit zlv_nginx_stop
    [ "$(curl -fsS "http://127.0.0.1:$ZLV_NGINX_PORT/file.txt")" = served ] || fail "nginx content"
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$ZLV_NGINX_PORT/gone")" = 410 ] || fail "server lines"
    echo "$ZLV_NGINX_PID" > "$report/nginx"
    zlv_wait_for_file "$ZLV_TMP/html/file.txt" 1 || fail "wait for an existing file"
    ! zlv_wait_for_file "$ZLV_TMP/missing" 0.2 2>/dev/null || fail "wait for a missing file"
    zlv_lvm_setup "$ZLV_TMP/lvm"
    [ -f "$LVM_SYSTEM_DIR/lvm.conf" ] || fail "no lvm configuration"
    grep -q " /run/lock .* - tmpfs " /proc/self/mountinfo || fail "lvm locks not private"
    exit 0
fi

# Covering the folder that holds the checkout keeps the checkout and the build reachable, and
# nothing else of it; the private /etc is a copy of the whole folder, no file of it a mount point.
if [ "${1:-}" = cover ]; then
    zlv_enter_sandbox -- "$@"
    checkout=$(cd "$here/../.." && pwd -P)
    holder=$(dirname "$checkout")
    zlv_tmpfs "$holder" size=64m
    [ -f "$checkout/testsupport/sandbox.sh" ] || fail "the checkout is hidden"
    [ -z "${ZLV_BINARY_DIR:-}" ] || [ -f "$ZLV_BINARY_DIR/CMakeCache.txt" ] || fail "the build is hidden"
    expected=$(basename "$checkout")
    build=$(realpath -m "${ZLV_BINARY_DIR:-$checkout}")
    case $build in "$holder"/*) expected=$(printf '%s\n' "$expected" "$(cut -d/ -f1 <<<"${build#"$holder"/}")") ;; esac
    [ "$(ls -A "$holder" | LC_ALL=C sort)" = "$(LC_ALL=C sort -u <<<"$expected")" ] || fail "not covered: $(ls -A "$holder")"
    zlv_private_etc "$holder/etc"
    echo "127.0.0.1 zlv-shell-probe" | zlv_etc_file hosts
    [ "$(getent hosts zlv-shell-probe)" = "127.0.0.1       zlv-shell-probe" ] || fail "private /etc/hosts not used"
    ! awk '$5 ~ "^/etc/"' /proc/self/mountinfo | grep -q . || fail "a file of /etc is a mount point"
    exit 0
fi

# Killed (no step at exit runs), a script that swaps to a swap file of its own leaves it active no
# longer than its guard takes to see it gone, and its memory cgroup neither.
if [ "${1:-}" = swap ]; then
    zlv_enter_sandbox -- "$@"
    report=$2
    mkdir "$report/mnt"
    mount "$3" "$report/mnt"
    zlv_swap_pressure "$report/mnt/swap.img" $((16 << 20)) $((64 << 20))
    grep -qF "$report/mnt/swap.img" /proc/swaps || fail "the swap file is not active"
    [ -f "$ZLV_MEMCG/memory.limit_in_bytes" ] || fail "no memory cgroup"
    echo "$ZLV_MEMCG" >"$report/memcg"
    kill -KILL $$
fi

[ "$(zlv_sandbox -p -- sh -c 'echo $$')" = 1 ] || fail "zlv_sandbox -p: not PID 1"
hosts=$(md5sum /etc/hosts)
if [ "$(cd "$here/../.." && pwd -P)" != / ]; then
    bash "$self" cover || fail "cover part: exit $?"
fi
[ "$(md5sum /etc/hosts)" = "$hosts" ] || fail "the machine's /etc/hosts changed"
links=$(zlv_sandbox -n -- ip -o link show)
[[ $links == *" lo: <LOOPBACK,UP,"* ]] && [ "$(wc -l <<<"$links")" = 1 ] || fail "zlv_sandbox -n: $links"

zlv_temp_dir
report=$ZLV_TMP
! zlv_lvm_setup "$ZLV_TMP/lvm" 2>/dev/null || fail "zlv_lvm_setup outside a sandbox"
[ ! -e "$ZLV_TMP/lvm" ] || fail "zlv_lvm_setup wrote outside a sandbox"
locks=$(grep -c " /run/lock " /proc/self/mountinfo || true)

# A library in a folder whose name has a space is preloaded through its link; named directly, the
# loader would split the path and load nothing.
zlib=$(ldconfig -p | awk '$1 == "libz.so.1" && /x86-64/ && !found { print $NF; found = 1 }')
mkdir "$ZLV_TMP/a b"
cp "$zlib" "$ZLV_TMP/a b/libz.so.1"
zlv_preload "$ZLV_TMP/preload" "$ZLV_TMP/a b/libz.so.1"
grep -qF "$ZLV_TMP/a b/libz.so.1" <(LD_PRELOAD=$ZLV_PRELOAD cat /proc/self/maps) || fail "preloaded library not mapped"
! zlv_preload "$ZLV_TMP/c d" "$zlib" 2>/dev/null || fail "zlv_preload into a folder with a space"
bash "$self" inner "$report" || fail "inner part: exit $?"
zlv_loop_device "$ZLV_TMP/swapfs.img" 64M
mkfs.ext4 -q -F "$ZLV_LOOP"
rc=0
bash "$self" swap "$report" "$ZLV_LOOP" || rc=$?
if [ "$rc" != "$ZLV_SKIP" ]; then
    [ "$rc" = 137 ] || fail "swap part: exit $rc"
    zlv_wait_until 10 sh -c '[ "$(wc -l </proc/swaps)" = 1 ] && [ ! -d "$1" ]' - "$(cat "$report/memcg")" ||
        fail "a killed script's swap file or memory cgroup is left: $(cat /proc/swaps)"
fi
[ ! -e "$(cat "$report/tmp")" ] || fail "temporary folder left behind"
loop=$(cat "$report/loop")
[ "$(losetup -n -O BACK-FILE "$loop" 2>/dev/null)" != "$(cat "$report/tmp")/disk.img" ] || fail "$loop still attached"
[ "$(grep -c " /run/lock " /proc/self/mountinfo)" = "$locks" ] || fail "a /run/lock mount leaked out"
echo "shell helpers: ok"
