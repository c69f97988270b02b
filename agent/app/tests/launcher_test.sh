#!/usr/bin/env bash
# hostshifter's root launcher as a user meets it: the real program started by the user "zrtest" on
# a private Xvfb display, xdotool typing into its dialog, and the real su and sudo. Everything runs
# in private mount, network and pid namespaces: passwd, shadow, group, sudoers and the PAM files of
# su and sudo are the test's own, in a private copy of /etc; /tmp, /run and /var/log are fresh tmpfs;
# /usr/local/sbin, first on root's search path, holds stand-ins for "date" and for the superuser
# copy of hostshifter that record what they see. Each CASE is one ctest test.
# usage: launcher_test.sh CASE HOSTSHIFTER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/testsupport/sandbox.sh"
zlv_require_root
for tool in sudo su xdotool Xvfb xauth mcookie setpriv openssl; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit "$ZLV_SKIP"; }
done

case_name=$1
hs=$2
zlv_enter_sandbox -n -p -- "$@"
# The X server compiles keymaps into /var/lib/xkb under names made of the display number, which
# every case shares: side by side, one case's server would load another's half-written keymap.
zlv_tmpfs /var/lib/xkb mode=0755

work=/tmp/work
records=$work/records
# The launcher runs as the user: its lines go to the user's own log, root's is not its to write.
log=$work/home/.zolvane/zolvane.log
uid=2301
display=:7
# Passwords with blanks, quotes and letters outside ASCII: they must reach su and sudo as UTF-8.
root_password="Wurzel Paß'7"
user_password="Grüße zr\"1"
# An X authority path with a quote, which su's command line must carry unchanged.
user_auth="$work/it's mine/.Xauthority"

fail() {
    echo "FAIL ($case_name): $*" >&2
    for f in "$records"/* "$work"/launcher.out "$work"/launcher.err; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    [ -f "$log" ] && { echo "--- trace log (end)" >&2; tail -n 40 "$log" >&2; }
    exit 1
}

zlv_tmpfs /tmp size=64m,mode=1777
zlv_tmpfs /run size=16m,mode=0755
zlv_tmpfs /var/log size=16m,mode=0755
zlv_tmpfs /usr/local/sbin size=16m,mode=0755
mkdir -p /run/sudo "$records" "$work/root" "$work/home" "$(dirname "$user_auth")"
chown "$uid:$uid" "$work/home" "$(dirname "$user_auth")"

# --- users, password hashes, sudoers and PAM -------------------------------------------------
zlv_private_etc "$work/etc"
hash() { printf '%s' "$1" | openssl passwd -6 -stdin; }
cat >"$work/etc/passwd" <<EOF
root:x:0:0:root:$work/root:/bin/sh
zrtest:x:$uid:$uid:launcher test:$work/home:/bin/sh
EOF
cat >"$work/etc/shadow" <<EOF
root:$(hash "$root_password"):19000:0:99999:7:::
zrtest:$(hash "$user_password"):19000:0:99999:7:::
EOF
cat >"$work/etc/group" <<EOF
root:x:0:
tty:x:5:
zrtest:x:$uid:
EOF
# Every sudo asks anew (no timestamps), logs nowhere and resolves no host name.
sudoers() { # RULE-TAGS
    cat >"$work/etc/sudoers" <<EOF
Defaults secure_path="/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin"
Defaults !syslog, !fqdn, !lecture, timestamp_timeout=0, passwd_tries=1
root ALL=(ALL:ALL) ALL
zrtest ALL=(ALL:ALL) $1 ALL
EOF
}
sudoers ""
chmod 0440 "$work/etc/sudoers"
chmod 0640 "$work/etc/shadow"
printf '%s\n' "auth required pam_unix.so" "account required pam_unix.so" "session required pam_unix.so" \
    >"$work/etc/pam.d/su"
cp "$work/etc/pam.d/su" "$work/etc/pam.d/sudo"

# --- the stand-ins on root's search path ---------------------------------------------------
printf '%s\n%s\n' "$root_password" "$user_password" >"$work/secrets"
chmod 0600 "$work/secrets"
cat >/usr/local/sbin/date <<EOF
#!/bin/sh
echo "uid=\$(id -u)" >>"$records/date"
exec /bin/date "\$@"
EOF
# The superuser copy: who it runs as, the display and X authority it got, whether that cookie can
# be read, whether anything more arrives on its standard input, and whether a password shows in
# any process's arguments or environment; then it ends as the test chose.
cat >/usr/local/sbin/hostshifter <<EOF
#!/bin/sh
{
    echo "uid=\$(id -u)"
    echo "DISPLAY=\$DISPLAY"
    echo "XAUTHORITY=\$XAUTHORITY"
    if xauth -f "\$XAUTHORITY" list 2>/dev/null | grep -q MIT-MAGIC-COOKIE-1; then echo cookie=read; else echo cookie=unreadable; fi
    echo "folder=\$(stat -c '%a %U' "\$(dirname "\$XAUTHORITY")")"
    echo "copy=\$(stat -c '%a %U' "\$XAUTHORITY")"
    if read -r -t 1 _line; then echo stdin=more; else echo stdin=none; fi
    for f in /proc/[0-9]*/cmdline /proc/[0-9]*/environ; do
        tr '\\0' '\\n' <"\$f" 2>/dev/null | grep -qFf "$work/secrets" && echo "password in \$f"
    done
    echo end
} >>"$records/copy"
[ -f "$work/copy-stderr" ] && cat "$work/copy-stderr" >&2
exit "\$(cat "$work/copy-exit" 2>/dev/null || echo 0)"
EOF
chmod 0755 /usr/local/sbin/date /usr/local/sbin/hostshifter

# --- the display -----------------------------------------------------------------------------
xauth -q -f "$work/xvfb.auth" add "$display" . "$(mcookie)"
cp "$work/xvfb.auth" "$user_auth"
chown "$uid:$uid" "$user_auth"
chmod 0600 "$user_auth"
Xvfb "$display" -auth "$work/xvfb.auth" -nolisten tcp -screen 0 1024x768x24 -noreset 2>"$work/xvfb.log" &
zlv_on_exit kill "$!"
zlv_wait_for_file "/tmp/.X11-unix/X${display#:}" 20 || fail "Xvfb did not start"
export DISPLAY=$display XAUTHORITY=$work/xvfb.auth
# A German layout holds every letter of the passwords: xdotool then presses real keys instead of
# rebinding a spare one for each letter, which the launcher can read with the old binding.
setxkbmap -layout de || fail "no German keyboard layout"

# --- helpers ---------------------------------------------------------------------------------
# The id of the visible window titled exactly NAME, waiting up to SECONDS (default 30).
wait_window() {
    local tries=$(( ${2:-30} * 10 )) id
    while :; do
        id=$(xdotool search --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[.[\*^$]/\\&/g')\$" 2>/dev/null | head -n 1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

window_gone() { # ID [SECONDS]
    local tries=$(( ${2:-30} * 10 ))
    while xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

keys() { # WINDOW KEY...
    xdotool windowfocus --sync "$1"
    shift
    xdotool key --delay 40 "$@"
}

type_text() { # WINDOW TEXT
    xdotool windowfocus --sync "$1"
    xdotool type --delay 40 -- "$2"
}

# The launcher as zrtest, in the background, in a plain environment of the user's.
start_launcher() {
    : >"$work/launcher.out"
    rm -f "$records"/*
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
        env -i HOME="$work/home" USER=zrtest LOGNAME=zrtest PATH=/usr/bin:/bin LANG=C.UTF-8 \
        DISPLAY="$display" XAUTHORITY="$user_auth" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none \
        DBUS_SESSION_BUS_ADDRESS=disabled: ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
        "$hs" >"$work/launcher.out" 2>"$work/launcher.err" </dev/null &
    launcher=$!
    dialog=$(wait_window "Run as root...") || fail "no launcher dialog"
}

# Waits for the launcher's end (60 s) and expects its exit status.
expect_exit() {
    local tries=600
    while kill -0 "$launcher" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { kill -KILL "$launcher"; fail "$2: the launcher did not end"; }
        sleep 0.1
    done
    rc=0
    wait "$launcher" || rc=$?
    [ "$rc" = "$1" ] || fail "$2: exit status $rc, expected $1"
}

# Chooses the command: sudo is checked at the start; Tab reaches the checked button, Right the next.
choose() { # sudo|su
    [ "$1" = sudo ] && return 0
    keys "$dialog" Tab Right shift+Tab
}

# An error box over the dialog, closed with Return; TEXT must be the last log line of its kind.
expect_error_box() { # LOG-TEXT WHAT
    local box
    box=$(wait_window "Zolvane Relocor Agent") || fail "$2: no error box"
    grep -qF "$1" "$log" || fail "$2: '$1' not logged"
    keys "$box" Return
    window_gone "$box" || fail "$2: the error box stays"
}

expect_record() { # FILE LINE WHAT
    grep -qxF -- "$2" "$records/$1" 2>/dev/null || fail "$3: $1 did not record '$2'"
}

common_checks() { # WHAT
    local pw
    ! grep -qF "password in" "$records/copy" 2>/dev/null || fail "$1: a password is visible in /proc"
    for pw in "$root_password" "$user_password"; do
        ! grep -qF -- "$pw" "$log" || fail "$1: a password is in the log"
    done
    [ -z "$(find /tmp -maxdepth 1 -name 'XAUTH-*')" ] || fail "$1: an X authority copy is left"
}

password_for() { [ "$1" = sudo ] && printf '%s' "$user_password" || printf '%s' "$root_password"; }

# The flows both commands share: Escape; a wrong password, then the right one; a copy that fails.
run_command_flows() { # sudo|su
    local cmd=$1 pw
    pw=$(password_for "$cmd")

    start_launcher
    keys "$dialog" Escape
    expect_exit 254 "$cmd: Escape"
    grep -qF "AG00010.04" "$log" || fail "$cmd: refusal not logged"
    [ ! -e "$records/date" ] || fail "$cmd: Escape ran date"

    truncate -c -s 0 "$log"
    start_launcher
    choose "$cmd"
    type_text "$dialog" "wrong"
    keys "$dialog" Return
    expect_error_box "Failed to exec text command with $cmd settings, 0x8b61001" "$cmd: wrong password"
    [ -n "$(wait_window "Run as root..." 1)" ] || fail "$cmd: the dialog went after a wrong password"
    keys "$dialog" ctrl+a BackSpace
    type_text "$dialog" "$pw"
    keys "$dialog" Return
    expect_exit 0 "$cmd: right password"
    grep -qF "AG00010.03" "$log" || fail "$cmd: acceptance not logged"
    [ "$(cat "$records/date")" = "uid=0" ] || fail "$cmd: date did not run once as root"
    expect_record copy "uid=0" "$cmd"
    expect_record copy "DISPLAY=$display" "$cmd"
    expect_record copy "cookie=read" "$cmd"
    expect_record copy "stdin=none" "$cmd"
    common_checks "$cmd"
    copy_record=$(cat "$records/copy")

    truncate -c -s 0 "$log"
    echo 3 >"$work/copy-exit"
    start_launcher
    choose "$cmd"
    type_text "$dialog" "$pw"
    keys "$dialog" Return
    window_gone "$dialog" || fail "$cmd: the dialog stays while the copy runs"
    expect_error_box "Failed to run ZRV with $cmd settings, 0x8b61001" "$cmd: copy exit 3"
    expect_exit 254 "$cmd: copy exit 3"
    grep -qF "AG00010.04" "$log" || fail "$cmd: copy exit 3: refusal not logged"
    rm "$work/copy-exit"
    common_checks "$cmd: copy exit 3"
}

case $case_name in
su)
    run_command_flows su
    # su hands on the user's X authority path as it is, quote and all.
    grep -qxF "XAUTHORITY=$user_auth" <<<"$copy_record" || fail "su: XAUTHORITY did not arrive unchanged"
    grep -qF "AG00011.04:	0	1	0" "$log" || fail "su: the end of su is not logged"
    ;;

sudo)
    run_command_flows sudo
    # sudo reads a private copy of the cookie, gone afterwards, and the launcher's own value is back.
    xauth_line=$(grep '^XAUTHORITY=' <<<"$copy_record")
    [[ $xauth_line =~ ^XAUTHORITY=/tmp/XAUTH-[A-Za-z0-9]{6}/\.Xauthority$ ]] || fail "sudo: $xauth_line"
    grep -qxF "folder=700 zrtest" <<<"$copy_record" || fail "sudo: the copy's folder is not private"
    grep -qxF "copy=600 zrtest" <<<"$copy_record" || fail "sudo: the copy is not private"
    ! grep -qF "AG00011.15:" "$log" || fail "sudo: a copy failed (XAUTHORITY not restored after the test run?)"
    ! grep -qF "AG00011.13:" "$log" || fail "sudo: the prompt was missed"
    ;;

sudo-extras)
    # A copy that complains as sudo would, with exit 0: failure.
    printf 'SUDO: x\n' >"$work/copy-stderr"
    start_launcher
    type_text "$dialog" "$user_password"
    keys "$dialog" Return
    expect_error_box "Failed to run ZRV with sudo settings, 0x8b61001" "sudo complaint"
    expect_exit 254 "sudo complaint"
    rm "$work/copy-stderr"

    # A rule without a password: sudo never asks, nothing is written, the gathered text is logged.
    sudoers "NOPASSWD:"
    truncate -c -s 0 "$log"
    start_launcher
    type_text "$dialog" "$user_password"
    keys "$dialog" Return
    expect_exit 0 "sudo without a password"
    grep -qF "AG00011.13:" "$log" || fail "sudo without a password: no AG00011.13 line"
    expect_record copy "uid=0" "sudo without a password"
    expect_record copy "stdin=none" "sudo without a password"
    common_checks "sudo without a password"
    ;;

su-silent)
    # An su that never asks: after its time the launcher gives up, having written nothing to it.
    cat >"$work/fake-su" <<EOF
#!/bin/sh
trap 'echo terminated >>"$work/su-record"; exit 1' TERM
echo "su: no prompt from here"
if read -r line; then echo "read: \$line" >>"$work/su-record"; fi
EOF
    chmod 0755 "$work/fake-su"
    install -m 0666 /dev/null "$work/su-record"
    mount --bind "$work/fake-su" /bin/su
    start_launcher
    choose su
    type_text "$dialog" "$root_password"
    keys "$dialog" Return
    expect_error_box "Failed to exec text command with su settings, 0x8b61001" "silent su"
    grep -qx terminated "$work/su-record" || fail "silent su: it was not ended"
    ! grep -q '^read:' "$work/su-record" || fail "silent su: the password was written to it"
    keys "$dialog" Escape
    expect_exit 254 "silent su"
    common_checks "silent su"
    ;;

*)
    fail "unknown case"
    ;;
esac
