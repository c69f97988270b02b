# The real hostshifter on a private Xvfb display with openbox, for the graphical script tests.
# Source it from a test script that runs as root; it enters a sandbox with private mount and
# network namespaces (lo only) and sets up, under a tmpfs /tmp, /run and /var/log:
#   work, log          the work folder and the trace log
#   display, title     the X display and the agent's window title
# and these helpers:
#   fail TEXT                         ends the test, with the ends of its files and of the log
#   start_agent ARGS...               hostshifter in the background ($agent); its output in $work
#   kill_agent PID, wait_exit PID     the latter sets rc
#   logged TEXT, logged_times TEXT N  the trace log holds TEXT (at least N times)
#   windows, window_count_is N        the visible windows titled $title
#   unmount_other_drives              leaves no drive mounted but those the test makes
#   mount_drive FILE SIZE WHERE       a new ext4 in FILE loop-mounted at WHERE
#   shot WINDOW FILE                  a picture of the window
#   ocr FILE                          the text tesseract reads in a picture, on one line
# Usage: . gui_session.sh "$@" (the script's own arguments: the sandbox runs the script again).

[ -n "${ZLV_TRACE:-}" ] && set -x
_gui_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$_gui_here/../../../testsupport/sandbox.sh"
zlv_require_root
for tool in Xvfb xauth mcookie xdotool xprop openbox import convert compare tesseract; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit "$ZLV_SKIP"; }
done

log=/var/log/zolvane.log
title="Zolvane Relocor Agent"
display=:9

zlv_enter_sandbox -n -- "$@"
zlv_tmpfs /tmp size=64m,mode=1777
zlv_tmpfs /run size=16m,mode=0755
zlv_tmpfs /var/log size=64m,mode=0755
unset TMPDIR ZLV_CONSOLE_LOG ZLV_LOG_LEVEL
work=/tmp/work
mkdir -p "$work"
install -m 0666 /dev/null "$log"
export ZOLVANE_CONFIG_DIR=$work/config HOME=$work

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/out "$work"/err "$work"/ocr.txt; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    [ -f "$log" ] && { echo "--- trace log (end)" >&2; tail -n 60 "$log" >&2; }
    [ -n "${ZLV_KEEP:-}" ] && cp "$work"/*.png "$ZLV_KEEP"/ 2>/dev/null
    exit 1
}

xauth -q -f "$work/xvfb.auth" add "$display" . "$(mcookie)"
Xvfb "$display" -auth "$work/xvfb.auth" -nolisten tcp -screen 0 "${GUI_SCREEN:-1280x800x24}" -noreset \
    2>"$work/xvfb.log" &
zlv_on_exit kill "$!"
zlv_wait_for_file "/tmp/.X11-unix/X${display#:}" 20 || fail "Xvfb did not start"
export DISPLAY=$display XAUTHORITY=$work/xvfb.auth QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none \
    QT_QUICK_BACKEND=software DBUS_SESSION_BUS_ADDRESS=disabled: LANG=C.UTF-8 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
openbox --config-file /dev/null >"$work/openbox.log" 2>&1 &
zlv_on_exit kill "$!"

wait_until() { zlv_wait_until "$@"; }
logged() { grep -qF -- "$1" "$log"; }
logged_times() { [ "$(grep -cF -- "$1" "$log")" -ge "$2" ]; }
windows() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null || true; }
window_count_is() { [ "$(windows | wc -l)" = "$1" ]; }

start_agent() {
    env LD_PRELOAD="${GUI_PRELOAD:-}" "$GUI_AGENT" "$@" >"$work/out" 2>"$work/err" </dev/null &
    agent=$!
    zlv_on_exit kill_agent "$agent"
}
kill_agent() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$GUI_AGENT")" ] && kill -KILL "$1"; }
wait_exit() { # PID -> rc
    wait_until 30 eval '! kill -0 '"$1"' 2>/dev/null' || fail "process $1 did not end"
    rc=0
    wait "$1" || rc=$?
}

# No drive but those the test makes: what other tests have mounted from their disks is not this
# computer's (the mounts go in this namespace only).
unmount_other_drives() {
    local root_device
    root_device=$(findmnt -rno MAJ:MIN /)
    findmnt -rno TARGET,SOURCE,MAJ:MIN | tac | while read -r target source device; do
        case $source in /dev/*) [ "$device" = "$root_device" ] || umount -l "$(printf '%b' "$target")" ;; esac
    done
}
# A new ext4 of SIZE in FILE, loop-mounted at WHERE as an external drive until the test ends.
mount_drive() { # FILE SIZE WHERE
    truncate -s "$2" "$1"
    mkfs.ext4 -q -F "$1"
    zlv_loop_device "$1" "$2"
    mkdir -p "$3"
    mount "$ZLV_LOOP" "$3"
    zlv_on_exit umount -l "$3"
}

shot() { timeout 20 import -window "$1" "$2" 2>/dev/null; }
ocr() { # PNG: light text on dark reads best enlarged and inverted, dark on light as it is
    convert "$1" -resize 200% -colorspace gray "$work/ocr-a.png" &&
        convert "$work/ocr-a.png" -negate "$work/ocr-b.png" || return 1
    for picture in "$work/ocr-a.png" "$work/ocr-b.png"; do
        OMP_THREAD_LIMIT=1 timeout 30 tesseract "$picture" stdout 2>/dev/null
    done | tr -s ' \n' ' ' | tee "$work/ocr.txt"
}
