#!/usr/bin/env bash
# The migration agent at work, once scripts/run-example.sh has built it (or with the programs of the
# build folder given as $1, relative to the checkout). Everything runs as root in
# private mount and network namespaces (only lo; /tmp, /run and /var/log on tmpfs; a private copy of
# /etc that holds one temporary local administrator), so nothing of the machine changes:
#  - hostshifter in console mode answers a UDP who-is-here lookup, takes a PAM login over TLS from
#    the python IOChannel client (pinned to the certificate the lookup announced) and quits on SIGTERM;
#  - a small GPT disk with an ext4 file system of examples/ goes on a loop device and is copied over
#    the network into an image built by the python remote disk image client, then compared with it.
# The loop device is detached at exit; the tmpfs folders vanish with the namespaces.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/testsupport/sandbox.sh"
[ "$(id -u)" = 0 ] || { echo "run-example-hostshifter.sh: needs root" >&2; exit 1; }
# The build folder: the example's own (build/), or another one given.
build=$repo/${1:-build}
hs=$build/agent/app/hostshifter
tool=$build/agent/migration/tests/zlv-migtool
peers=$repo/testsupport/peers
for program in "$hs" "$tool"; do
    [ -x "$program" ] || { echo "run-example-hostshifter.sh: $program is missing: run scripts/run-example.sh" >&2; exit 1; }
done

zlv_enter_sandbox -n -- "$@"
cd "$repo"
zlv_tmpfs /tmp size=128m,mode=1777
zlv_tmpfs /run size=16m,mode=0755
zlv_tmpfs /var/log size=16m,mode=0755
unset TMPDIR DISPLAY ZLV_CONSOLE_LOG ZLV_LOG_LEVEL
work=/tmp/example
mkdir -p "$work"
export ZOLVANE_CONFIG_DIR=$work/config   # the TLS key and certificate made for this run
mkdir -m 0700 "$ZOLVANE_CONFIG_DIR"

step() { echo; echo "== $*"; }

# The agent's console lines not shown yet, indented.
agent_shown=0
show_agent() {
    local total
    total=$(wc -l <"$work/agent.out")
    tail -n "+$((agent_shown + 1))" "$work/agent.out" | head -n "$((total - agent_shown))" | sed 's/^/   agent> /'
    agent_shown=$total
}

# Ends a program of ours still running at exit: by its id, once it is sure to be that program.
kill_if_running() {   # PID PROGRAM
    [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$2")" ] && kill -KILL "$1"
}

admin=zlvexample
step "hostshifter: the migration agent, with a temporary local administrator '$admin'"
# A free id above every id in use serves as the user's and its group's; wheel makes it an
# administrator, and is made (with the next id) where the system has none.
etc=$work/etc
zlv_private_etc "$etc"
id=$(awk -F: '$3 < 60000 && $3 + 1 > n { n = $3 + 1 } END { print (n > 3000 ? n : 3000) }' "$etc/passwd" "$etc/group")
password=$(openssl rand -hex 12)
echo "$admin:x:$id:$id:Example administrator:/nonexistent:/usr/sbin/nologin" >>"$etc/passwd"
echo "$admin:$(printf '%s\n' "$password" | openssl passwd -6 -stdin):20000:0:99999:7:::" >>"$etc/shadow"
echo "$admin:x:$id:" >>"$etc/group"
if grep -q '^wheel:' "$etc/group"; then
    sed -i "/^wheel:/ { s/:\$/:$admin/; t; s/\$/,$admin/ }" "$etc/group"
else
    echo "wheel:x:$((id + 1)):$admin" >>"$etc/group"
fi
printf '%s\n' "auth required pam_unix.so" "account required pam_unix.so" >"$etc/pam.d/zragent"
echo "   $(id "$admin")"

echo "\$ hostshifter -c"
"$hs" -c >"$work/agent.out" 2>"$work/agent.err" </dev/null &
agent=$!
zlv_on_exit kill_if_running "$agent" "$hs"
zlv_wait_for_text "$work/agent.out" "Ready to migrate" 30 || { cat "$work/agent.err" >&2; exit 1; }
show_agent

step "Who is here? A UDP lookup on 127.0.0.1, answered on port 1621"
answer=$(python3 "$peers/udp_peer.py" client --bind 127.0.0.1 --port 0 --broadcast 127.0.0.1 --lookup \
    --until iam --timeout 15 | tail -n 1)
python3 -c '
import json, sys
a = json.loads(sys.argv[1])
print("   host %s, listens on %s, busy: %s, protocol version %d" % (a["host"], a["listen"], "yes" if a["busy"] else "no", a["version"]))
print("   certificate SHA-256 %s" % a["fingerprint"])' "$answer"
# The login client accepts only the certificate that the lookup announced.
pin=$(python3 -c 'import json, sys; f = json.loads(sys.argv[1])["fingerprint"].upper()
print(":".join(f[i:i + 2] for i in range(0, len(f), 2)))' "$answer")

step "Logins over TLS (PAM service zragent): a wrong password, then the right one"
login() {   # PASSWORD
    local spec
    spec=$(python3 -c 'import json, sys; print(json.dumps({"type": 54, "body": {"HandShake": {"Version": "9"},
        "AuthInfo": {"AuthType": "1", "UserName": sys.argv[1], "Password": sys.argv[2]}}}))' "$admin" "$1")
    python3 "$peers/ioc_client.py" --tls --pin "$pin" --timeout 30 127.0.0.1 1622 exchange --expect 1 "$spec" |
        python3 -c '
import json, sys
for line in sys.stdin:
    p = json.loads(line)
    if "type" in p:
        print("   answer: packet %d, code %s%s" % (p["type"], p["error"], " (logged in)" if p["error"] == "0x8000000" else " (refused)"))'
}
logins=0
for secret in "not-$password" "$password"; do
    login "$secret"
    logins=$((logins + 1))
    for _ in $(seq 600); do   # up to 30 s for the agent's line of this disconnection
        [ "$(grep -c "Connection closed. Ready to migrate" "$work/agent.out")" -lt "$logins" ] || break
        sleep 0.05
    done
    show_agent
done

step "SIGTERM to the agent"
kill -TERM "$agent"
rc=0
wait "$agent" || rc=$?
show_agent
echo "   (exit code $rc)"

step "A disk copied over the network into an image"
disk=$work/disk.img
image=$work/image.img
truncate -s 32M "$disk"
printf 'label: gpt\nstart=2048, type=L, name=examples\n' | sfdisk -q "$disk"
read -r start sectors < <(partx -g -o START,SECTORS "$disk")
offset=$((start * 512))
mkfs.ext4 -q -F -L examples -E offset=$offset -d examples "$disk" "$((sectors / 2))k"
zlv_loop_device "$disk" 32M -r
echo "   $ZLV_LOOP: $(sfdisk -l "$ZLV_LOOP" | sed -n 's/^Disklabel type: //p') partition table, ext4 of examples/ at sector $start"
uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')
"$tool" --log "$work" rdi-copy --listen 127.0.0.1:1623 --level 1 --allow 127.0.0.1 "$ZLV_LOOP" \
    >"$work/copy.out" 2>"$work/copy.err" &
copy=$!
zlv_on_exit kill_if_running "$copy" "$tool"
zlv_wait_for_port 1623 30 || { cat "$work/copy.err" >&2; exit 1; }
copy_pin=$(openssl x509 -noout -fingerprint -sha256 -in "$ZOLVANE_CONFIG_DIR/hostshifter-tls.pem" | cut -d= -f2)
echo "\$ zlv-migtool rdi-copy --listen 127.0.0.1:1623 --level 1 $ZLV_LOOP   (the builder: rdi_peer.py over TLS)"
python3 "$peers/rdi_peer.py" --connect 127.0.0.1:1623 --level 1 --pin "$copy_pin" --type 2 --uuid "$uuid" \
    --image "$image" --sector-size 512 >"$work/peer.json"
wait "$copy"
sed 's/^/   /' "$work/copy.out"
cmp "$ZLV_LOOP" "$image" || { echo "   the image differs from the disk" >&2; exit 1; }
echo "   cmp: the image equals the disk, $(blockdev --getsize64 "$ZLV_LOOP") bytes"
echo "   /update-site in the image's file system:"
debugfs -R "ls -p /update-site" "$image?offset=$offset" 2>/dev/null |
    awk -F/ '$6 != "" && $6 != "." && $6 != ".." { print "     " $6 ($3 ~ /^04/ ? "/" : " (" $7 " bytes)") }'
