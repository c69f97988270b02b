#!/usr/bin/env bash
# The agent's report runs end to end, in private mount and network namespaces whose /etc/hosts maps
# the report server's name to nginx (TLS on 127.0.0.1:443 under a test CA) before the python
# report back end; nginx keeps every request body, so the uploaded archive can be read back.
#   send    zlv-reportruns send against the server's answers, with a light core of lcore_crashme
#           and with the common logs only; hostshifter -c --problem-report.
#   dialog  zlv-reportruns dialog on a private Xvfb with openbox, driven by xdotool, posting
#           through squid with basic authentication; every state is saved as PNG in SHOTS.
#   cancel  the wait dialog's Cancel while the report is being collected.
# usage: report_runs_test.sh CASE TOOL CRASHME REPORT_HOST STATS_HOST SHOTS HOSTSHIFTER
set -euo pipefail
[ -n "${ZLV_TRACE:-}" ] && set -x
case_name=$1 tool=$2 crashme=$3 report_host=$4 stats_host=$5 shots=$6 hostshifter=$7
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/testsupport/sandbox.sh"
. "$root/testsupport/peers/nginx.sh"
zlv_require_root
if [ "$case_name" != send ]; then
    for program in Xvfb xauth mcookie xdotool openbox import squid htpasswd; do
        command -v "$program" >/dev/null || { echo "skipped: $program is not installed" >&2; exit "$ZLV_SKIP"; }
    done
fi
zlv_enter_sandbox -n -- "$@"
zlv_tmpfs /tmp size=256m,mode=1777
zlv_tmpfs /var/log size=64m,mode=0755
# Root's own log folder, which the common logs take too, is the test's alone.
zlv_tmpfs "$(getent passwd 0 | cut -d: -f6)" size=16m,mode=0700
unset TMPDIR ZLV_CONSOLE_LOG https_proxy http_proxy HTTPS_PROXY HTTP_PROXY no_proxy
work=/tmp/work
reports="/tmp/Problem Reports"
mkdir -p "$work/state" "$work/conf" "$work/nginx/temp"
cd "$work"
export HOME=$work ZOLVANE_CONFIG_DIR=$work/conf LANG=C.UTF-8

fail() {
    echo "FAIL ($case_name): $*" >&2
    for f in out err tool.out tool.err state/checks nginx/error.log squid/access.log squid/cache.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 25 "$f" >&2; }
    done
    exit 1
}

# --- the report server -------------------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=report test CA" -days 2 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$report_host" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:%s\nbasicConstraints=CA:FALSE\n' "$report_host" "$stats_host" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.pem 2>/dev/null
install -m 0644 ca.pem conf/report-ca.pem
zlv_private_etc "$work/etc"
printf '127.0.0.1 %s %s\n' "$report_host" "$stats_host" | zlv_etc_file hosts
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' | zlv_etc_file resolv.conf
printf 'hosts: files dns\n' | zlv_etc_file nsswitch.conf

backend_port=$(zlv_free_port)
python3 "$root/testsupport/peers/report_backend.py" "$backend_port" "$work/state" &
zlv_on_exit kill "$!"
zlv_wait_for_port "$backend_port" || fail "the back end did not start"

# nginx keeps each request body in a file of its own, which uploaded() reads back.
nginx_start() {
    zlv_nginx_report_server "$work/nginx" "$work/server.pem" "$work/server.key" "$backend_port" \
        "access_log off; client_body_in_file_only on;" || fail "nginx did not start"
}
zlv_on_exit zlv_nginx_stop

# The report type and the files of the last uploaded archive, one line.
uploaded() {
    python3 - "$work/nginx/temp/body" <<'PY'
import glob, io, os, re, sys, tarfile
bodies = sorted((p for p in glob.glob(sys.argv[1] + "/**", recursive=True) if os.path.isfile(p)), key=os.path.getmtime)
body = open(bodies[-1], "rb").read()
archive = tarfile.open(fileobj=io.BytesIO(body[body.index(b"\r\n\r\n") + 4:body.rindex(b"\r\n--")]), mode="r:gz")
files = {m.name.split("/", 1)[1]: m for m in archive.getmembers() if m.isfile()}
xml = archive.extractfile(files["Report.xml"]).read().decode()
print(re.search(r"<ReportType>(\d+)</ReportType>", xml).group(1), *sorted(files))
PY
}
nothing_left() { [ -z "$(ls -A "$reports" 2>/dev/null)" ]; }
printf 'system line\n' > /var/log/zolvane.log

send_case() {
    nginx_start
    # ANSWER EXIT COMMAND...: one console run, which leaves no report folder or archive.
    run_send() {
        local answer=$1 expected=$2 rc=0
        shift 2
        printf '%s' "$answer" > state/answer
        : > state/checks
        find nginx/temp/body -type f -delete 2>/dev/null || true
        "$@" > out 2> err || rc=$?
        [ "$rc" = "$expected" ] || fail "$* with '$answer': exit $rc"
        grep -q '^ok ' state/checks || fail "$* with '$answer': the back end saw $(cat state/checks)"
        nothing_left || fail "$* left $(ls -A "$reports")"
    }
    send() { run_send "$1" "$2" "$tool" send "${@:3}"; }
    sent() { [ "$(cat out)" = "The problem report was successfully sent with id: $1" ] || fail "stdout: $(cat out)"; }
    not_sent() {
        [ ! -s out ] && [ "$(grep -c 'Failed to send a problem report' err)" = 1 ] || fail "no failure line"
        grep -q 'Send problem report finished with res: 0x80000001' err || fail "no 0x80000001 in the log"
    }

    send 'status=OK;a1b2c3' 0
    sent a1b2c3
    read -r type files <<<"$(uploaded)"
    [ "$type" = 15 ] || fail "problem report type $type"
    case " $files " in *" CrashDump0 "*) fail "a problem report with a dump: $files" ;; esac
    case " $files " in *" HostInfo.xml "*) ;; *) fail "the full report has no host information: $files" ;; esac

    # Threads whose own clean-up comes after the process's, as on a loaded machine: the post
    # thread leaves no OpenSSL state for the leak check.
    ZLV_TEST_LATE_THREAD_END=1 send 'status=OK;a1b2c3' 0 --common-logs-only
    sent a1b2c3
    send 'status=FAIL;x' 255 --common-logs-only
    not_sent
    send 'a1b2c3' 255 --common-logs-only
    not_sent
    send 'status=FAIL;id1;status=OK;id2' 0 --common-logs-only
    sent id2

    # A light core of a real crash.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:handle_segv=0:allow_user_segv_handler=1:verify_asan_link_order=0" \
        "$crashme" --report-tool /bin/true segv > crash.out 2>&1 || true
    core=$(ls /tmp/zolvane_crash_dumps/*.lcore 2>/dev/null | head -1)
    [ -n "$core" ] || fail "lcore_crashme left no core: $(tail -3 crash.out)"
    send 'status=OK;a1b2c3' 0 --dump "$core"
    sent a1b2c3
    read -r type files <<<"$(uploaded)"
    [ "$type" = 14 ] || fail "crash report type $type"
    case " $files " in *" CrashDump0 "*) ;; *) fail "crash report without its dump: $files" ;; esac
    case " $files " in *" HostInfo.xml "*) ;; *) fail "crash report without host information: $files" ;; esac
    send 'status=OK;a1b2c3' 0 --dump "$core" --common-logs-only
    [ "$(uploaded)" = "14 CrashDump0 Report.xml zolvane-system.log" ] || fail "common logs only: $(uploaded)"

    # The agent's console report mode.
    run_send 'status=OK;a1b2c3' 0 "$hostshifter" -c --problem-report
    sent a1b2c3
    [ "$(uploaded | cut -d' ' -f1)" = 15 ] || fail "hostshifter's report: $(uploaded)"
}

# --- graphical runs ------------------------------------------------------------------------------
display_start() {
    local display=:$((100 + RANDOM % 800))
    xauth -q -f "$work/xvfb.auth" add "$display" . "$(mcookie)"
    # Private /tmp: the display's socket is ours alone.
    Xvfb "$display" -auth "$work/xvfb.auth" -nolisten tcp -screen 0 1280x800x24 -noreset 2>xvfb.log &
    zlv_on_exit kill "$!"
    zlv_wait_for_file "/tmp/.X11-unix/X${display#:}" 20 || fail "Xvfb did not start"
    export DISPLAY=$display XAUTHORITY=$work/xvfb.auth QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none \
        DBUS_SESSION_BUS_ADDRESS=disabled: ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
    openbox --config-file /dev/null > openbox.log 2>&1 &
    zlv_on_exit kill "$!"
    # The collection waits in dpkg until the test lets it go.
    mkdir bin
    printf '#!/bin/sh\nfor i in $(seq 300); do [ -e %s/go ] && break; sleep 0.1; done\necho "base-files\tinstall"\n' \
        "$work" > bin/dpkg
    chmod +x bin/dpkg
    export PATH=$work/bin:$PATH
}
mkdir -p "$shots"
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
has_window() { [ -n "$(windows "$1")" ]; }
# TITLE FILE: waits for the window and saves it as PNG.
shot() {
    zlv_wait_until 60 has_window "$1" || fail "no window '$1'"
    local id
    id=$(windows "$1" | head -1)
    sleep 0.5
    import -window "$id" "$shots/$2" 2>/dev/null || fail "no picture of '$1'"
    echo "$id"
}
press() { # WINDOW KEYS...
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
    xdotool key --clearmodifiers "${@:2}"
}
app="Zolvane Relocor Agent"
start_tool() {
    "$tool" dialog "$@" > tool.out 2> tool.err &
    tool_pid=$!
}
tool_ended() { ! kill -0 "$tool_pid" 2>/dev/null; }
logged() { grep -qF -- "$1" tool.err; }

dialog_case() {
    display_start
    mkdir squid && chown proxy: squid
    htpasswd -b -c squid/htpasswd user password 2>/dev/null && chmod 0644 squid/htpasswd
    cat > squid/squid.conf <<CONF
http_port 127.0.0.1:3128
pid_filename $work/squid/squid.pid
cache_effective_user proxy
cache deny all
logformat peer %un %rm %ru %>Hs
access_log stdio:$work/squid/access.log peer
cache_log $work/squid/cache.log
cache_store_log none
coredump_dir $work/squid
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
auth_param basic program /usr/lib/squid/basic_ncsa_auth $work/squid/htpasswd
auth_param basic children 2 startup=1
auth_param basic realm zlvtest
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all
CONF
    squid -N -f squid/squid.conf &
    zlv_on_exit kill "$!"
    zlv_wait_for_port 3128 20 || fail "squid did not start"
    export https_proxy=http://user:password@127.0.0.1:3128

    start_tool
    shot "$app" 1-wait.png > /dev/null
    touch go
    report=$(shot "Problem Report for $app" 2-report.png)
    press "$report" alt+h
    zlv_wait_until 20 grep -qx 'help 32637' tool.out || fail "help did not reach the application"

    # Nothing listens on 443: squid cannot connect.
    press "$report" alt+s
    box=$(shot "$app" 3-error.png)
    logged "Network proxy is detected, host = '127.0.0.1', port = 3128" || fail "no proxy line"
    ! grep -qF password tool.err || fail "the trace log holds the password"
    press "$box" Return
    zlv_wait_until 20 eval '! has_window "$app"' || fail "the error box stayed"

    nginx_start
    printf 'late' > state/answer
    press "$report" alt+s
    shot "Problem Report for $app" 4-progress.png > /dev/null
    box=$(shot "$app" 5-success.png)
    logged "Problem report late was successfully delivered to Zolvane" || fail "no delivery line"
    press "$box" Return
    zlv_wait_until 30 tool_ended || fail "the dialog did not close after the post"
    wait "$tool_pid" || fail "dialog exit $?"
    grep -q '^ok ' state/checks || fail "the back end saw $(cat state/checks)"
    grep -q "^user CONNECT $report_host:443 200" squid/access.log || fail "no CONNECT of the user at squid"
    ls "$reports"/*/Report.xml > /dev/null 2>&1 || fail "the report folder did not stay"
}

cancel_case() {
    display_start
    start_tool
    wait=$(shot "$app" cancel-wait.png)
    press "$wait" Escape
    zlv_wait_until 20 eval '! has_window "$app"' || fail "the wait dialog stayed"
    logged "Problem report collecting result" && fail "the collection ended before the cancel"
    touch go
    zlv_wait_until 60 tool_ended || fail "the run did not end"
    wait "$tool_pid" || fail "dialog exit $?"
    logged "Error : Problem report collecting failed with error 0x8000005" || fail "no cancel line"
    has_window "Problem Report for $app" && fail "a report dialog after the cancel"
    nothing_left || fail "the cancelled report left $(ls -A "$reports")"
}

"${case_name}_case"
echo "ok"
