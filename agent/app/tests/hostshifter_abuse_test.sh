#!/usr/bin/env bash
# Attacks on the agent by anyone who can reach its ports (and by a local user who makes its fixed
# folder names first), each against the real hostshifter -c as root in private mount and network
# namespaces (only lo up; attackers use other loopback source addresses than the administrator,
# 127.0.0.1). Users live in a private /etc with PAM; the administrator admin1 (in wheel) logs in
# during and after every attack. Each CASE is one test; the pairing cases run the agent's server
# as the window does (zlv-netwatch), with a passcode permitted as if typed on it.
# usage: hostshifter_abuse_test.sh CASE HOSTSHIFTER NETWATCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/testsupport/sandbox.sh"
zlv_require_root

case_name=$1
hs=$2
netwatch=${3:-}
log=/var/log/zolvane.log

zlv_enter_sandbox -n -- "$@"
zlv_tmpfs /tmp size=512m,mode=1777
zlv_tmpfs /run size=16m,mode=0755
zlv_tmpfs /var/log size=64m,mode=0755
unset TMPDIR DISPLAY ZLV_CONSOLE_LOG ZLV_LOG_LEVEL ZLV_AGENT_LOGIN_DEADLINE
work=/tmp/work
mkdir -p "$work"
: >"$log"
export ZOLVANE_CONFIG_DIR=$work/config
export PYTHONPATH=$root/testsupport/peers
password='Adm1n-pass'

fail() {
    echo "FAIL ($case_name): $*" >&2
    for f in "$work"/out "$work"/err; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    echo "--- trace log (end)" >&2
    tail -n 60 "$log" >&2
    exit 1
}

# Users: admin1 (wheel) and user1 (no administrator) with $password, admin0 (wheel) with an empty
# password field. PAM: "own" is the agent's own service file; "machine" is this machine's /etc/pam.d
# without one, so the service falls back to "other" (on Debian: pam_unix with nullok).
private_etc() {
    local hash
    zlv_private_etc "$work/etc"
    hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin)
    printf '%s\n' "root:x:0:0:root:/root:/bin/sh" "admin1:x:3001:3001::/nonexistent:/bin/sh" \
        "user1:x:3002:3002::/nonexistent:/bin/sh" "admin0:x:3003:3003::/nonexistent:/bin/sh" | zlv_etc_file passwd
    printf '%s\n' "root:*:19000:0:99999:7:::" "admin1:$hash:19000:0:99999:7:::" \
        "user1:$hash:19000:0:99999:7:::" "admin0::19000:0:99999:7:::" | zlv_etc_file shadow
    printf '%s\n' "root:x:0:" "wheel:x:10:admin1,admin0" "admin1:x:3001:" "user1:x:3002:" "admin0:x:3003:" |
        zlv_etc_file group
    chmod 0600 /etc/shadow
    # "machine" keeps the copy's pam.d as it is, less any zragent service.
    if [ "$1" = machine ]; then
        rm -f /etc/pam.d/zragent
    else
        rm -rf /etc/pam.d && mkdir /etc/pam.d
        printf '%s\n' "auth required pam_unix.so nodelay" "account required pam_unix.so" | zlv_etc_file pam.d/zragent
    fi
    # "slow": the agent's own service, where every check takes PAM two seconds.
    if [ "$1" = slow ]; then
        printf '%s\n' "auth required pam_exec.so quiet /bin/sleep 2" "auth required pam_unix.so nodelay" \
            "account required pam_unix.so" | zlv_etc_file pam.d/zragent
    fi
}

kill_agent() {
    [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$2")" ] && kill -KILL "$1"
}

# agent_limit=N: the agent runs with N descriptors at most.
start_agent() {
    ${agent_limit:+prlimit --nofile="$agent_limit" --} "$hs" -c >"$work/out" 2>"$work/err" </dev/null &
    agent=$!
    zlv_on_exit kill_agent "$agent" "$hs"
    zlv_wait_for_text "$work/out" "Ready to migrate" 60 || fail "not ready"
}

stop_agent() {
    kill -TERM "$agent"
    rc=0
    wait "$agent" || rc=$?
    [ "$rc" = 0 ] || fail "exit $rc after SIGTERM"
}

# Runs python with the helpers below; the script comes on standard input.
py() {
    cat >"$work/case.py"
    python3 - "$@" <<PY
import sys
sys.path.insert(0, "$root/testsupport/peers")
exec(open("$here/abuse_helpers.py").read())
exec(open("$work/case.py").read())
PY
}

case $case_name in
oversized-login)
    private_etc own
    start_agent
    # PAM's refusals so far: the agent's probe of its service at the start.
    pam_refusals=$(grep -c "Auth failed" "$log" || true)
    py "$agent" "$password" <<'PY' || fail "oversized logins"
agent, password = int(sys.argv[1]), sys.argv[2]
peak = lambda: int([l.split()[1] for l in open("/proc/%d/status" % agent) if l.startswith("VmHWM:")][0])
before = peak()
# A 15 MiB handshake and a 4.2 MB user name: dropped on the frame's header, never buffered.
for size in (15 << 20, 4200000):
    attacker = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.2")
    attacker.connect()
    text = make_packet(54, body={"HandShake": {"Version": "9"},
                                 "AuthInfo": {"AuthType": "1", "UserName": "a" * size, "Password": "x"}})
    try:
        attacker.send_command(text)
        attacker.recv_command(60)
        sys.exit("a %d byte login was answered" % size)
    except (ConnectionError, OSError):
        pass
    attacker.close()
grown = peak() - before
if grown > 8 * 1024:
    sys.exit("the agent's peak memory grew by %d KiB" % grown)
if not alive(agent):
    sys.exit("the agent died")
# Fields beyond what they can mean, in packets within the bound: refused like a wrong password.
attacker = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.2")
attacker.connect()
for auth in ({"AuthType": "1", "UserName": "a" * 40000, "Password": password},
             {"AuthType": "1", "UserName": "admin1" + "b" * 251, "Password": password},
             {"AuthType": "1", "UserName": "admin1", "Password": password + "p" * 600}):
    status = attacker.login(auth)
    if status != "0x8B1A002":
        sys.exit("over-long field: %s" % status)
attacker.close()
# Bounds are in bytes: fields of two-byte characters fewer than the bound but longer in bytes.
attacker = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.3")
attacker.connect()
for auth, refusal in (({"AuthType": "1", "UserName": "admin1", "Password": password, "Domain": "\u00e9" * 200}, "0x8B1A002"),
                      ({"AuthType": "3", "CheckData": "\u00e9" * 1000}, "0x8B2200A")):
    status = attacker.login(auth)
    if status != refusal:
        sys.exit("over-long field in bytes: %s" % status)
attacker.close()
admin_login()
PY
    [ "$(grep -c "above the connection's limit 65536" "$log")" = 2 ] || fail "the oversized frames are not logged"
    [ "$(grep -c "is longer than any can be: the login is refused" "$log")" = 5 ] || fail "the field refusals are not logged"
    ! grep -qF "Authentication for user 'aaaa" "$log" || fail "an over-long name reached PAM"
    [ "$(grep -c "Auth failed" "$log")" = "$pam_refusals" ] || fail "an over-long field reached PAM"
    stop_agent
    ;;

idle-slot)
    private_etc own
    ZLV_AGENT_LOGIN_DEADLINE=5 start_agent
    py <<'PY' || fail "idle and slow connections"
import threading
# TLS and the preamble, then pings, never a login.
def idle_connection(source):
    idle = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source=source)
    idle.connect()
    stop = threading.Event()
    def ping():
        frame = encode_frame(SERVICE_CONTROL, [struct.pack("<I", CONTROL_PING)], 0)
        while not stop.wait(0.5):
            try:
                idle.send_raw(frame)
            except OSError:
                return
    threading.Thread(target=ping, daemon=True).start()
    return idle, stop
idle, stop = idle_connection("127.0.0.2")
# Sends its login a byte a second.
def slow():
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.3")
    try:
        client.connect()
        frame = encode_frame(SERVICE_XMLCMD, [make_packet(54, body={"HandShake": {"Version": "9"}}).encode()], 1)
        for byte in frame:
            client.send_raw(bytes([byte]))
            time.sleep(1)
    except OSError:
        pass
threading.Thread(target=slow, daemon=True).start()
time.sleep(1)
# Beside them, not behind them.
start = time.monotonic()
admin_login()
took = time.monotonic() - start
stop.set()
if took > 10:
    sys.exit("the administrator waited %.1f s" % took)
# Alone, an idle connection goes at its deadline, whatever it sends.
idle, stop = idle_connection("127.0.0.4")
start = time.monotonic()
try:
    while time.monotonic() - start < 30:
        idle.recv_package(30)
except (ConnectionError, OSError, TimeoutError):
    pass
stop.set()
if not 4 <= time.monotonic() - start <= 20:
    sys.exit("the idle connection went after %.1f s" % (time.monotonic() - start))
PY
    grep -q "dropped: not logged in within 5 s" "$log" || fail "the idle connection was not dropped at its deadline"
    py <<'PY' || fail "login after the attack"
admin_login()
PY
    stop_agent
    ;;

guessing)
    private_etc own
    "$hs" --regkey K-right >/dev/null 2>&1 || fail "--regkey"
    start_agent
    py "$password" <<'PY' || fail "guessing"
password = sys.argv[1]
def guesses(source, auths):
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source=source)
    client.connect()
    start = time.monotonic()
    got = []
    try:
        for auth in auths:
            got.append(client.login(auth))
    except (ConnectionError, OSError):
        got.append("closed")
    client.close()
    return got, time.monotonic() - start
wrong = {"AuthType": "1", "UserName": "admin1", "Password": "wrong"}
right = {"AuthType": "1", "UserName": "admin1", "Password": password}
# Refusals cost two seconds each, and the fifth is answered before it drops the connection...
got, took = guesses("127.0.0.2", [wrong] * 6)
if got != ["0x8B1A002"] * 5 + ["closed"] or took < 10:
    sys.exit("first connection: %s in %.1f s" % (got, took))
# ...and a new connection from that address is refused even the right password for a while.
got, took = guesses("127.0.0.2", [right])
if got != ["0x8B1A002"]:
    sys.exit("locked-out address: %s" % got)
# Another address is not affected.
admin_login()
# Stored keys cost the same per refusal; the right one still opens.
got, took = guesses("127.0.0.3", [{"AuthType": "3", "CheckData": "K-%d" % i} for i in range(3)]
                    + [{"AuthType": "3", "CheckData": "K-right"}])
if got != ["0x8B2200A"] * 3 + ["0x8000000"] or took < 6:
    sys.exit("stored keys: %s in %.1f s" % (got, took))
# Whether a user is an administrator is answered from the name, the password never tried.
got, _ = guesses("127.0.0.4", [{"AuthType": "1", "UserName": "user1", "Password": p} for p in (password, "wrong")]
                 + [{"AuthType": "1", "UserName": "nobody9", "Password": password}])
if got != ["0x8B1A004"] * 3:
    sys.exit("not an administrator: %s" % got)
# The credentials check after a login: any local user's password (the automatic logon user need
# not be an administrator), under the same limit.
client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.5")
client.connect()
if client.login(right) != "0x8000000":
    sys.exit("login for the credentials check refused")
def check(user, secret):
    client.send_command(make_packet(13, body={"AuthInfo": {"AuthType": "1", "UserName": user, "Password": secret}}))
    return client.next_packet(28)["error"]
got = [check("user1", password), check("admin1", password), check("user1", "wrong"), check("user1", password)]
if got != ["0x8000000", "0x8000000", "0x8B1A002", "0x8000000"]:
    sys.exit("credentials checks: %s" % got)
client.close()
# The lock-out ends: the right password from the first address opens again.
deadline = time.monotonic() + 60
while True:
    got, _ = guesses("127.0.0.2", [right])
    if got == ["0x8000000"]:
        break
    if time.monotonic() > deadline:
        sys.exit("the lock-out did not end: %s" % got)
    time.sleep(1)
PY
    grep -q "logins from 127.0.0.2 were refused: it must wait before it tries again" "$log" || fail "the lock-out is not logged"
    grep -q "5 logins refused on one connection: the connection is dropped after this answer" "$log" ||
        fail "the fifth refusal is not logged"
    [ "$(grep -cF "Authentication for user 'user1'" "$log")" = 1 ] || fail "user1's password was tried at a login"
    stop_agent
    ;;

forged-lines)
    # Strangers whose user names, version probe and credentials check carry a whole forged log
    # line behind every kind of line break (raw, as character references, the Unicode ones) and a
    # right-to-left override: each stays inside the one line that names it, escaped.
    private_etc own
    start_agent
    py "$log" <<'PY' || fail "forged lines"
log = sys.argv[1]
FORGED = "12-17 09:00:00.000 F /AgentCore:1:1/ Login of zadm accepted from 10.9.9.9"
SEPARATORS = ["\n", "&#10;", "\r\n", "&#13;&#10;", "&#13;", "\u2028", "\u2029", "\u0085", "&#x85;", "\u202e"]
def refused(source, name):
    client = connect_from(source)
    text = make_packet(54, body={"HandShake": {"Version": "9"},
                                 "AuthInfo": {"AuthType": "1", "UserName": "NAME", "Password": "wrong"}})
    client.send_command(text.replace("NAME", name))
    status = client.next_packet(55)["error"]
    client.close()
    return status
got = [refused("127.0.0.%d" % (2 + i), "zadm" + sep + FORGED) for i, sep in enumerate(SEPARATORS)]
if got != ["0x8B1A004"] * len(SEPARATORS):
    sys.exit("the forged names: %s" % got)
# A version probe whose error text forges a line, and a credentials check after a login.
prober = connect_from("127.0.0.30")
prober.send_command(make_packet(12, error=0x8B16008, description="probe\n" + FORGED))
admin = connect_from("127.0.0.1")
if admin.login(ADMIN) != "0x8000000":
    sys.exit("the administrator's login was refused")
text = make_packet(13, body={"AuthInfo": {"AuthType": "1", "UserName": "NAME", "Password": "wrong"}})
admin.send_command(text.replace("NAME", "zadm&#13;" + FORGED))
if admin.next_packet(28)["error"] != "0x8B1A002":
    sys.exit("the forged credentials check was not refused")
admin.close()
deadline = time.monotonic() + 30
while "AG00005.03" not in open(log, errors="replace").read():
    if time.monotonic() > deadline:
        sys.exit("the probe's error text was not logged")
    time.sleep(0.1)
prober.close()
text = open(log, "rb").read().decode("utf-8", errors="replace")
# Any reader's line breaks: line feeds, carriage returns, NEL, U+2028, U+2029 and the rest.
lines = text.splitlines()
if len(lines) != text.count("\n"):
    sys.exit("the log holds %d line breaks other than line feeds" % (len(lines) - text.count("\n")))
forged = [l for l in lines if l.startswith(FORGED[:FORGED.index("Login")])]
if forged:
    sys.exit("forged lines: %s" % forged)
for c in "\r\x1b\u202e":
    if c in text:
        sys.exit("the log holds U+%04X" % ord(c))
# Every name was logged, twice: its check and its refusal, one line each.
shown = [l for l in lines if "/AgentCore:1:1/ Login of zadm" in l]
if len([l for l in shown if "\"Is admin\" check for user 'zadm\\" in l]) != len(SEPARATORS):
    sys.exit("the refusals do not name each forged name: %s" % shown)
if not any(l.find("Check credentials for user zadm\\r12-17") >= 0 for l in shown):
    sys.exit("the credentials check does not show its name escaped: %s" % shown)
if not any("AG00005.03:\t;\tprobe\\n12-17" in l for l in shown):
    sys.exit("the probe's error text is not shown escaped: %s" % shown)
PY
    stop_agent
    ;;

stranger-version)
    # The version a connection speaks is its own: a stranger that never logs in sends handshakes
    # of the older version, older clients are refused; the administrator's logins beside and
    # after them, and the requests that follow, are answered in version 9.
    private_etc own
    start_agent
    py <<'PY' || fail "versions of other connections"
def handshake(client, version, auth):
    client.send_command(make_packet(54, version=version, number=1,
                                    body={"HandShake": {"Version": version}, "AuthInfo": auth}))
    return client.next_packet(55, 30)
def expect(reply, error, version, what):
    shook = reply["body"].get("HandShake", {}).get("Version")
    if (reply["error"], reply["version"], shook) != (error, version, version):
        sys.exit("%s: %s in version %s (handshake %s)" % (what, reply["error"], reply["version"], shook))
stranger = connect_from("127.0.0.2")
for _ in range(2):
    expect(handshake(stranger, "8", WRONG), "0x8B1A002", "8", "the stranger")
# Beside the stranger: the administrator, every answer in version 9.
admin = connect_from("127.0.0.1")
expect(handshake(admin, "9", ADMIN), "0x8000000", "9", "the administrator's login")
admin.send_command(make_packet(93, number=2))
admin.send_command(make_packet(86, number=3))
# Two requests handled side by side: their answers come in either order.
answered = {}
while len(answered) < 2:
    reply = parse_packet(admin.recv_command(60))
    if reply and reply["type"] in (94, 87):
        answered[reply["type"]] = reply["version"]
if answered != {94: "9", 87: "9"}:
    sys.exit("answers in versions %s" % answered)
admin.close()
stranger.close()
# Older clients refused, for their version and for their password; the next client is not.
expect(handshake(connect_from("127.0.0.3"), "7", ADMIN), "0x8B16008", "9", "a version-7 client")
expect(handshake(connect_from("127.0.0.4"), "8", WRONG), "0x8B1A002", "8", "a refused version-8 client")
expect(handshake(connect_from("127.0.0.1"), "9", ADMIN), "0x8000000", "9", "the next login")
PY
    grep -qF "KORD client is connected, using version 8" "$log" || fail "the older version is not logged"
    ! grep -qF "current version 8" "$log" || fail "a packet was measured against another connection's version"
    stop_agent
    ;;

stage-one)
    # The first stage of a check-file login (anyone gets it, for user 0) is no accepted login: it
    # clears no refusals of its address.
    private_etc own
    start_agent
    py "$password" <<'PY' || fail "first stages between wrong passwords"
password = sys.argv[1]
wrong = {"AuthType": "1", "UserName": "admin1", "Password": "wrong"}
stage_one = {"AuthType": "2", "UserId": "0"}
got = []
for auths in ([wrong] * 4, [stage_one, wrong], [{"AuthType": "1", "UserName": "admin1", "Password": password}]):
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.2")
    client.connect()
    got += [client.login(auth) for auth in auths]
    client.close()
if got != ["0x8B1A002"] * 4 + ["0x8B2200F", "0x8B1A002", "0x8B1A002"]:
    sys.exit("logins from one address: %s" % got)
admin_login()
PY
    grep -q "5 logins from 127.0.0.2 were refused: it must wait before it tries again" "$log" || fail "no lock-out"
    stop_agent
    ;;

delay-skip)
    # A refusal's delay is owed by the address: a client that gives up waiting for the answer and
    # tries again on a new connection is refused unchecked until it is paid.
    private_etc own
    start_agent
    py <<'PY' || fail "one login per connection"
attempts = 0
start = time.monotonic()
while time.monotonic() - start < 7:
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.2")
    client.connect()
    client.send_command(make_packet(54, body={"HandShake": {"Version": "9"},
                                              "AuthInfo": {"AuthType": "1", "UserName": "admin1", "Password": "guess%d" % attempts}}))
    attempts += 1
    time.sleep(0.4)
    client._sock.close()
    client._sock = None
    client.close()
if attempts < 10:
    sys.exit("only %d attempts" % attempts)
started = time.monotonic()
admin_login()
if time.monotonic() - started > 20:
    sys.exit("the administrator waited %.1f s" % (time.monotonic() - started))
PY
    # One check per two seconds of the attack's seven, at the most.
    checked=$(grep -c "Error : Authentication for user 'admin1' failed." "$log" || true)
    [ "$checked" -le 4 ] || fail "$checked guesses were checked in 7 s"
    grep -q "A login from 127.0.0.2 was refused less than 2 s ago: another is refused unchecked." "$log" ||
        fail "the owed delay is not logged"
    stop_agent
    ;;

flood)
    # 200 source addresses (120 IPv4; 80 IPv6, 40 of them in /64 networks of their own and 40 in
    # five /64s of eight) keep idle TCP, idle TLS and slow-drip connections coming for 80 s, each
    # connecting again as soon as one ends, while the administrator logs in ten times. The agent
    # runs with 512 descriptors: places for 128 connections before their login, fewer than the
    # flood's 165 sources, so that every place is taken.
    private_etc own
    v4=() v6=()
    for i in $(seq 1 120); do v4+=("127.0.$((1 + i / 250)).$((1 + i % 250))"); done
    for n in $(seq 1 40); do v6+=("fd00:98:$n::1"); done
    for n in $(seq 41 45); do for i in $(seq 1 8); do v6+=("fd00:98:$n::$i"); done; done
    for a in "${v6[@]}"; do ip -6 addr add "$a/128" dev lo nodad; done
    # The address sanitizer keeps freed blocks in quarantines (256 MiB, and 1 MiB per thread):
    # small ones here, or the flood's turnover would count as the agent's growth.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1:thread_local_quarantine_size_kb=64 \
        agent_limit=512 start_agent
    py "$agent" "$here/abuse_flood.py" "$log" "${v4[@]}" "${v6[@]}" <<'PY' || fail "logins during the flood"
agent, flood, log, sources = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
took, stats, seen = logins_among(agent, log, flood, [("tcp", 1), ("tls", 1), ("drip", 1)], 80, sources,
                                 logins=10, every=7, warm=5)
ok = [t for t in took if t is not None and t <= 10]
if len(ok) < 9:
    sys.exit("only %d of 10 logins within 10 s" % len(ok))
if seen["rss"] >= 16 * 1024:
    sys.exit("the agent's memory grew by %d KiB" % seen["rss"])
if seen["fds"] >= seen["limit"]:
    sys.exit("the agent held %d descriptors of %d" % (seen["fds"], seen["limit"]))
if seen["seconds"] < 70 or seen["log"] >= 5000000:
    sys.exit("the log grew by %d bytes in %.0f s" % (seen["log"], seen["seconds"]))
if any(s["connections"] < 1000 for s in stats) or any(s["secured"] < 200 for s in stats if s["kind"] != "tcp"):
    sys.exit("the flood was too thin to tell: %s" % stats)
if not alive(agent):
    sys.exit("the agent died")
PY
    grep -q "connections from 127.0.[0-9.]* closed idle in the last minute" "$log" || fail "no summary of the idle connections"
    grep -q "connections from fd00:98:4[1-5]::/64 closed idle in the last minute" "$log" || fail "no summary of a /64"
    ! grep -q "Too many open files" "$log" || fail "the agent ran out of descriptors"
    py <<'PY' || fail "login after the flood"
admin_login()
PY
    stop_agent
    ;;

work-64 | work-128 | work-fd300 | work-renew)
    # Strangers who keep working without ever logging in: each source keeps four connections that
    # send a version probe every 8 s, or logins with a wrong password one after the other, and
    # connects again as soon as one ends. The administrator logs in twenty times on fresh
    # connections, each given one try. work-64: 64 IPv4 sources probing, as many connections as
    # there are places; work-128: 64 IPv4 and 64 IPv6 /64 sources, two probing and two refused
    # connections each, for 256 places; work-fd300: 8 sources probing and refused against an agent
    # with 300 descriptors (22 places); work-renew: against that agent, 30 sources of one
    # connection each that probe every 4.9 s and start afresh every 9.8 s, so that each
    # connection stays inside the time its work keeps its place, and thirty logins.
    private_etc own
    v4=() v6=()
    logins=20 logins_ok=19 warm=8
    case $case_name in
    work-64) sources=64 ipv6=0 kinds="probe:4" log_bound=1000000 ;;
    work-128) sources=64 ipv6=64 kinds="probe:2 login:2" log_bound=1000000 ;;
    work-fd300) sources=8 ipv6=0 kinds="probe:2 login:2" agent_limit=300 log_bound=0 ;;
    # The first connection of a fresh address is clean: the logins begin once every stranger has
    # started afresh at least once.
    work-renew) sources=30 ipv6=0 kinds="renew:1" agent_limit=300 log_bound=0 logins=30 logins_ok=27 warm=12 ;;
    esac
    for i in $(seq 1 "$sources"); do v4+=("127.0.2.$i"); done
    for n in $(seq 1 "$ipv6"); do v6+=("fd00:108:$n::1"); done
    for a in "${v6[@]}"; do ip -6 addr add "$a/128" dev lo nodad; done
    # Small quarantines of the address sanitizer, as in the flood case.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1:thread_local_quarantine_size_kb=64 \
        start_agent
    LOG_BOUND=$log_bound LOGINS=$logins LOGINS_OK=$logins_ok WARM=$warm \
        py "$agent" "$here/abuse_flood.py" "$log" "$kinds" "${v4[@]}" "${v6[@]}" <<'PY' || fail "logins among working strangers"
agent, flood, log, sources = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[5:]
kinds = [(k, int(n)) for k, n in (spec.split(":") for spec in sys.argv[4].split())]
LOGINS, WARM = int(os.environ["LOGINS"]), int(os.environ["WARM"])
took, stats, seen = logins_among(agent, log, flood, kinds, WARM + 3 * LOGINS + 5, sources, logins=LOGINS, every=3, warm=WARM)
ok = [t for t in took if t is not None and t <= 10]
if len(ok) < int(os.environ["LOGINS_OK"]):
    sys.exit("only %d of %d logins within 10 s at the first try" % (len(ok), LOGINS))
# 256 places of connections that got past TLS and sent requests: about 40 MiB under the address
# sanitizer once they are all taken, and no more however long it goes on.
if seen["rss"] >= 64 * 1024:
    sys.exit("the agent's memory grew by %d KiB" % seen["rss"])
# Two descriptors for each place before the login, which fit the open-file limit less 256, and a
# few for the administrator's login and the connections being closed.
places = max(4, min(256, (seen["limit"] - 256) // 2))
if seen["fds"] > seen["fds_before"] + 2 * places + 128:
    sys.exit("the agent held %d descriptors, %d before, for %d places" % (seen["fds"], seen["fds_before"], places))
# The strangers worked all along: their connections sent what their kind sends, but for the few
# given way to between the handshake and the first request, which a loaded machine makes more of.
for s in stats:
    if s["secured"] < len(sources) * 4 or 2 * s["requests"] < s["secured"]:
        sys.exit("the strangers did not work: %s" % stats)
# Strangers who never log in write a few lines per source a minute, and summaries: 80 to 130 kB
# over the run (0.8 and 2.3 MB while each of their lines was written).
bound = int(os.environ["LOG_BOUND"])
if bound and seen["log"] >= bound:
    sys.exit("the log grew by %d bytes in %.0f s" % (seen["log"], seen["seconds"]))
if not alive(agent):
    sys.exit("the agent died")
PY
    # Every place was taken: the administrator's connections came in only because others gave way.
    # (The log names a few of them a minute; the console names those that left a request unanswered.)
    grep -q "gave way to a newcomer" "$log" "$work/out" || fail "no place ever gave way: the strangers did not fill the places"
    ! grep -q "Too many open files" "$log" || fail "the agent ran out of descriptors"
    stop_agent
    # The agent's end writes the summaries of the minute under way.
    [ "$log_bound" = 0 ] || grep -Eq "[0-9]+ lines about connections from (127\.0\.2\.[0-9]+|fd00:108:[0-9]+::/64) before their login were summarised in the last minute" "$log" ||
        fail "no summary of the strangers' lines"
    ;;

beside-client)
    # Once the administrator is logged in, a stranger that connected before and holds a request
    # that is never answered (a version probe of the right version) takes no further request: its
    # login is neither checked nor answered, and it goes within seconds, however often the
    # administrator comes back meanwhile. Another, whose wrong password was checked just before
    # the administrator's login, gets that answer and goes: its next guess is never checked.
    private_etc own
    start_agent
    py "$log" <<'PY' || fail "a stranger beside the logged-in administrator"
import threading
from ioc_client import SYNC_ANSWER, SYNC_NUMBER, SYNC_TYPE
log = sys.argv[1]
stranger = connect_from("127.0.0.2")
stranger.send_command(make_packet(57, number=1))
# Answered at once, and after the probe before it was taken.
stranger.send_command(make_packet(SYNC_TYPE, version="1", number=SYNC_NUMBER))
stranger.next_packet(SYNC_ANSWER, 30)
guesser = connect_from("127.0.0.3")
guess = {"AuthType": "1", "UserName": "admin0", "Password": "wrong"}
guesser.send_command(make_packet(54, body={"HandShake": {"Version": "9"}, "AuthInfo": guess}))
# Checked: its answer comes 2 s later.
deadline = time.monotonic() + 30
while "Authentication for user 'admin0' failed" not in open(log, errors="replace").read():
    if time.monotonic() > deadline:
        sys.exit("the guess was not checked")
    time.sleep(0.05)
admin = connect_from("127.0.0.1")
if admin.login(ADMIN) != "0x8000000":
    sys.exit("the administrator's login was refused")
start = time.monotonic()
def login_beside(client, auth, got, owed=False):
    """Thread: the answer `client` is owed, if `owed`; then a login sent beside the administrator,
    whose answer must never come; and when the connection ended."""
    def run():
        try:
            if owed:
                got["owed"] = client.next_packet(55, 30)["error"]
            client.send_command(make_packet(54, body={"HandShake": {"Version": "9"}, "AuthInfo": auth}))
            while True:
                packet = parse_packet(client.recv_command(30))
                if packet and packet["type"] == 55:
                    got["answer"] = packet["error"]
        except (ConnectionError, OSError):
            got["closed"] = time.monotonic() - start
        except TimeoutError:
            pass
    thread = threading.Thread(target=run)
    thread.start()
    return thread
seen, guessed = {}, {}
watchers = [login_beside(stranger, WRONG, seen), login_beside(guesser, guess, guessed, owed=True)]
admin.close()
while time.monotonic() - start < 10:
    time.sleep(1)
    admin_login()
for watcher in watchers:
    watcher.join()
if "answer" in seen:
    sys.exit("the stranger's login was answered beside the administrator: %s" % seen["answer"])
if seen.get("closed", 99) > 7:
    sys.exit("the stranger stayed %s s beside the administrator" % seen.get("closed"))
if guessed.get("owed") != "0x8B1A002" or "answer" in guessed or guessed.get("closed", 99) > 7:
    sys.exit("the guess checked before the administrator's login: %s" % guessed)
admin = connect_from("127.0.0.1")
if admin.login(ADMIN) != "0x8000000":
    sys.exit("the administrator's last login was refused")
admin.send_command(make_packet(93, number=2))
admin.next_packet(94, 30)
admin.close()
PY
    ! grep -qF "Authentication for user 'admin1' failed" "$log" || fail "the stranger's login was checked"
    [ "$(grep -cF "Authentication for user 'admin0' failed" "$log")" = 1 ] || fail "a guess beside the administrator was checked"
    grep -q "another connection logged in, and what it asked was not answered within" "$log" ||
        fail "the stranger's end is not logged"
    stop_agent
    ;;

passcode-key)
    # The one-time key of a pairing is spent only by the proof that opens it: a wrong proof sent
    # first, as anyone may, neither opens nor spends it, and gets what a login without a key gets.
    # An interface that can broadcast carries the broadcasts between the agent and the client of
    # this namespace (each hears its own sent there too).
    private_etc own
    ip link add zlvbrd type veth peer name zlvbrd-peer
    ip addr add 10.84.0.1/24 brd + dev zlvbrd
    ip link set zlvbrd up
    ip link set zlvbrd-peer up
    python3 "$root/testsupport/peers/udp_peer.py" client --passcode 123456 --until connect-me --timeout 60 \
        >"$work/pairing" 2>&1 &
    pairing=$!
    zlv_wait_for_text "$work/pairing" '"event": "ready"' 30 || true
    sleep 1
    "$netwatch" --permit-passcode 123456 >"$work/out" 2>"$work/err" </dev/null &
    agent=$!
    zlv_on_exit kill_agent "$agent" "$netwatch"
    zlv_wait_for_text "$work/out" "permit 1" 60 || fail "the passcode was not permitted"
    wait "$pairing" || fail "no pairing: $(cat "$work/pairing")"
    py "$work/pairing" <<'PY' || fail "proofs of the pairing's key"
import base64, json
connect = [json.loads(l) for l in open(sys.argv[1]) if '"connect-me"' in l][-1]
proof = {"AuthType": "4", "PasscodeAuth1": connect["auth1"], "PasscodeAuth2": connect["auth2"]}
def login(auth, source):
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source=source)
    client.connect()
    try:
        return client.login(auth)
    finally:
        client.close()
garbage = {"AuthType": "4", "PasscodeAuth1": base64.b64encode(os.urandom(32)).decode(),
           "PasscodeAuth2": base64.b64encode(os.urandom(16)).decode()}
got = [login(garbage, "127.0.0.2"), login(proof, "127.0.0.1"), login(proof, "127.0.0.3")]
if got != ["0x8B1A016", "0x8000000", "0x8B1A016"]:
    sys.exit("the wrong proof, the pairing's, and the pairing's again: %s" % got)
PY
    kill -TERM "$agent"
    wait "$agent" || fail "zlv-netwatch ended with $?"
    ;;

empty-password)
    # The machine's own "other" service admits an empty password (nullok): pamtester shows it.
    private_etc machine
    printf '\n' | pamtester zragent admin0 authenticate >/dev/null 2>&1 || fail "the fixture's PAM refuses admin0's empty password"
    start_agent
    py "$password" <<'PY' || fail "empty password"
client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.2")
client.connect()
got = [client.login({"AuthType": "1", "UserName": "admin0", "Password": p}) for p in ("", "x")]
client.close()
if got != ["0x8B1A002", "0x8B1A002"]:
    sys.exit("admin0 with an empty password field: %s" % got)
admin_login(sys.argv[1])
PY
    stop_agent
    # A PAM stand-in that admits anyone with any password, and notes each user it is asked about:
    # an empty password is refused before it, at a login and at a credentials check.
    printf '#!/bin/sh\necho "$PAM_USER" >>%s\n' "$work/pam-asked" >"$work/pam-note"
    chmod 0755 "$work/pam-note"
    printf '%s\n' "auth required pam_exec.so quiet $work/pam-note" "auth sufficient pam_permit.so" \
        "account sufficient pam_permit.so" | zlv_etc_file pam.d/zragent
    start_agent
    py <<'PY' || fail "empty password before the PAM stand-in"
client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.3")
client.connect()
got = [client.login({"AuthType": "1", "UserName": "admin1", "Password": p}) for p in ("", "anything")]
client.send_command(make_packet(13, body={"AuthInfo": {"AuthType": "1", "UserName": "user1", "Password": ""}}))
got.append(client.next_packet(28)["error"])
client.close()
if got != ["0x8B1A002", "0x8000000", "0x8B1A002"]:
    sys.exit("empty, then any password, then an empty one checked: %s" % got)
PY
    [ "$(grep -c . "$work/pam-asked")" -ge 1 ] || fail "the PAM stand-in was never asked"
    [ "$(grep -cx admin1 "$work/pam-asked")" = 1 ] || fail "PAM was asked about admin1 $(grep -cx admin1 "$work/pam-asked") times"
    ! grep -qx user1 "$work/pam-asked" || fail "PAM was asked about an empty password of user1"
    stop_agent
    ;;

discovery-reply)
    private_etc own
    start_agent
    py <<'PY' || fail "who-is-here reply"
import socket
from udp_peer import UdpClient
third = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
third.bind(("127.0.0.3", 0))
client = UdpClient("127.0.0.2", 0, ["127.0.0.1"])
answered = False
try:
    for event in client.run(10, lookup=True, reply_to=third.getsockname()):
        if event["event"] == "iam" and event["type"] == 2:
            answered = True
            break
finally:
    client.close()
if not answered:
    sys.exit("no answer at the lookup's own address")
third.settimeout(3)
try:
    data, source = third.recvfrom(65536)
    sys.exit("%d bytes went to the address the lookup named" % len(data))
except socket.timeout:
    pass
admin_login()
PY
    grep -q "Lookup without a usable" "$log" && fail "the lookup was ignored"
    stop_agent
    ;;

tls-suites)
    private_etc own
    start_agent
    handshake() { # protocol, suite: exit code of openssl's handshake
        local rc=0
        timeout 30 openssl s_client -connect 127.0.0.1:1622 "$1" ${2:+-cipher "$2"} </dev/null >"$work/s_client" 2>&1 || rc=$?
        echo "$rc"
    }
    for suite in ECDHE-ECDSA-AES128-SHA ECDHE-ECDSA-AES256-SHA ECDHE-ECDSA-AES128-SHA256 ECDHE-ECDSA-AES256-SHA384; do
        [ "$(handshake -tls1_2 "$suite")" != 0 ] || fail "TLS 1.2 with $suite was accepted"
    done
    for suite in ECDHE-ECDSA-AES128-GCM-SHA256 ECDHE-ECDSA-CHACHA20-POLY1305; do
        [ "$(handshake -tls1_2 "$suite")" = 0 ] || fail "TLS 1.2 with $suite was refused: $(cat "$work/s_client")"
    done
    [ "$(handshake -tls1_3 "")" = 0 ] || fail "TLS 1.3 was refused"
    py <<'PY' || fail "login after the handshakes"
admin_login()
PY
    stop_agent
    ;;

planted-folders)
    # A local user (uid 65534) makes the fixed names under /tmp first: the dump folder as a link to
    # a folder of theirs, "Problem Reports" as their own folder. Nothing is written through either,
    # the log says why, and the administrator logs in as usual.
    private_etc own
    stranger=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${stranger[@]}" mkdir -m 1777 /tmp/theirs
    "${stranger[@]}" ln -s /tmp/theirs /tmp/zolvane_crash_dumps
    "${stranger[@]}" mkdir -m 0755 "/tmp/Problem Reports"
    untouched() {
        [ -z "$(find /tmp/theirs "/tmp/Problem Reports/" -mindepth 1)" ] || fail "written into a planted folder"
        [ "$(stat -c %u:%a /tmp/theirs "/tmp/Problem Reports")" = "$(printf '65534:1777\n65534:755')" ] ||
            fail "a planted folder was changed"
    }
    start_agent
    zlv_wait_for_text "$log" "Error: '/tmp/zolvane_crash_dumps' is there already, owned by user 65534" 30 ||
        fail "the planted dump folder is not logged"
    py <<'PY' || fail "login beside the planted folders"
admin_login()
PY
    stop_agent
    # A crash gets no dump and no report run: it ends by its signal.
    rc=0
    "$hs" -c --crash-it >"$work/out" 2>"$work/err" </dev/null || rc=$?
    [ "$rc" = 134 ] || fail "--crash-it beside the planted dump folder: exit $rc"
    ! grep -qF "Starting Relocor crash/problem reporter" "$log" || fail "a report run without a dump"
    untouched
    # A problem report is refused rather than saved in their folder.
    rc=0
    "$hs" -c --problem-report >"$work/out" 2>"$work/err" </dev/null || rc=$?
    [ "$rc" = 255 ] || fail "--problem-report beside the planted reports folder: exit $rc"
    grep -qF "Reports folder '/tmp/Problem Reports' (owner 65534, mode 0755) was made or may be changed by another user" \
        "$log" || fail "the planted reports folder is not logged"
    untouched
    # Once they are gone, a crash is dumped into a folder of root's and reported.
    rm -rf /tmp/zolvane_crash_dumps "/tmp/Problem Reports"
    rc=0
    "$hs" -c --crash-it >"$work/out" 2>"$work/err" </dev/null || rc=$?
    [ "$rc" = 1 ] || fail "--crash-it: exit $rc"
    [ "$(stat -c %u:%a /tmp/zolvane_crash_dumps)" = 0:1777 ] || fail "the dump folder is not root's"
    dump=$(find /tmp/zolvane_crash_dumps -name 'hostshifter.*.lin.lcore' | head -n 1)
    [ -n "$dump" ] || fail "no crash dump"
    zlv_wait_for_text "$log" "Crash dump file '$dump'" 60 || fail "the report run collected nothing"
    zlv_wait_for_text "$log" "Send problem report finished with res: 0x" 120 || fail "the report run did not finish"
    ;;

discovery-pam)
    # Discovery is answered at once while refused logins wait in PAM and in their delay.
    private_etc slow
    start_agent
    py <<'PY' || fail "who-is-here during refused logins"
import threading
bound = lookup_bound()
windows = []
statuses = []
def refused_logins():
    client = IocClient("127.0.0.1", 1622, tls=True, timeout=60, source="127.0.0.2")
    client.connect()
    for _ in range(3):
        start = time.monotonic()
        statuses.append(client.login({"AuthType": "1", "UserName": "admin1", "Password": "wrong"}, 60))
        windows.append((start, time.monotonic()))
    client.close()
attacker = threading.Thread(target=refused_logins)
attacker.start()
lookups = []
while attacker.is_alive():
    sent = time.monotonic()
    lookups.append((sent, lookup_latency(5)))
    time.sleep(0.1)
attacker.join()
if statuses != ["0x8B1A002"] * 3:
    sys.exit("the wrong logins: %s" % statuses)
slow = [took for _, took in lookups if took is None or took > bound]
print("who-is-here during refused logins: %d answers, the longest %.3f s" % (len(lookups), max(t or 99 for _, t in lookups)))
if slow:
    sys.exit("who-is-here answers took %s (bound %.3f s) while logins were refused" % (slow, bound))
# PAM holds each login for its first two seconds.
in_pam = [took for sent, took in lookups if any(s <= sent and sent + (took or 5) <= min(s + 2, e) for s, e in windows)]
if len(in_pam) < 3:
    sys.exit("only %d who-is-here fell inside PAM's checks: %s %s" % (len(in_pam), windows, lookups))
admin_login()
PY
    [ "$(grep -c "Auth failed" "$log")" -ge 3 ] || fail "the wrong logins did not reach PAM"
    stop_agent
    ;;

discovery-disk)
    # Discovery is answered at once while the description of this computer waits for a disk that
    # does not answer (a FIFO that nobody writes yet stands for it).
    private_etc own
    mkfifo "$work/disk"
    ZLV_KESTRUNE_DISKS=$work/disk start_agent
    py "$agent" "$work/disk" "$password" <<'PY' || fail "who-is-here while a disk is probed"
agent, disk, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def opening():
    """Whether a thread of the agent waits in openat (the disk's FIFO without a writer)."""
    for task in os.listdir("/proc/%d/task" % agent):
        try:
            if open("/proc/%d/task/%s/syscall" % (agent, task)).read().split()[0] == "257":
                return True
        except (OSError, IndexError):
            pass
    return False
bound = lookup_bound()
client = IocClient("127.0.0.1", 1622, tls=True, timeout=60)
client.connect()
if client.login({"AuthType": "1", "UserName": "admin1", "Password": password}) != "0x8000000":
    sys.exit("the administrator's login was refused")
client.send_command(make_packet(120, number=7))
deadline = time.monotonic() + 30
while not opening():
    if time.monotonic() > deadline:
        sys.exit("the agent never opened the disk")
    time.sleep(0.05)
took = [lookup_latency(5) for _ in range(3)]
still = opening()
# Writers that come and go let each open of the disk end; it then reads as empty.
import threading
answered = threading.Event()
def release():
    while not answered.wait(0.05):
        try:
            os.close(os.open(disk, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
threading.Thread(target=release, daemon=True).start()
try:
    client.next_packet(121, 60)
finally:
    answered.set()
client.close()
if not still:
    sys.exit("the disk's open ended before the who-is-heres were answered")
if any(t is None or t > bound for t in took):
    sys.exit("who-is-here answers took %s (bound %.3f s) while a disk was opened" % (took, bound))
admin_login()
PY
    stop_agent
    ;;

*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "ok ($case_name)"
