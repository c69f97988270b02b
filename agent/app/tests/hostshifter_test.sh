#!/usr/bin/env bash
# hostshifter as a program, run as root in private mount and network namespaces (its own /tmp,
# /run and /var/log on tmpfs, only lo up, so TCP port 1622 is free): the command line, the key
# file, console operation against the python IOChannel client, logins against PAM (with pamtester
# and tshark beside), UDP discovery against the python UDP peer, stop signals, a port held by
# socat, daemon operation with its failures (a second daemon beside the first included), and disk
# captures of loop disks asked for by the python IOChannel client and built through the agent's
# acceptor by the python remote disk image client. Each CASE is one ctest test.
# usage: hostshifter_test.sh CASE HOSTSHIFTER FAKE_SDK_START MSPACK_LIBRARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/testsupport/sandbox.sh"
zlv_require_root

case_name=$1
hs=$2
fake_sdk=$3
mspack=$4
peers=$root/testsupport/peers
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
log=/var/log/zolvane.log
pidfile=/run/zlv_zragent.pid
version_line="Zolvane Relocor Agent 10.0.2 (27712) rev 1054810"

fail() {
    echo "FAIL ($case_name): $*" >&2
    for f in "$work"/out "$work"/err; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    [ -f "$log" ] && { echo "--- trace log (end)" >&2; tail -n 40 "$log" >&2; }
    exit 1
}

# Waits until FILE holds TEXT (default 30 s).
wait_for_text() {
    zlv_wait_for_text "$1" "$2" "${3:-30}"
}

# Waits until the process is gone (default 30 s).
wait_gone() {
    local tries=$(( ${2:-30} * 20 ))
    while kill -0 "$1" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

port_listening() {
    [ -n "$(ss -ltnH 'sport = :1622')" ]
}

# Runs the program to its end: rc, and its output in $work/out and $work/err.
run() {
    rc=0
    "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
}

# Expects the last run's exit code, standard output and standard error.
expect_run() {
    local what=$1
    [ "$rc" = "$2" ] || fail "$what: exit code $rc, expected $2"
    [ "$(cat "$work/out")" = "$3" ] || fail "$what: unexpected output"
    [ "$(cat "$work/err")" = "${4:-}" ] || fail "$what: unexpected error output"
}

# Ends a process of ours that is still running at the end of the test: by its id, once it is
# sure to be the agent.
kill_agent() {
    [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$2")" ] && kill -KILL "$1"
}

# The console agent in the background, its output in $work/out and $work/err.
start_agent() {
    "$hs" "$@" >"$work/out" 2>"$work/err" </dev/null &
    agent=$!
    zlv_on_exit kill_agent "$agent" "$hs"
}

# The console agent over the disks of add_disk only.
start_agent_on_disks() {
    export ZLV_KESTRUNE_DISKS=$disks
    start_agent -c
    wait_for_text "$work/out" "Ready to migrate" || fail "not ready"
}

stop_agent() {
    kill "-$1" "$agent"
    rc=0
    wait "$agent" || rc=$?
}

usage() {
    printf '%s\n' "Usage: hostshifter [arguments]" "" "Arguments:" \
        "    -v, --version         Output version information and exit" \
        "    -h, --help            Display this help and exit" \
        "    -c, --console         Force run in console mode" \
        "    -g, --gui             Force run in graphical mode" \
        "    --regkey <auth_key>   Install the authentication key for passwordless access" \
        "                          to the source computer." \
        "    --unregkey <auth_key> Delete the authentication key for passwordless access" \
        "                          to the source computer."
}

# A private /etc whose users are admin1 (in wheel) and user1 (no administrator), both with
# $password, and the agent's own PAM service.
password='Adm1n-pass'
private_users() {
    local etc=$work/etc hash
    zlv_private_etc "$etc"
    hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin)
    printf '%s\n' "root:x:0:0:root:/root:/bin/sh" "admin1:x:3001:3001::/nonexistent:/bin/sh" \
        "user1:x:3002:3002::/nonexistent:/bin/sh" >"$etc/passwd"
    printf '%s\n' "root:*:19000:0:99999:7:::" "admin1:$hash:19000:0:99999:7:::" \
        "user1:$hash:19000:0:99999:7:::" >"$etc/shadow"
    printf '%s\n' "root:x:0:" "wheel:x:10:admin1" "admin1:x:3001:" "user1:x:3002:" >"$etc/group"
    printf '%s\n' "auth required pam_unix.so nodelay" "account required pam_unix.so" >"$etc/pam.d/zragent"
    chmod 0600 "$etc/shadow"
}

# A process of nobody logs to its own file, $nobody_log, in a home that a private /etc gives it.
nobody_home() {
    nobody_log=$work/nobody/.zolvane/zolvane.log
    zlv_private_etc "$work/etc"
    awk -F: -v OFS=: -v home="$work/nobody" '$1 == "nobody" { $6 = home } 1' "$work/etc/passwd" >"$work/passwd"
    cat "$work/passwd" >"$work/etc/passwd"
    install -d -o 65534 -g 65534 "$work/nobody"
}

# Disks of a capture: loop devices, the only ones the agent's disk API opens (ZLV_KESTRUNE_DISKS).
disks=
add_disk() {   # FILE SIZE: a loop device on FILE, its table from sfdisk's script on standard input
    zlv_loop_device "$1" "$2"
    sfdisk -q "$ZLV_LOOP"
    partx -a "$ZLV_LOOP"
    zlv_on_exit partx -d "$ZLV_LOOP"
    disks=${disks:+$disks:}$ZLV_LOOP
}

# Appends numbered lines ("line N") to FILE until the test ends, each synced before the next (an
# fsync: a journal commit on ext4).
append_lines() {
    ( i=0; while :; do i=$((i + 1)); echo "line $i" >>"$1"; sync "$1"; sleep 0.01; done ) &
    zlv_on_exit kill "$!"
}
# Whether FILE holds "line 1" to "line N" and nothing else, N > 0.
whole_lines() {
    awk '$0 != "line " NR { bad = 1; exit } END { exit bad || NR == 0 }' "$1" && [ -z "$(tail -c 1 "$1" | tr -d '\n')" ]
}
# A loop device on partition N of the disk image FILE (its table read by partx), in $ZLV_PART; writable,
# as e2fsck opens an external journal so even when it changes nothing.
image_partition() {
    local start sectors
    read -r start sectors < <(partx -g -o START,SECTORS -n "$2" "$1")
    ZLV_PART=$(losetup --find --show -o $((start * 512)) --sizelimit $((sectors * 512)) "$1")
    zlv_on_exit losetup -d "$ZLV_PART"
}

# A disk of one ext4 partition ($src), mounted read-write at $work/mnt until the end (thawed first on
# the way out), holding 8 MiB of data.
mounted_disk() {
    add_disk "$work/src.img" 64M <<<$'label: dos\n,,L'
    src=$ZLV_LOOP
    mkfs.ext4 -q -F "${src}p1"
    mkdir "$work/mnt"
    mount "${src}p1" "$work/mnt"
    zlv_on_exit umount -l "$work/mnt"
    zlv_on_exit fsfreeze -u "$work/mnt"
    head -c 8M /dev/urandom >"$work/mnt/data"
}

# The client's side of a disk capture: python3 with the helpers below, then the case's own lines
# (standard input), with the arguments; logged in as admin1 (private_users) to the agent.
capture_client() {
    { cat <<'PY'; cat; } >"$work/client.py"
import json, os, signal, subprocess, sys, time, uuid
sys.path.insert(0, os.environ["PEERS"])
from ioc_client import IocClient, make_packet, parse_packet

def fail(text):
    sys.exit(text)

agent = IocClient("127.0.0.1", 1622, tls=True, timeout=30)
agent.connect()
if agent.login({"AuthType": "1", "UserName": "admin1", "Password": os.environ["PASSWORD"]}) != "0x8000000":
    fail("the administrator's login was refused")
number = 100

def ask(ptype, body=None):
    global number
    number += 1
    agent.send_command(make_packet(ptype, number=number, body=body))
    return number

def as_list(value):
    return value if isinstance(value, list) else [value] if value else []

# The agent's disks by device: (number, type, partition numbers in table order).
ask(120)
config = agent.next_packet(121)["body"]["SysConfig"]
disks = {}
for disk in as_list(config.get("SysDisk")):
    disks[disk["DevName"]] = (disk["Number"], disk["Type"], [v["Number"] for v in as_list(disk.get("SysVolume"))])

def capture(devices, selected=None):
    """Asks for a capture of the devices, every partition selected (or those numbered in
    `selected`); their image UUIDs, the port."""
    images = {device: str(uuid.uuid4()) for device in devices}
    listed = [{"Uuid": "{%s}" % images[d], "Type": disks[d][1], "Number": disks[d][0],
               "Partitions": {"Partition": [{"Number": p, "Selected": "1" if selected is None or p in selected else "0"}
                                            for p in disks[d][2]]}}
              for d in devices]
    asked = ask(34, body={"DiskList": {"Disk": listed}})
    answer = agent.next_packet(34)
    if answer["submit"] != 2 or answer["number"] != asked:
        fail("packet 34 answers no request: %s" % answer)
    return images, answer["params"].get("port")

def builder(image_uuid, image, kind=2, options=()):
    """The remote disk image client of the image on the acceptor: a builder, or with kind 1 a reader."""
    return subprocess.Popen([sys.executable, os.path.join(os.environ["PEERS"], "rdi_peer.py"), "--connect",
                             "127.0.0.1:1623", "--level", "1", "--pin", agent.fingerprint, "--type", str(kind),
                             "--uuid", image_uuid, "--image", image] + list(options), stdout=subprocess.PIPE)

def capture_failed(seconds=60):
    """The packet 15 that ends a failed capture; no disk may be said cloned (48) before it."""
    deadline = time.monotonic() + seconds
    while True:
        packet = parse_packet(agent.recv_command(max(0.0, deadline - time.monotonic())))
        if packet and packet["type"] == 48:
            fail("a disk was said cloned: %s" % packet)
        if packet and packet["type"] == 15:
            return packet

def wait_for_marker(marker, seconds=60):
    """The process id that a holding builder wrote to `marker`."""
    deadline = time.monotonic() + seconds
    while not (os.path.exists(marker) and open(marker).read().strip()):
        if time.monotonic() > deadline:
            fail("the builder did not hold")
        time.sleep(0.05)
    return int(open(marker).read())

def held_capture(device, image):
    """A capture of the device whose builder holds its answer 3 MiB in, while the file system at
    MOUNT is frozen for the copy: the builder and the process that holds."""
    images, port = capture([device])
    marker = image + ".held"
    peer = builder(images[device], image, options=["--hold-at", str(3 << 20), "--hold-marker", marker])
    holder = wait_for_marker(marker)
    if writes(os.path.join(os.environ["MOUNT"], "while-held"), 1):
        fail("the source was writable while the capture held it frozen")
    return images, peer, holder

def refused_left_behind(device, image, selected=None):
    """A capture of the device (its partitions numbered in `selected`) refused before anything is
    copied, in the words WORDS, as one that leaves what a file system needs behind."""
    images, port = capture([device], selected)
    peer = builder(images[device], image)
    failed = capture_failed()
    if failed["error"] != "0x8B20050" or failed["description"] != os.environ["WORDS"]:
        fail("packet 15 says %s %r" % (failed["error"], failed["description"]))
    report = json.loads(peer.communicate(timeout=60)[0])
    if report.get("bytes_written"):
        fail("the refused capture wrote %s bytes" % report["bytes_written"])

def writes(path, seconds):
    writer = subprocess.Popen(["sh", "-c", 'echo probe >>"$0"', path])
    try:
        return writer.wait(timeout=seconds) == 0
    except subprocess.TimeoutExpired:
        return False

def wait_for_line(text, seconds=60):
    deadline = time.monotonic() + seconds
    while text not in open(os.environ["AGENT_OUT"]).read():
        if time.monotonic() > deadline:
            fail("no '%s' on the agent's output" % text)
        time.sleep(0.05)
PY
    PEERS=$peers PASSWORD=$password AGENT_OUT=$work/out python3 "$work/client.py" "$@" 2>"$work/client.err" ||
        fail "client: $(tail -n 1 "$work/client.err")"
}

# Started by process 1: the agent in daemon operation stays in the foreground, writes no pid file,
# and ends on SIGTERM. Runs as process 1 of a pid namespace; prints what it saw.
if [ "$case_name" = pid1-inner ]; then
    work=$5
    "$hs" -d >"$work/pid1.out" 2>"$work/pid1.err" </dev/null &
    agent=$!
    wait_for_text "$work/pid1.out" "Ready to migrate" || { echo "not ready"; exit 1; }
    [ -e "$pidfile" ] && echo "pid file written"
    echo "parent $(ps -o ppid= -p "$agent" | tr -d ' ')"
    kill -TERM "$agent"
    rc=0
    wait "$agent" || rc=$?
    echo "exit $rc"
    exit 0
fi

zlv_enter_sandbox -n -- "$@"
zlv_tmpfs /tmp size=512m,mode=1777
zlv_tmpfs /run size=16m,mode=0755
zlv_tmpfs /var/log size=64m,mode=0755
unset TMPDIR DISPLAY ZLV_CONSOLE_LOG ZLV_LOG_LEVEL
work=/tmp/work
mkdir -p "$work"
# The agent's TLS key and certificate.
export ZOLVANE_CONFIG_DIR=$work/config

case $case_name in
options)
    run "$hs" -v
    expect_run "-v" 0 "$version_line"
    run "$hs" --version
    expect_run "--version" 0 "$version_line"
    run "$hs" -h
    expect_run "-h" 0 "$(usage)"
    run "$hs" -c -x
    expect_run "-x" 1 "$(usage)" "Error: Invalid option -x"
    [ "$(tail -c 2 "$work/err" | od -An -c | tr -d ' ')" = '\n\n' ] || fail "-x: no empty line after the error"
    run "$hs" --problem-report extra
    expect_run "--problem-report with a parameter" 1 "$(usage)" "Error: Invalid option extra"
    run "$hs" -c --crash-report
    expect_run "--crash-report last" 1 ""

    # The mode comes from the first mode option; without one and without a display: console.
    only_root="Error: Only root can perform this operation."
    warn_console="Warning: The program will run in console mode because this mode was specified first."
    warn_graphical="Warning: The program will run in graphical mode because this mode was specified first."
    nobody_home
    run "${nobody[@]}" "$hs" -c
    expect_run "non-root -c" 253 "$only_root"
    run "${nobody[@]}" "$hs"
    expect_run "non-root without a mode" 253 "$only_root"
    run "${nobody[@]}" "$hs" -c -g
    expect_run "-c -g" 253 "$warn_console
$only_root"
    # Graphical without root is the root launcher, which needs a display.
    run "${nobody[@]}" "$hs" -g -c
    expect_run "-g -c" 254 "$warn_graphical" "Error: Unable to open the display."
    grep -qF "AG00010.04" "$nobody_log" || fail "the launcher's refusal is not logged in nobody's own log"
    ! grep -qF "AG00010.04" "$log" || fail "nobody wrote into root's log"
    run "$hs" -g
    expect_run "root -g without a display" 1 "" "Error: Unable to open the display."
    # -d -g under process 1: no split, so the warning is seen.
    run unshare -fp --mount-proc "${nobody[@]}" sh -c "\"$hs\" -d -g; exit \$?"
    expect_run "-d -g" 253 "$warn_console
$only_root"
    # The rights check comes before any report.
    run "${nobody[@]}" "$hs" --problem-report
    expect_run "non-root report" 253 "$only_root"
    run "$hs" -c --crash-report /var/crash/core.1
    # The collection's audio probing may write lines of its own: the run's line comes last.
    [ "$rc" = 255 ] && [ ! -s "$work/out" ] && [ "$(tail -n 1 "$work/err")" = "Failed to send a problem report" ] ||
        fail "console report: exit $rc, last error line '$(tail -n 1 "$work/err")'"
    grep -qF "Starting Relocor crash/problem reporter (param '/var/crash/core.1')..." "$log" || fail "report start not logged"

    # ZLV_LOG_LEVEL: 0 to 4, else a warning and level 2; text that is no number is 0.
    for row in "7|bad|build" "-1|bad|build" "x|-|-" "3|-|build" "unset|-|build"; do
        IFS='|' read -r value bad build <<<"$row"
        : >"$log"
        if [ "$value" = unset ]; then run "$hs" -v; else run env ZLV_LOG_LEVEL="$value" "$hs" -v; fi
        [ "$rc" = 0 ] || fail "ZLV_LOG_LEVEL=$value: exit $rc"
        if [ "$bad" = bad ]; then
            grep -qF "Incorrect log level value ($value) in ZLV_LOG_LEVEL" "$log" || fail "ZLV_LOG_LEVEL=$value: no warning"
        elif grep -qF "Incorrect log level" "$log"; then
            fail "ZLV_LOG_LEVEL=$value: warned"
        fi
        if [ "$build" = build ]; then
            grep -qF "Zolvane Relocor Agent build 10.0.2-27712" "$log" || fail "ZLV_LOG_LEVEL=$value: no build line"
        elif grep -qF "build 10.0.2" "$log"; then
            fail "ZLV_LOG_LEVEL=$value: level-2 line written"
        fi
        # Level-0 lines are written at every level: the capture's markers around an empty block.
        sed -n 's/^.* \/hostshifter:[0-9]*:[0-9]*\/ //p' "$log" | grep -A3 -xF "stderr console output start:" >"$work/capture"
        [ "$(cat "$work/capture")" = "stderr console output start:
----------------------------
----------------------------
stderr console output end" ] || fail "ZLV_LOG_LEVEL=$value: capture markers: $(cat "$work/capture")"
    done
    [ -z "$(find /tmp -maxdepth 1 -name 'zragent.*')" ] || fail "a capture file is left"
    run env ZLV_CONSOLE_LOG=1 "$hs" -v
    grep -qF "stderr console output end" "$work/err" || fail "ZLV_CONSOLE_LOG=1: no log lines on the console"

    # A link planted at the capture file's name (the run is process 2 of its pid namespace) is
    # left alone, and nothing is captured.
    ln -s "$work/planted-target" /tmp/zragent.2
    : >"$log"
    run unshare -fp --mount-proc sh -c "\"$hs\" -v; exit \$?"
    expect_run "planted capture link" 0 "$version_line"
    [ "$(readlink /tmp/zragent.2)" = "$work/planted-target" ] || fail "the planted link was changed"
    [ ! -e "$work/planted-target" ] || fail "the link's target was made"
    ! grep -qF "stderr console output" "$log" || fail "captured through a planted link"
    ;;

keyfile)
    # The key file is in the agent's configuration folder: a name planted in /tmp stops nothing.
    key=$ZOLVANE_CONFIG_DIR/zlv_migr_agent.key
    printf 'planted\n' >/tmp/zlv_migr_agent.key
    chown 65534:65534 /tmp/zlv_migr_agent.key
    content() { od -An -c "$key" | tr -s ' '; }
    expect_key() { # what, expected text
        [ "$(stat -c '%u %a %F' "$key")" = "0 600 regular file" ] || [ "$(stat -c '%u %a %F' "$key")" = "0 600 regular empty file" ] ||
            fail "$1: key file is $(stat -c '%u %a %F' "$key")"
        [ "$(cat "$key"; echo x)" = "$2x" ] || fail "$1: key file holds '$(cat "$key")'"
    }
    run "$hs" --regkey K1
    expect_run "regkey" 0 ""
    expect_key "regkey" $'K1\n'
    run "$hs" --regkey xK2
    expect_key "second regkey" $'K1\nxK2\n'
    for args in "--regkey K3 x" "-c --regkey K3" "--regkey"; do
        option=--regkey
        run "$hs" $args
        expect_run "$args" 1 "Error: The argument $option requires a parameter."
    done
    run "$hs" --unregkey
    expect_run "--unregkey alone" 1 "Error: The argument --unregkey requires a parameter."
    expect_key "misused options" $'K1\nxK2\n'

    run "$hs" --unregkey K9
    expect_run "unregkey of an absent key" 0 ""
    expect_key "unregkey of an absent key" $'K1\nxK2\n'
    # Only whole lines go: "K2" is a part of "xK2" and stays there.
    run "$hs" --unregkey K2
    expect_key "unregkey of a part of a key" $'K1\nxK2\n'
    run "$hs" --unregkey K1
    expect_key "unregkey" $'xK2\n'
    run "$hs" --unregkey xK2
    expect_run "unregkey of the only key" 0 ""
    expect_key "unregkey of the only key" ""
    [ -z "$(find "$ZOLVANE_CONFIG_DIR" -maxdepth 1 -name 'zlv_migr_agent.key.*')" ] || fail "a temporary key file is left"
    [ "$(cat /tmp/zlv_migr_agent.key)" = planted ] || fail "the planted name in /tmp was touched"

    # Without root nothing changes, and nothing is made.
    printf 'K1\n' >"$key"
    run "${nobody[@]}" "$hs" --regkey K5
    expect_run "non-root regkey" 1 ""
    run "${nobody[@]}" "$hs" --unregkey K1
    expect_run "non-root unregkey" 1 ""
    expect_key "non-root" $'K1\n'
    rm "$key"
    run "${nobody[@]}" "$hs" --regkey K5
    [ "$rc" = 1 ] && [ ! -e "$key" ] || fail "non-root regkey made the key file"
    run "$hs" --unregkey K5
    expect_run "unregkey without a key file" 1 ""
    grep -qF "Can't open key file for read/write access" "$log" || fail "refusal not logged"

    # A planted link, a file of another owner and one its group may write are refused, untouched.
    printf 'target\n' >"$work/target"
    ln -s "$work/target" "$key"
    for action in --regkey --unregkey; do
        run "$hs" "$action" target
        [ "$rc" = 1 ] || fail "$action through a planted link: exit $rc"
    done
    [ "$(cat "$work/target")" = target ] && [ -L "$key" ] || fail "the planted link or its target changed"
    rm "$key"
    for owner_mode in "65534:0 0600" "0:0 0620" "0:0 0602"; do
        printf 'K1\n' >"$key"
        chown "${owner_mode% *}" "$key"
        chmod "${owner_mode#* }" "$key"
        for action in --regkey --unregkey; do
            run "$hs" "$action" K1
            [ "$rc" = 1 ] || fail "$action on a key file $owner_mode: exit $rc"
        done
        [ "$(cat "$key")" = K1 ] || fail "key file $owner_mode changed"
        rm "$key"
    done
    ;;

console)
    # The program copied beside a libs folder that holds the mspack library.
    mkdir -p "$work/bin/libs"
    cp "$hs" "$work/bin/hostshifter"
    cp "$mspack" "$work/bin/libs/libzlv_mspack.so"
    hs=$work/bin/hostshifter
    run "$hs" --regkey K-console
    [ "$rc" = 0 ] || fail "--regkey"
    start_agent -c
    wait_for_text "$work/out" "Ready to migrate" || fail "not ready"
    port_listening || fail "nothing listens on 1622"
    grep -qF "File 'libzlv_mspack.so' found, path = '$work/bin/libs/libzlv_mspack.so'" "$log" || fail "mspack not found"
    grep -qF "The mspack library '$work/bin/libs/libzlv_mspack.so' is loaded" "$log" || fail "mspack not loaded"
    ! grep -qF "AG00010.10" "$log" || fail "mspack reported missing"

    # A connection is the client once it has logged in (here with a stored key): one that has not
    # is no client, a first login makes the others go, and a packet before the login drops its
    # connection without a client ever being connected.
    python3 - "$peers" "$work/out" <<'PY' || fail "client exchange"
import socket, sys, time
sys.path.insert(0, sys.argv[1])
from ioc_client import IocClient, make_packet

def count_text(text):
    with open(sys.argv[2]) as f:
        return f.read().count(text)

def wait_count(text, count, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if count_text(text) >= count:
            return
        time.sleep(0.05)
    sys.exit("no '%s' (%d) on the agent's output" % (text, count))

def dropped(action):
    try:
        action()
    except (TimeoutError, socket.timeout):
        sys.exit("the agent did not drop the connection in time")
    except OSError:
        return True
    return False

key = {"AuthType": "3", "CheckData": "K-console"}
idle = IocClient("127.0.0.1", 1622, tls=True, timeout=30)
idle.connect()
time.sleep(1)
if count_text("Connected to Zolvane Relocor") != 0:
    sys.exit("a connection that has not logged in is the client")
second = IocClient("127.0.0.1", 1622, tls=True, timeout=30, source="127.0.0.2")
second.connect()
if second.login(key) != "0x8000000":
    sys.exit("the stored key was refused")
wait_count("Connected to Zolvane Relocor", 1)
if not dropped(lambda: idle.recv_command(15)):
    sys.exit("the connection without a login stayed beside the client")
idle.close()
second.close()
wait_count("Connection closed. Ready to migrate", 1)
early = IocClient("127.0.0.1", 1622, tls=True, timeout=30)
early.connect()
early.send_command(make_packet(33))
if not dropped(lambda: early.recv_command(15)):
    sys.exit("a packet came back before the login")
early.close()
if count_text("Connected to Zolvane Relocor") != 1:
    sys.exit("a connection dropped before its login was the client")
third = IocClient("127.0.0.1", 1622, tls=True, timeout=30)
third.connect()
if third.login(key) != "0x8000000":
    sys.exit("the stored key was refused the second time")
wait_count("Connected to Zolvane Relocor", 2)
third.close()
wait_count("Connection closed. Ready to migrate", 2)
# A login whose client goes before its answer (a refusal, held two seconds): the console says why
# the connection ended.
hasty = IocClient("127.0.0.1", 1622, tls=True, timeout=30, source="127.0.0.3")
hasty.connect()
hasty.send_command(make_packet(54, body={"HandShake": {"Version": "9"}, "AuthInfo": {"AuthType": "3", "CheckData": "K-wrong"}}))
hasty.close()
wait_count("Connection from 127.0.0.3:", 1)
PY
    stop_agent TERM
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
    # The console says why the client's connection ended, and one whose request went unanswered.
    expected="Ready to migrate
Connected to Zolvane Relocor
Connection from 127.0.0.2:PORT closed: peer closed the connection
Connection closed. Ready to migrate
Connection from 127.0.0.1:PORT closed: packet type 33 before login
Connected to Zolvane Relocor
Connection from 127.0.0.1:PORT closed: peer closed the connection
Connection closed. Ready to migrate
Connection from 127.0.0.3:PORT closed: peer closed the connection
Zolvane Relocor Agent quits"
    [ "$(sed 's/^\(Connection from [0-9.]*:\)[0-9]*/\1PORT/' "$work/out")" = "$expected" ] ||
        fail "console lines: $(cat "$work/out")"
    grep -qF "before the client logged in: the connection is dropped" "$log" || fail "the drop is not logged"
    ! port_listening || fail "1622 still listened on"
    ;;

udp)
    # The discovery endpoint: one UDP socket, on the IPv4 any address, port 1621; its answer says
    # busy while a client is connected and carries the fingerprint of the certificate on 1622.
    run "$hs" --regkey K-udp
    [ "$rc" = 0 ] || fail "--regkey"
    start_agent -c
    wait_for_text "$work/out" "Ready to migrate" || fail "not ready"
    sockets=$(ss -Huan | awk '{ print $4 }')
    [ "$sockets" = "0.0.0.0:1621" ] || fail "UDP sockets: $sockets"
    python3 - "$peers" <<'PY' || fail "discovery exchange"
import sys, time
sys.path.insert(0, sys.argv[1])
from ioc_client import IocClient
from udp_peer import UdpClient

def lookup():
    client = UdpClient("127.0.0.1", 0, ["127.0.0.1"])
    try:
        for event in client.run(15, lookup=True):
            if event["event"] == "iam" and event["type"] == 2:
                return event
    finally:
        client.close()
    sys.exit("no answer to the lookup")

idle = lookup()
if idle["busy"] or idle["listen"] != "127.0.0.1:1622" or idle["version"] != 9 or idle["modes"] != 1:
    sys.exit("answer while idle: %s" % idle)
tcp = IocClient("127.0.0.1", 1622, tls=True, timeout=30)
tcp.connect()
# Busy once it has logged in.
if tcp.login({"AuthType": "3", "CheckData": "K-udp"}) != "0x8000000":
    sys.exit("the stored key was refused")
deadline = time.monotonic() + 30
busy = lookup()
while not busy["busy"] and time.monotonic() < deadline:
    time.sleep(0.1)
    busy = lookup()
if not busy["busy"] or busy["fingerprint"] != tcp.fingerprint.replace(":", "").lower():
    sys.exit("answer while a client is connected: %s (certificate %s)" % (busy, tcp.fingerprint))
tcp.close()
PY
    stop_agent TERM
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
    [ -z "$(ss -Huan)" ] || fail "UDP sockets left: $(ss -Huan)"
    ;;

signals)
    for sig in INT HUP QUIT; do
        : >"$work/out"
        start_agent -c
        wait_for_text "$work/out" "Ready to migrate" || fail "SIG$sig: not ready"
        stop_agent "$sig"
        [ "$rc" = 0 ] || fail "exit $rc after SIG$sig"
        [ "$(cat "$work/out")" = "Ready to migrate
Zolvane Relocor Agent quits" ] || fail "SIG$sig: console lines"
        ! port_listening || fail "SIG$sig: 1622 still listened on"
    done
    ;;

port-held)
    socat TCP-LISTEN:1622,reuseaddr,fork SYSTEM:true &
    holder=$!
    zlv_on_exit kill "$holder"
    zlv_wait_for_port 1622 || fail "socat does not listen"
    run "$hs" -c
    expect_run "console with the port held" 1 "Failed to start the Zolvane Relocor Agent.
Another instance of the Zolvane Relocor Agent may be already running on the server."
    run "$hs" -d
    expect_run "daemon with the port held" 1 ""
    grep -qF "Failed to start Daemon" "$log" || fail "daemon failure not logged"
    for _ in $(seq 200); do [ -e "$pidfile" ] || break; sleep 0.05; done
    [ ! -e "$pidfile" ] || fail "the failed daemon left its pid file"
    ;;

daemon)
    # A new pid file: mode 0640; an older, longer one is replaced whole.
    for old in none "1234567890123456"; do
        [ "$old" = none ] || printf '%s\n' "$old" >"$pidfile"
        : >"$log"
        run "$hs" -d
        expect_run "daemon start ($old)" 0 ""
        grep -qF "Daemon successfully started" "$log" || fail "start not logged"
        port_listening || fail "nothing listens on 1622"
        daemon=$(head -n 1 "$pidfile")
        zlv_on_exit kill_agent "$daemon" "$hs"
        [ "$(cat "$pidfile"; echo x)" = "$daemon
x" ] || fail "pid file holds '$(cat "$pidfile")'"
        [ "$old" != none ] || [ "$(stat -c %a "$pidfile")" = 640 ] || fail "pid file mode $(stat -c %a "$pidfile")"
        [ "$(readlink "/proc/$daemon/exe")" = "$(readlink -f "$hs")" ] || fail "the pid file names no agent"
        if [ "$old" = none ]; then
            # A second daemon finds the pid file locked: it ends and leaves the file to the first.
            run "$hs" -d
            expect_run "second daemon" 1 ""
            second=$(sed -n 's#.*/hostshifter:\([0-9]*\):[0-9]*/ Failed to lock pid file$#\1#p' "$log" | head -n 1)
            [ -n "$second" ] || fail "second daemon: no lock failure logged"
            wait_gone "$second" || fail "the second daemon does not end"
            # It stops at the lock: it neither starts the disk API nor tries to listen.
            ! grep -E "/[A-Za-z]+:$second:[0-9]+/ .*(Initializing DA_API|Created Server object|Listen started)" "$log" ||
                fail "the second daemon went on past the lock"
            [ "$(cat "$pidfile")" = "$daemon" ] || fail "pid file after a second daemon: '$(cat "$pidfile" 2>&1)'"
            kill -0 "$daemon" || fail "the first daemon ended"
        fi
        [ "$(ps -o sid= -p "$daemon" | tr -d ' ')" = "$daemon" ] || fail "the daemon leads no session of its own"
        [ "$(ps -o tty= -p "$daemon" | tr -d ' ')" = "?" ] || fail "the daemon has a terminal"
        for fd in 0 1 2; do
            [ "$(readlink "/proc/$daemon/fd/$fd")" = /dev/null ] || fail "descriptor $fd is $(readlink "/proc/$daemon/fd/$fd")"
        done
        kill -TERM "$daemon"
        wait_gone "$daemon" || fail "the daemon does not end on SIGTERM"
        [ ! -e "$pidfile" ] || fail "pid file left at the end"
        ! port_listening || fail "1622 still listened on"
    done
    ;;

daemon-failures)
    # Without root the child ends before it listens: the parent sees the end of the pipe.
    nobody_home
    run "${nobody[@]}" "$hs" -d
    expect_run "non-root daemon" 1 ""
    grep -qF "Failed to start Daemon" "$nobody_log" || fail "non-root: failure not logged"

    # The SDK does not start: 255 and a line on the console.
    zlv_preload "$work/preload" "$fake_sdk"
    preload=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "LD_PRELOAD=$ZLV_PRELOAD")
    run "${preload[@]}" ZLV_TEST_SDK_START=fail "$hs" -c
    expect_run "SDK start failed" 255 "" "Unable to initialize Zolvane SDK library."
    grep -qF "AG00010.06" "$log" || fail "SDK failure not logged"

    # The SDK start hangs: the parent gives up after 10 seconds with 2.
    start=$SECONDS
    run "${preload[@]}" ZLV_TEST_SDK_START=sleep "$hs" -d
    expect_run "SDK start hangs" 2 ""
    [ $((SECONDS - start)) -ge 9 ] || fail "the parent did not wait for the answer"
    grep -qF "Daemon does not respond" "$log" || fail "no-answer not logged"
    child=$(head -n 1 "$pidfile")
    kill -KILL "$child"
    wait_gone "$child" || fail "the hanging child does not end"

    # Started by process 1: no split, no pid file, ends on SIGTERM.
    rm -f "$pidfile"
    run unshare -fp --mount-proc bash "$here/hostshifter_test.sh" pid1-inner "$hs" "$fake_sdk" "$mspack" "$work"
    out=$(cat "$work/out")
    [ "$rc" = 0 ] && [ "$out" = "parent 1
exit 0" ] || fail "under process 1: $out"
    ;;

login)
    # Logins of the python client against PAM with the agent's own service file: admin1 is in
    # wheel, user1 is not. pamtester asks PAM the same for each row. tshark on lo sees no password.
    private_users
    for row in "admin1 wrong 1" "user1 $password 0" "admin1 $password 0" "nobody1 $password 1"; do
        set -- $row
        got=0
        printf '%s\n' "$2" | pamtester zragent "$1" authenticate >/dev/null 2>&1 || got=1
        [ "$got" = "$3" ] || fail "pamtester $1/$2: $got"
    done

    start_agent -c
    wait_for_text "$work/out" "Ready to migrate" || fail "not ready"
    tshark -i lo -f "tcp port 1622" -w "$work/login.pcap" -q >"$work/tshark.out" 2>&1 &
    capture=$!
    zlv_on_exit kill "$capture"
    wait_for_text "$work/tshark.out" "Capturing on" || fail "tshark does not capture"
    python3 - "$peers" "$password" "$work/out" <<'PY' || fail "login exchange"
import sys, time
sys.path.insert(0, sys.argv[1])
from ioc_client import IocClient, make_packet, parse_packet

password = sys.argv[2]
client = IocClient("127.0.0.1", 1622, tls=True, timeout=30)
client.connect()

def next_packet(ptype):
    while True:
        packet = parse_packet(client.recv_command(30))
        if packet and packet["type"] == ptype:
            return packet

def login(user, secret):
    auth = {"AuthType": "1", "UserName": user, "Password": secret}
    client.send_command(make_packet(54, body={"HandShake": {"Version": "9"}, "AuthInfo": auth}))
    return next_packet(55)["error"]

for user, secret, expected in (("admin1", "wrong", "0x8B1A002"), ("user1", password, "0x8B1A004"),
                               ("admin1", password, "0x8000000")):
    got = login(user, secret)
    if got != expected:
        sys.exit("%s: %s, expected %s" % (user, got, expected))
client.send_command(make_packet(33))
# The connection stays until the agent has taken the packet in.
deadline = time.monotonic() + 30
while "Migration in progress" not in open(sys.argv[3]).read():
    if time.monotonic() > deadline:
        sys.exit("packet 33 after the login: no 'Migration in progress'")
    time.sleep(0.05)
client.close()
PY
    wait_for_text "$work/out" "Connection closed. Ready to migrate" || fail "no disconnect line"
    sleep 1
    kill -INT "$capture"
    wait "$capture" || true
    [ "$(tshark -r "$work/login.pcap" 2>/dev/null | wc -l)" -gt 10 ] || fail "nothing captured"
    ! grep -aqF "$password" "$work/login.pcap" || fail "the password crossed the wire in the clear"
    ! grep -aqF "$password" "$log" || fail "the password was logged"
    grep -qF "Error : \"Is admin\" check for user 'user1' failed." "$log" || fail "the refusal is not logged"
    stop_agent TERM
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
    ;;

capture)
    # A GPT disk with an ext4 file system and a raw partition, and an MBR disk with two raw ones,
    # made of random bytes: everything a clone leaves out would differ.
    add_disk "$work/gpt.img" 24M <<<$'label: gpt\n,10M,L\n,6M,L'
    gpt=$ZLV_LOOP
    mkdir -p "$work/tree"
    head -c 3000000 /dev/urandom >"$work/tree/random"
    mkfs.ext4 -q -F -d "$work/tree" "${gpt}p1"
    head -c 6M /dev/urandom >"${gpt}p2"
    add_disk "$work/mbr.img" 16M <<<$'label: dos\n,6M,L\n,6M,L'
    mbr=$ZLV_LOOP
    head -c 6M /dev/urandom >"${mbr}p1"
    head -c 6M /dev/urandom >"${mbr}p2"
    private_users
    start_agent_on_disks

    capture_client "$gpt" "$mbr" "$work" <<'PY'
devices, folder = sys.argv[1:3], sys.argv[3]
images, port = capture(devices)
if port != 1623:
    fail("packet 34 names port %s" % port)
done = []
for device in devices:
    image = os.path.join(folder, os.path.basename(device) + ".copy")
    peer = builder(images[device], image)
    report = json.loads(peer.communicate(timeout=120)[0])
    if not report.get("closed"):
        fail("the image of %s was not closed: %s" % (device, report))
    cloned = agent.next_packet(48, 60)["params"].get("uuid")
    if cloned != "{%s}" % images[device]:
        fail("packet 48 names %s, not %s" % (cloned, images[device]))
    done.append(device)
wait_for_line("Migration completed")
print(json.dumps(done))
PY
    for disk in "$gpt" "$mbr"; do
        cmp "$disk" "$work/$(basename "$disk").copy" || fail "the image of $disk differs from it"
    done
    [ "$(grep -c "Migration completed" "$work/out")" = 1 ] || fail "notification 22 not once"
    grep -qF "Disk clone procedure SUCCEEDED." "$log" || fail "no clone logged"
    stop_agent TERM
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
    ;;

capture-lvm-disk)
    # A disk that is an LVM physical volume without a partition table is listed with why its
    # partitions are not; a capture of it and a migration that takes it for an MBR disk are refused
    # in those words, to the client and on the console.
    zlv_loop_device "$work/pv.img" 64M
    pv=$ZLV_LOOP
    disks=$pv
    zlv_lvm_setup "$work/lvm"
    {
        command lvm pvcreate -q --devices "$pv" "$pv"
        command lvm vgcreate -q --devices "$pv" -s 4m vgw "$pv"
        command lvm lvcreate -q --devices "$pv" --driverloaded n -an -Zn -L 8m -n data vgw
    } >/dev/null 2>&1
    private_users
    start_agent_on_disks

    capture_client "$pv" "$work" <<'PY'
device, folder = sys.argv[1:3]
why = "is a physical volume of LVM volume group vgw and has no partition table: only its logical volumes can be copied"
words = "disk %s (%s) %s" % (disks[device][0], device, why)
listed = [d for d in as_list(config.get("SysDisk")) if d["DevName"] == device]
if len(listed) != 1 or listed[0]["Type"] != "255" or listed[0].get("Why") != why:
    fail("the disk is listed as %s" % listed)
images, port = capture([device])
peer = builder(images[device], os.path.join(folder, "pv.copy"))
failed = agent.next_packet(15, 60)
if failed["error"] != "0x8B1701E" or failed["description"] != words:
    fail("packet 15 says %s %r" % (failed["error"], failed["description"]))
peer.communicate(timeout=60)
wait_for_line("Disk capture failed (error 0x8B1701E): " + words)
asked = ask(75, body={"DiskList": {"Disk": [{"Uuid": "{%s}" % uuid.uuid4(), "Type": "0", "Number": disks[device][0]}]}})
answer = agent.next_packet(76, 60)
if answer["number"] != asked or answer["error"] != "0x8B1701E" or answer["description"] != words:
    fail("the migration was answered %s %r" % (answer["error"], answer["description"]))
PY
    [ "$(grep -c "Disk capture failed (error 0x8B1701E): disk" "$work/out")" = 1 ] || fail "the capture's failure not said once on the console"
    [ "$(grep -c "Migration refused (error 0x8B1701E): disk" "$work/out")" = 1 ] || fail "the migration not refused once on the console"
    grep -qF "Disk 1 ($pv) is a physical volume of LVM volume group vgw" "$log" || fail "the trace does not say what the disk is"
    ! grep -q "unreadable" "$log" || fail "the trace calls the disk unreadable: $(grep unreadable "$log")"
    stop_agent TERM
    ;;

capture-cancel)
    # 1 GiB of one raw partition. The abort goes once 1 % is copied; the builder holds the clone at
    # 16 MiB until the abort is answered, so it is cancelled in its middle however fast it runs.
    add_disk "$work/big.img" 1100M <<<$'label: dos\n,1G,L'
    big=$ZLV_LOOP
    private_users
    start_agent_on_disks

    capture_client "$big" "$work/big.copy" <<'PY'
device, image = sys.argv[1:3]
images, port = capture([device])
if port != 1623:
    fail("packet 34 names port %s" % port)
peer = builder(images[device], image, options=["--hold-at", str(16 << 20)])
while True:
    progress = agent.next_packet(2, 60)
    if progress["notification"] == 15 and 1 <= progress["params"]["done"] < 100:
        break
asked = ask(24)
if agent.next_packet(25)["number"] != asked:
    fail("the abort was not answered")
peer.send_signal(signal.SIGUSR1)
failed = agent.next_packet(15, 60)
if failed["notification"] != 3:
    fail("packet 15 with notification %d" % failed["notification"])
written = json.loads(peer.communicate(timeout=60)[0])["bytes_written"]
if written >= 1 << 30:
    fail("the builder took the whole partition")
wait_for_line("Migration cancelled")
# The cancelled capture's acceptor has ended: a new request opens a new one (a reader is identified
# there, and dropped), and 36 closes it.
images, port = capture([device])
if port != 1623:
    fail("after the cancel, packet 34 names port %s" % port)
reader = builder(images[device], image + ".reader", kind=1).communicate(timeout=60)[0]
if not reader.strip() or not json.loads(reader).get("identified"):
    fail("nobody serves the port of the new request: %s" % reader)
ask(36)
PY
    zlv_wait_until 30 sh -c '[ -z "$(ss -Hltn "sport = :1623")" ]' || fail "the acceptor still listens after 36"
    ! grep -q "Migration completed" "$work/out" || fail "a cancelled capture completed"
    grep -qF "ERROR : Disk clone procedure failed with error 0x8B17026!" "$log" || fail "no cancelled clone logged"
    stop_agent TERM
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
    ;;

capture-stop-signal)
    # A capture of a partition mounted read-write, whose builder holds its answer while the file
    # system is frozen: a stop signal thaws it at once, and the trace log says so at once, though
    # the clone still waits for the builder; the capture's end names the signal.
    mounted_disk
    private_users
    start_agent_on_disks

    AGENT_PID=$agent MOUNT=$work/mnt LOG=$log capture_client "$src" "$work/src.copy" <<'PY'
device, image = sys.argv[1:3]
images, peer, holder = held_capture(device, image)
os.kill(int(os.environ["AGENT_PID"]), signal.SIGTERM)
said = "Stopping: the agent was stopped by SIGTERM; the 1 file systems frozen for a copy were thawed"
deadline = time.monotonic() + 30
while said not in open(os.environ["LOG"], errors="replace").read():
    if time.monotonic() > deadline:
        fail("the trace log did not say the signal while the builder held")
    time.sleep(0.05)
if not writes(os.path.join(os.environ["MOUNT"], "after-signal"), 10):
    fail("the source was not writable after the stop signal")
os.kill(holder, signal.SIGUSR1)
peer.communicate(timeout=60)
PY
    # The clone ends on the thaw at its next read, or on the closed connection first (whichever the
    # released builder lets it meet first): either way its end names the signal.
    wait_for_text "$log" "ERROR : Disk clone procedure failed" || fail "the capture did not end"
    grep -qE "(was thawed|Thawed file system [^:]*): the agent was stopped by SIGTERM" "$log" ||
        fail "the capture's end does not name the signal"
    rc=0
    wait "$agent" || rc=$?
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
    ;;

capture-thawed-elsewhere)
    # A capture of a partition mounted read-write and written all along, whose builder holds its
    # answer while the file system is frozen: another program lifts the freeze meanwhile (a backup
    # script's fsfreeze -u after its own fsfreeze -f failed), a write goes through, and the second
    # time it freezes the file system again for its own backup. Each capture fails in words that
    # name the file system and say that something else thawed it, no disk is said cloned, and the
    # other program's freeze is still there after the capture, its own fsfreeze -u then working.
    mounted_disk
    append_lines "$work/mnt/appended"
    private_users
    start_agent_on_disks
    words="the file system of $src partition 1 at $work/mnt was thawed by something else while the copy read it"
    round=0
    for again in no yes; do
        round=$((round + 1))
        MOUNT=$work/mnt AGAIN=$again WORDS=$words capture_client "$src" "$work/src.$again.copy" <<'PY'
device, image = sys.argv[1:3]
images, peer, holder = held_capture(device, image)
# The other program, while the copy reads.
subprocess.run(["fsfreeze", "-u", os.environ["MOUNT"]], check=True)
if not writes(os.path.join(os.environ["MOUNT"], "meanwhile"), 10):
    fail("the source was not writable once the other program thawed it")
if os.environ["AGAIN"] == "yes":
    subprocess.run(["fsfreeze", "-f", os.environ["MOUNT"]], check=True)
os.kill(holder, signal.SIGUSR1)
failed = capture_failed()
if failed["error"] != "0x8B2004B" or failed["description"] != os.environ["WORDS"]:
    fail("packet 15 says %s %r" % (failed["error"], failed["description"]))
peer.communicate(timeout=60)
PY
        zlv_wait_until 30 sh -c '[ "$(grep -cF "$1" "$2")" = "$3" ]' - "Disk capture failed (error 0x8B2004B): $words" \
            "$work/out" "$round" || fail "$again: the console does not say why"
        [ "$(grep -cF "Left file system $work/mnt as it is: something else thawed it while it was frozen for the copy" \
            "$log")" = "$round" ] || fail "$again: the trace does not say that the freeze was left as it is"
        if [ "$again" = yes ]; then
            ! fsfreeze -f "$work/mnt" 2>/dev/null || fail "the capture lifted the other program's freeze"
            fsfreeze -u "$work/mnt" || fail "the other program's own thaw failed"
        else
            ! fsfreeze -u "$work/mnt" 2>/dev/null || fail "the source was left frozen"
        fi
    done
    ! grep -q "Thawed file system $work/mnt" "$log" || fail "a freeze that another program lifted was thawed again"
    whole_lines "$work/mnt/appended" || fail "the source's own lines are not whole"
    stop_agent TERM
    ;;

capture-btrfs)
    # A disk whose partition holds a btrfs with two subvolumes mounted, each written all along
    # (lines synced one by one, files renamed into place once whole). The description says where it
    # is mounted and that how full it is is unknown; the capture finds it by its device and freezes
    # it once through either mount; in the copy, btrfs check finds nothing wrong, and every line and
    # file written reads back whole.
    add_disk "$work/src.img" 140M <<<$'label: dos\n,128MiB,L'
    src=$ZLV_LOOP
    mkfs.btrfs -q -f "${src}p1" >/dev/null
    mkdir "$work/top" "$work/a" "$work/b" "$work/copy"
    mount "${src}p1" "$work/top"
    btrfs -q subvolume create "$work/top/a"
    btrfs -q subvolume create "$work/top/b"
    umount "$work/top"
    for sub in a b; do
        mount -o "subvol=$sub" "${src}p1" "$work/$sub"
        zlv_on_exit umount -l "$work/$sub"
    done
    zlv_on_exit fsfreeze -u "$work/a"
    for sub in a b; do
        append_lines "$work/$sub/appended"
        ( i=0; while :; do i=$((i + 1)); { yes "file $i" || true; } | head -c 65536 >"$work/$sub/.part" && mv "$work/$sub/.part" "$work/$sub/f$i"; sleep 0.1; done ) &
        zlv_on_exit kill "$!"
    done
    private_users
    start_agent_on_disks
    MOUNTS="$work/a $work/b" capture_client "$src" "$work/src.copy" <<'PY'
device, image = sys.argv[1:3]
volume = [v for d in as_list(config.get("SysDisk")) if d["DevName"] == device for v in as_list(d.get("SysVolume"))][0]
if volume["FsName"] != "btrfs" or volume.get("FsUsedUnknown") not in ("true", "1") or volume.get("MountPoint") not in os.environ["MOUNTS"].split():
    fail("the btrfs is described as %s" % volume)
images, port = capture([device])
peer = builder(images[device], image)
report = json.loads(peer.communicate(timeout=120)[0])
if not report.get("closed"):
    fail("the image was not closed: %s" % report)
if agent.next_packet(48, 60)["params"].get("uuid") != "{%s}" % images[device]:
    fail("the disk was not said cloned")
PY
    [ "$(grep -cE "Froze file system $work/[ab] \($src partition 1; " "$log")" = 1 ] ||
        fail "the btrfs was not frozen once: $(grep -E 'Froze|Thawed|cannot be frozen' "$log")"
    image_partition "$work/src.copy" 1
    btrfs check --readonly "$ZLV_PART" >"$work/check.out" 2>&1 || { cat "$work/check.out"; fail "btrfs check of the copy"; }
    mount -o ro "$ZLV_PART" "$work/copy"
    zlv_on_exit umount -l "$work/copy"
    whole_lines "$work/copy/a/appended" && whole_lines "$work/copy/b/appended" || fail "the copy's lines are not whole"
    python3 - "$work/copy/a" "$work/copy/b" <<'PY' || fail "the copy's files are not whole"
import os, sys
for folder in sys.argv[1:]:
    names = [n for n in os.listdir(folder) if n.startswith("f")]
    for name in names:
        expected = (b"file %s\n" % name[1:].encode()) * 65536
        if open(os.path.join(folder, name), "rb").read() != expected[:65536]:
            sys.exit("%s/%s is not whole" % (folder, name))
    if not names:
        sys.exit("no file in " + folder)
PY
    stop_agent TERM
    ;;

capture-ext-journal)
    # A disk whose first partition holds an ext4 that keeps its journal on the second, mounted and
    # written all along (each line synced: a journal commit). A capture of the first partition alone
    # is refused in words before anything is copied; a capture of both reads both under one freeze of
    # the file system: the copy mounts with its own journal, e2fsck -fn finds it clean, and its lines
    # read back whole.
    add_disk "$work/src.img" 64M <<<$'label: dos\n,40MiB,L\n,,L'
    src=$ZLV_LOOP
    mkfs.ext4 -q -F -O journal_dev -b 4096 "${src}p2"
    mkfs.ext4 -q -F -b 4096 -J "device=${src}p2" "${src}p1"
    mkdir "$work/mnt" "$work/copy"
    mount "${src}p1" "$work/mnt"
    zlv_on_exit umount -l "$work/mnt"
    zlv_on_exit fsfreeze -u "$work/mnt"
    append_lines "$work/mnt/appended"
    private_users
    start_agent_on_disks
    words="the ext4 file system of $src partition 1 keeps its journal on $src partition 2, which is not copied with it: its copy could not be mounted without it"
    WORDS=$words capture_client "$src" "$work/src.copy" <<'PY'
device, image = sys.argv[1:3]
refused_left_behind(device, image + ".alone", selected=[disks[device][2][0]])
images, port = capture([device])
report = json.loads(builder(images[device], image).communicate(timeout=120)[0])
if not report.get("closed"):
    fail("the image was not closed: %s" % report)
if agent.next_packet(48, 60)["params"].get("uuid") != "{%s}" % images[device]:
    fail("the disk was not said cloned")
PY
    wait_for_text "$work/out" "Disk capture failed (error 0x8B20050): $words" || fail "the console does not say why"
    [ "$(grep -c "Froze file system $work/mnt (" "$log")" = 1 ] ||
        fail "not frozen once for both partitions: $(grep -E 'Froze|Thawed|stays frozen' "$log")"
    grep -qF "File system $work/mnt stays frozen for $src partition 2 too" "$log" ||
        fail "the journal was not read under its file system's freeze: $(grep -E 'Froze|Thawed|stays frozen' "$log")"
    image_partition "$work/src.copy" 1
    data=$ZLV_PART
    image_partition "$work/src.copy" 2
    e2fsck -fn -j "$ZLV_PART" "$data" >"$work/e2fsck.out" 2>&1 || { cat "$work/e2fsck.out"; fail "e2fsck of the copy"; }
    mount -o "ro,journal_path=$ZLV_PART" "$data" "$work/copy"
    zlv_on_exit umount -l "$work/copy"
    whole_lines "$work/copy/appended" || fail "the copy's lines are not whole"
    stop_agent TERM
    ;;

capture-swap-file)
    # A disk whose ext4 holds an active swap file (as /swap.img on a root file system), mounted and
    # written all along. The builder holds its answer while the file system is frozen, and meanwhile
    # a process of a memory cgroup of the test's own swaps out to that file: its blocks are written
    # past the freeze while the file system's writers wait. The capture succeeds, the trace names
    # the swap file, the copy is clean for e2fsck -fn and its lines read back whole, and the source
    # is writable again.
    add_disk "$work/src.img" 320M <<<$'label: dos\n,,L'
    src=$ZLV_LOOP
    mkfs.ext4 -q -F "${src}p1"
    mkdir "$work/mnt" "$work/copy"
    mount "${src}p1" "$work/mnt"
    zlv_on_exit umount -l "$work/mnt"
    zlv_on_exit fsfreeze -u "$work/mnt"
    zlv_swap_pressure "$work/mnt/swap.img" $((192 << 20)) $((48 << 20)) || fail "no swap file"
    append_lines "$work/mnt/appended"
    private_users
    start_agent_on_disks
    MOUNT=$work/mnt SWAP=$ZLV_SWAP_PRESSURE MEMCG=$ZLV_MEMCG capture_client "$src" "$work/src.copy" <<'PY'
device, image = sys.argv[1:3]
images, peer, holder = held_capture(device, image)
subprocess.run(["bash", os.environ["SWAP"], "out", os.environ["MEMCG"], str(160 << 20)], check=True)
os.kill(holder, signal.SIGUSR1)
report = json.loads(peer.communicate(timeout=120)[0])
if not report.get("closed"):
    fail("the image was not closed: %s" % report)
if agent.next_packet(48, 60)["params"].get("uuid") != "{%s}" % images[device]:
    fail("the disk was not said cloned")
if not writes(os.path.join(os.environ["MOUNT"], "after"), 10):
    fail("the source was left frozen")
PY
    grep -qF "File system $work/mnt was written past its freeze by swapping out to $work/mnt/swap.img (" "$log" ||
        fail "the trace does not name the swap file: $(grep -E 'Froze|Thawed|written' "$log")"
    grep -qF "Thawed file system $work/mnt" "$log" || fail "the trace does not say the source was thawed"
    image_partition "$work/src.copy" 1
    e2fsck -fn "$ZLV_PART" >"$work/e2fsck.out" 2>&1 || { cat "$work/e2fsck.out"; fail "e2fsck of the copy"; }
    mount -o ro "$ZLV_PART" "$work/copy"
    zlv_on_exit umount -l "$work/copy"
    whole_lines "$work/copy/appended" || fail "the copy's lines are not whole"
    stop_agent TERM
    ;;

capture-xfs-log)
    # An xfs on one disk that keeps its log on another (mkfs.xfs -l logdev=, mounted -o logdev=, as
    # with a log on a faster disk), written all along (each line synced: a log write). A capture of
    # the data's disk alone is refused in words before anything is copied; a capture of both disks,
    # one builder after the other, reads both partitions under one freeze: the copy mounts with its
    # log, whose replay leaves it clean for xfs_repair -n, and its lines read back whole.
    mkdir "$work/disks"
    zlv_tmpfs "$work/disks" size=1200m
    add_disk "$work/disks/data.img" 330M <<<$'label: dos\n,,L'
    data_disk=$ZLV_LOOP
    add_disk "$work/disks/log.img" 80M <<<$'label: dos\n,,L'
    log_disk=$ZLV_LOOP
    mkfs.xfs -q -f -l "logdev=${log_disk}p1,size=64m" "${data_disk}p1"
    mkdir "$work/mnt" "$work/copy"
    mount -o "logdev=${log_disk}p1" "${data_disk}p1" "$work/mnt"
    zlv_on_exit umount -l "$work/mnt"
    zlv_on_exit fsfreeze -u "$work/mnt"
    append_lines "$work/mnt/appended"
    private_users
    start_agent_on_disks
    words="the xfs file system of $data_disk partition 1 keeps its journal on $log_disk partition 1, which is not copied with it: its copy could not be mounted without it"
    WORDS=$words capture_client "$data_disk" "$log_disk" "$work/disks" <<'PY'
data, log, folder = sys.argv[1:4]
refused_left_behind(data, os.path.join(folder, "alone.copy"))
images, port = capture([data, log])
for device in (data, log):
    report = json.loads(builder(images[device], os.path.join(folder, os.path.basename(device) + ".copy")).communicate(timeout=300)[0])
    if not report.get("closed"):
        fail("the image of %s was not closed: %s" % (device, report))
    if agent.next_packet(48, 60)["params"].get("uuid") != "{%s}" % images[device]:
        fail("%s was not said cloned" % device)
PY
    wait_for_text "$work/out" "Disk capture failed (error 0x8B20050): $words" || fail "the console does not say why"
    [ "$(grep -c "Froze file system $work/mnt (" "$log")" = 1 ] ||
        fail "not frozen once for both disks: $(grep -E 'Froze|Thawed|stays frozen' "$log")"
    grep -qF "File system $work/mnt stays frozen for $log_disk partition 1 too" "$log" ||
        fail "the log was not read under the data's freeze: $(grep -E 'Froze|Thawed|stays frozen' "$log")"
    image_partition "$work/disks/$(basename "$data_disk").copy" 1
    data=$ZLV_PART
    image_partition "$work/disks/$(basename "$log_disk").copy" 1
    # The copy's UUID is the source's, which is mounted.
    mount -o "nouuid,logdev=$ZLV_PART" "$data" "$work/copy" || fail "the copy does not mount with its log"
    whole_lines "$work/copy/appended" || { umount "$work/copy"; fail "the copy's lines are not whole"; }
    umount "$work/copy"
    xfs_repair -n -l "$ZLV_PART" "$data" >"$work/repair.out" 2>&1 || { cat "$work/repair.out"; fail "xfs_repair -n of the copy"; }
    stop_agent TERM
    ;;

crash-it)
    # Five seconds after the start the agent aborts; the crash handler writes a dump and starts the
    # program again in report mode with it.
    run "$hs" -c --crash-it
    [ "$rc" = 1 ] || fail "--crash-it: exit $rc"
    [ "$(head -n 1 "$work/out")" = "Ready to migrate" ] || fail "--crash-it: the agent did not start"
    dump=$(find /tmp/zolvane_crash_dumps -name 'hostshifter.*.lin.lcore' | head -n 1)
    [ -n "$dump" ] || fail "no crash dump"
    wait_for_text "$log" "Starting Relocor crash/problem reporter (param '$dump')..." || fail "no report run for $dump"
    wait_for_text "$log" "Crash dump file '$dump'" || fail "the report run collected nothing"
    # No report server in this namespace: the run ends with a failed post.
    wait_for_text "$log" "Send problem report finished with res: 0x" 120 || fail "the report run did not finish"
    ;;

*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "ok ($case_name)"
