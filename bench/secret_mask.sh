#!/usr/bin/env bash
# The rule for secrets over a realistic log, as a problem report masks the logs it collects, against
# sed with a set of 32 masking expressions of the kinds secret scanners keep (values of names that
# say password, token, key..., Authorization, Bearer and Basic credentials, URL passwords and
# signatures, webhooks, JWTs, the token formats of GitHub, GitLab, Slack, AWS, Google, Stripe,
# SendGrid, npm, Hugging Face and OpenAI, tools' password options, SQL, .netrc, echoed passwords,
# redis and LDAP keywords) over the same log, in the same run: the agent's trace log among system
# lines (a few lines in a hundred hold a secret, more hold a word the rule looks at), and an sshd
# log of logins ("Accepted publickey for ...", sessions, refused passwords). SIZE_MIB of each (a
# report masks up to 16 MiB of a log), PAIRS pairs, the side that goes first alternating; every
# output of both sides must keep every line and hold none of the planted secrets, and ours must
# leave every line without a secret as it was. Prints MB/s of both and the throughput ratio
# ours/sed (above 1: ours is faster) as a median with its range, with the load (goals: ours at
# least 4.3 MB/s on the agent's log and 2.2 MB/s on the sshd log, what the rule of expressions it
# replaced gave; no goal on the ratio: sed's set is smaller than the rule's table and misses
# layouts that need more than one expression can say).
# usage: bench/secret_mask.sh [BUILD_DIR] [SIZE_MIB] [PAIRS]   (BUILD_DIR default build-bench; its
# zlv-bench-secretmask is built there, Release, when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${1:-build-bench}
size=${2:-16}
pairs=${3:-6}
bin=$(bench_tool "$build" bench/zlv-bench-secretmask zlv-bench-secretmask)
work=$(mktemp -d "${TMPDIR:-/tmp}/secret-mask-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The agent's trace log: its own kinds of lines, with the system's package log between them when
# there is one. Planted secrets all hold "S3CRET".
awk -v size=$((size * 1048576)) -v seed=7 'BEGIN {
  srand(seed)
  while (bytes < size) {
    i++; r = int(rand() * 100)
    stamp = sprintf("12-17 %02d:%02d:%02d.%03d", (i / 360000) % 24, (i / 6000) % 60, (i / 100) % 60, i % 1000)
    if (r < 12)      line = sprintf("%s I /IOChannel:812:%d/ Connection 10.0.%d.%d:%d accepted", stamp, 815 + i % 7, r, i % 250, 40000 + i % 20000)
    else if (r < 22) line = sprintf("%s I /AgentCore:812:815/ RsmMigration progress (server-side) : done %d, total 4096", stamp, i % 4096)
    else if (r < 30) line = sprintf("%s D /dimg:812:830/ Compact read of %d sectors at %d from /dev/sda%d", stamp, 2048, i * 8, r % 4)
    else if (r < 37) line = sprintf("%s I /AgentCore:812:815/ Handshake info validation finished with res : 0x8000000", stamp)
    else if (r < 43) line = sprintf("%s I /cmn_utils:812:815/ HTTP GET https://updates.example.com/list.xml?product=ostrelva&build=%d 200 (%d bytes)", stamp, i, i % 90000)
    else if (r < 49) line = sprintf("%s I /AgentCore:812:815/ Checking credentials for user %cbob%c ...", stamp, 39, 39)
    else if (r < 55) line = sprintf("%s I /AgentCore:812:815/ New session %08x for the client at 10.0.%d.%d", stamp, i * 2654435761 % 4294967296, r, i % 250)
    else if (r < 60) line = sprintf("%s I /hostinfo:812:815/ Key file /etc/zolvane/agent.key loaded (2048 bits)", stamp)
    else if (r < 66) line = sprintf("%s W /kestrune:812:820/ Volume /dev/mapper/vg-root frozen for the snapshot of disk %d", stamp, r % 3)
    else if (r < 72) line = sprintf("%s I /updater:900:900/ Proxy : server(proxy.example) port(3128) user(bob) pwd(***)", stamp)
    else if (r < 74) line = sprintf("%s I /AgentCore:812:815/ mount -t cifs //srv/share /mnt -o rw,username=bob,password=S3CRETx%d,uid=0", stamp, i)
    else if (r < 75) line = sprintf("%s I /updater:900:900/ curl -s -H %cAuthorization: Bearer S3CRET%05d%c https://api.example/v1/items", stamp, 39, i % 100000, 39)
    else if (r < 76) line = sprintf("%s I /updater:900:900/ fetch https://alice:S3CRET%d@mirror.example/r.tar.gz", stamp, i)
    else             line = sprintf("%s I /AgentCore:812:815/ Copied %d MiB of volume {%08x-0000-4000-8000-%012x} in %d ms", stamp, i % 512, i, i, r * 7)
    print line; bytes += length(line) + 1
    if (i % 50 == 0 && (getline sys < "/var/log/dpkg.log") > 0) { print sys; bytes += length(sys) + 1 }
  }
}' >"$work/agent.log"

# An sshd log of logins.
awk -v size=$((size * 1048576)) -v seed=11 'BEGIN {
  srand(seed)
  while (bytes < size) {
    i++; r = int(rand() * 100)
    stamp = sprintf("Dec 17 %02d:%02d:%02d host sshd[%d]:", (i / 3600) % 24, (i / 60) % 60, i % 60, 1000 + i % 5000)
    if (r < 35)      line = sprintf("%s Accepted publickey for bob from 10.0.%d.%d port %d ssh2: ED25519 SHA256:%08xAbCdEf%08x", stamp, r, i % 250, 40000 + i % 20000, i * 2654435761 % 4294967296, i)
    else if (r < 55) line = sprintf("%s pam_unix(sshd:session): session opened for user bob(uid=1000) by (uid=0)", stamp)
    else if (r < 70) line = sprintf("%s pam_unix(sshd:session): session closed for user bob", stamp)
    else if (r < 80) line = sprintf("%s Received disconnect from 10.0.%d.%d port %d:11: disconnected by user", stamp, r, i % 250, 40000 + i % 20000)
    else if (r < 90) line = sprintf("%s Failed password for invalid user admin from 203.0.113.%d port %d ssh2", stamp, i % 250, 40000 + i % 20000)
    else             line = sprintf("%s Connection closed by authenticating user root 203.0.113.%d port %d [preauth]", stamp, i % 250, 40000 + i % 20000)
    print line; bytes += length(line) + 1
  }
}' >"$work/auth.log"

cat >"$work/rules.sed" <<'SED'
s/((proxy-)?authorization: *[a-z]+ )[^ '"]+/\1***/Ig
s/(bearer )[a-z0-9._~+\/=-]+/\1***/Ig
s/(basic )[a-z0-9+\/=]{8,}/\1***/Ig
s/((pass(word|wd|phrase)?|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|auth|credentials?|session|cookie)[a-z0-9_.-]*["']?[ \t]*[:=][ \t]*["']?)[^ \t,;&'"]+/\1***/Ig
s/(--?(password|passwd|pass|token|secret|api-?key)[ =])[^ ]+/\1***/Ig
s#(://[^:/@ ]+:)[^@ ]+@#\1***@#g
s/([?&](sig|x-amz-signature)=)[^& ]+/\1***/Ig
s#(hooks\.slack\.com/services/)[A-Za-z0-9/]+#\1***#g
s#(discord(app)?\.com/api/webhooks/[0-9]+/)[A-Za-z0-9_-]+#\1***#g
s#(api\.telegram\.org/bot)[0-9]+:[A-Za-z0-9_-]+#\1***#g
s/eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/***/g
s/\b(gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{20,})/***/g
s/\bxox[abposr]-[A-Za-z0-9-]{10,}/***/g
s/\b(AKIA|ASIA)[A-Z0-9]{16}\b/***/g
s/\bAIza[A-Za-z0-9_-]{35}/***/g
s/\b[sr]k_live_[A-Za-z0-9]{16,}/***/g
s/\bSG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,}/***/g
s/\bnpm_[A-Za-z0-9]{36}/***/g
s/\bhf_[A-Za-z0-9]{30,}/***/g
s/\bsk-[A-Za-z0-9_-]{20,}/***/g
s/(\b(mysql|mysqldump|mariadb|mysqladmin) .*-p)[^ ]+/\1***/g
s/(sshpass -p ?)[^ ]+/\1***/g
s/((docker|podman) login .*-p ?)[^ ]+/\1***/g
s/(ldap[a-z]+ .*-w ?)[^ ]+/\1***/g
s/(redis-cli .*-a )[^ ]+/\1***/g
s/(\b(sqlcmd|ipmitool|zip|unzip|mosquitto_pub|mosquitto_sub) .*-P )[^ ]+/\1***/g
s#(xfreerdp .*/p:)[^ ]+#\1***#g
s/(\bsnmp[a-z]+ .*-[cAX] )[^ ]+/\1***/g
s/(identified (with [a-z_]+ )?by ['"])[^'"]+/\1***/Ig
s/^(\s*(machine|default)\b.*\bpassword )[^ ]+/\1***/
s/(echo )[^|]+(\| *(sudo -S|passwd --stdin|docker login --password-stdin|kinit|chpasswd))/\1***\2/g
s/^(requirepass|masterauth|bindpw|rootpw( --plaintext)?) .*/\1 ***/
SED

# One masking of $input into the side's own file, which must keep every line and no secret.
check() {   # OUTPUT WHO
  [ "$(wc -l <"$1")" = "$lines" ] || { echo "$2 on $name: $(wc -l <"$1") lines of $lines" >&2; exit 1; }
  ! grep -q S3CRET "$1" || { echo "$2 on $name left a secret: $(grep -m1 S3CRET "$1")" >&2; exit 1; }
}
# Ours changes no line that holds no secret.
unchanged() {   # OUTPUT
  local changed
  changed=$(awk 'NR == FNR { line[FNR] = $0; next } line[FNR] !~ /S3CRET/ && line[FNR] != $0 { n++; if (n == 1) print FNR ": " $0 > "/dev/stderr" } END { print n + 0 }' "$input" "$1")
  [ "$changed" = 0 ] || { echo "ours on $name changed $changed lines without a secret" >&2; exit 1; }
}
ours() { bench_timed "$bin" "$input" "$work/ours.out"; check "$work/ours.out" ours; }
peer() { bench_timed sed -E -f "$work/rules.sed" "$input" >"$work/peer.out"; check "$work/peer.out" sed; }

echo "$size MiB of each log, $pairs pairs [$(bench_load)]"
for name in agent auth; do
  input=$work/$name.log
  lines=$(wc -l <"$input")
  bytes=$(stat -c %s "$input")
  echo "$name: $lines lines, $(grep -c S3CRET "$input" || true) holding a secret"
  bench_warmup ours peer
  unchanged "$work/ours.out"
  bench_pairs "$name log (ours, sed)" "$pairs" ours peer
  awk -v b="$bytes" -v o="$(bench_median "${bench_ours[@]}")" -v p="$(bench_median "${bench_peer[@]}")" -v n="$name" 'BEGIN {
    goal = (n == "agent") ? 4.3 : 2.2
    printf "%s log: ours %.1f MB/s, sed %.1f MB/s (medians; goal: ours at least %.1f MB/s: %s)\n", n, b / o / 1e6, b / p / 1e6,
      goal, (b / o / 1e6 >= goal) ? "met" : "missed" }'
  bench_input="$size MiB, the $name log"
  bench_summary "$name log against sed" throughput -
done
