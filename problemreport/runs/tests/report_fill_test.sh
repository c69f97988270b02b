#!/usr/bin/env bash
# zlv-reportruns fill end to end (zlv-reporttool packs): a report filled as a report run fills it, checked against
# xmllint, uname, ps, dpkg and fixture files; secrets planted in the environment, the settings,
# the configurations, the proxy cipher file and a collected log appear nowhere in the folder or its
# archive: the collected log holds every layout of testsupport/SecretLayouts.h (written by
# zlv-secretlayouts), and the report's copy is each masked as the table says, the texts without a
# secret as they were; the environment keeps the values of the variables that say how the program
# ran and masks every other, whatever its value.
# Runs in a private mount namespace with tmpfs on /tmp, /var/log and /root (the user's logs).
# usage: report_fill_test.sh ZLV_REPORTRUNS ZLV_REPORTTOOL ZLV_SECRETLAYOUTS
set -euo pipefail
runs=$(realpath "$1") tool=$(realpath "$2") layouts=$(realpath "$3")
. "$(dirname "$0")/../../../testsupport/sandbox.sh"
zlv_require_root
zlv_enter_sandbox -- "$@"
for dir in /tmp /var/log /root; do
    zlv_tmpfs "$dir" mode=0755
done
chmod 1777 /tmp

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
value() { # value KEY OUTPUT
    sed -n "s/^$1: //p" <<<"$2"
}

# Values of this run alone: the layouts' table's secrets ("S3CRET") may stand in the arguments of
# other tests' processes, which the report's process listing shows; the collected log is compared
# with the table whole.
secrets=(PxPw4711 TokVal0815 SetPw2342 UrlPw9911 CipherKey5566 PhraseXYZ123 PlainEnv3141 PxPw5812 PxPw6913)

export ZOLVANE_CONFIG_DIR=/tmp/conf XDG_CONFIG_HOME=/tmp/xdg
mkdir -p "$ZOLVANE_CONFIG_DIR" "$XDG_CONFIG_HOME/Zolvane Software" /root/.zolvane
export https_proxy="http://alice:${secrets[0]}@proxy.invalid:3128" ZLV_UPLOAD_TOKEN=${secrets[1]}
# A proxy's address without a scheme, and one of SOCKS with a password that holds "@".
export http_proxy="alice:${secrets[7]}@proxy.invalid:3128" all_proxy="socks5h://bob:p@${secrets[8]}@[2001:db8::1]:1080"
# Values no rule sees as a secret: only their names go into the report.
export ZLV_REPORT_NOTE=${secrets[6]} EDITOR=vim TERM=xterm-report-test ZLV_LOG_LEVEL=3
printf '[Proxy]\nHost=proxy.invalid\nPassword=%s\n' "${secrets[2]}" >"$XDG_CONFIG_HOME/Zolvane Software/Zolvane Ostrelva.conf"
cat >"$ZOLVANE_CONFIG_DIR/dispatcher.xml" <<XML
<DispatcherConfig><DispatcherSettings><CommonPreferences>
<ProxyHost>proxy.invalid</ProxyHost><ReportUploadKeyPassPhrase>${secrets[5]}</ReportUploadKeyPassPhrase>
</CommonPreferences></DispatcherSettings></DispatcherConfig>
XML
cat >"$ZOLVANE_CONFIG_DIR/.zolvane_updater.xml" <<XML
<ZolvaneUpdaterConfig><AutomaticUpdate><UpdateEnabled>1</UpdateEnabled><UpdatePeriod>7</UpdatePeriod>
<NotifyUser>1</NotifyUser><DownloadEnabled>0</DownloadEnabled><InstallEnabled>0</InstallEnabled></AutomaticUpdate>
<UpdateUrl>https://bob:${secrets[3]}@updates.invalid/list.xml</UpdateUrl><RemindPeriod>3</RemindPeriod>
<BuyLink>https://shop.invalid/</BuyLink><DownloadPath>/tmp/dl</DownloadPath><ZolvaneUpdates/></ZolvaneUpdaterConfig>
XML
printf '[General]\nKey=%s\nIV=0001020304050607\n' "${secrets[4]}" >"$ZOLVANE_CONFIG_DIR/proxy-cipher.conf"
printf 'client line\n' >/root/.zolvane/zolvane.log
printf 'system line\n' >/var/log/zolvane.log
printf 'older system line\n' >/var/log/zolvane.log.1
# A collected log that holds every layout of a secret, then the texts that hold none.
mkdir /tmp/layouts
"$layouts" /tmp/layouts
cat /tmp/layouts/secrets.txt /tmp/layouts/plain.txt >/var/log/messages
cat /tmp/layouts/secrets.masked /tmp/layouts/plain.txt >/tmp/layouts/expected

no_secrets() { # no_secrets PATH...
    local s
    for s in "${secrets[@]}"; do
        if grep -rF -- "$s" "$@" >/dev/null; then
            fail "secret $s in $(grep -rlF -- "$s" "$@" | head -3)"
        fi
    done
}

# Mode 0: everything.
out=$("$runs" fill --mode 0 --keep 2>/tmp/log0) || fail "fill: $out $(tail -5 /tmp/log0)"
folder=$(value folder "$out")
[ -f "$folder/Report.xml" ] || fail "no Report.xml in $folder"
xmllint --noout "$folder/HostInfo.xml" || fail "HostInfo.xml is no XML document"
grep -qF "$(uname -a)" "$folder/MoreHostInfo.xml" || fail "MoreHostInfo.xml lacks uname -a"
[ "$(head -c 23 "$folder/AllProcesses.txt" | od -c | head -1)" = "$(printf '\n======= ps auxf =======\n' | od -c | head -1)" ] ||
    fail "AllProcesses.txt starts with $(head -c 40 "$folder/AllProcesses.txt")"
dpkg --get-selections | cmp - "$folder/InstalledSoftware.txt" || fail "InstalledSoftware.txt differs from dpkg"
cmp /root/.zolvane/zolvane.log "$folder/zolvane-client.log" || fail "client log"
cmp /var/log/zolvane.log "$folder/zolvane-system.log" || fail "system log"
cmp /var/log/zolvane.log.1 "$folder/zolvane-system.1.log" || fail "rotated system log: $(ls "$folder")"
grep -q '<ProxyHost>proxy.invalid</ProxyHost>' "$folder/AppConfig.xml" || fail "AppConfig.xml: $(cat "$folder/AppConfig.xml")"
grep -q '<ReportUploadKeyPassPhrase>\*\*\*</ReportUploadKeyPassPhrase>' "$folder/AppConfig.xml" || fail "pass phrase not masked"
grep -qF 'https://bob:***@updates.invalid/list.xml' "$folder/UpdaterVmInfo.xml" || fail "UpdaterVmInfo.xml"
xmllint --noout "$folder/ClientInfo.xml" || fail "ClientInfo.xml is no XML document"
for part in ClientSettings HostInfo Environment InstalledSoftware; do
    grep -q "<$part>" "$folder/ClientInfo.xml" || fail "ClientInfo lacks $part"
done
grep -qF 'Proxy/Host -- proxy.invalid' "$folder/ClientInfo.xml" || fail "client settings"
for entry in 'https_proxy=http://alice:***@proxy.invalid:3128' 'http_proxy=alice:***@proxy.invalid:3128' \
    'all_proxy=socks5h://bob:***@[2001:db8::1]:1080'; do
    grep -qF "$entry" "$folder/ClientInfo.xml" || fail "environment lacks $entry: $(grep -o '[a-z]*_proxy=[^&<]*' "$folder/ClientInfo.xml")"
done
for entry in 'TERM=xterm-report-test' 'ZLV_LOG_LEVEL=3' 'ZLV_REPORT_NOTE=***' 'EDITOR=***' 'ZLV_UPLOAD_TOKEN=***' "PATH=$PATH"; do
    grep -qF "$entry" "$folder/ClientInfo.xml" || fail "environment lacks $entry"
done
cmp /tmp/layouts/expected "$folder/messages" || fail "messages differ from the table: $(diff /tmp/layouts/expected "$folder/messages" | head -20)"
grep -q '<ReportType>15</ReportType>' "$folder/Report.xml" || fail "report type"
out=$("$tool" pack "$folder" --out /tmp/packed.tar.gz 2>/tmp/logp) || fail "pack: $out"
mkdir /tmp/unpacked && tar -xzf /tmp/packed.tar.gz -C /tmp/unpacked
no_secrets "$folder" /tmp/unpacked
zcat /tmp/packed.tar.gz >/tmp/packed.tar && no_secrets /tmp/packed.tar

# Mode 1: the client information holds the settings alone (of that mode's product).
cp "$XDG_CONFIG_HOME/Zolvane Software/Zolvane Ostrelva.conf" "$XDG_CONFIG_HOME/Zolvane Software/Zolvane Fennick.conf"
out=$("$runs" fill --mode 1 --keep 2>/tmp/log1) || fail "fill --mode 1: $out"
folder=$(value folder "$out")
grep -qF 'Proxy/Password -- ***' "$folder/ClientInfo.xml" || fail "mode 1 settings: $(cat "$folder/ClientInfo.xml")"
for part in HostInfo Environment InstalledSoftware; do
    grep -q "<$part></$part>" "$folder/ClientInfo.xml" || fail "mode 1 ClientInfo holds $part: $(cat "$folder/ClientInfo.xml")"
done
no_secrets "$folder"

# The common logs (root's and the reporting user's own) and a crash dump; a dump that is a link is
# refused.
mkdir -p /tmp/zolvane_crash_dumps
head -c 4096 /dev/urandom >/tmp/zolvane_crash_dumps/hostshifter.1-2-3-456.4242.lin.lcore
out=$("$runs" fill --common-logs-only --dump /tmp/zolvane_crash_dumps/hostshifter.1-2-3-456.4242.lin.lcore --keep \
    2>/tmp/log2) || fail "fill --common-logs-only: $out"
folder=$(value folder "$out")
[ "$(cd "$folder" && ls)" = "$(printf '%s\n' CrashDump0 Report.xml messages zolvane-client.log zolvane-system.1.log zolvane-system.log)" ] ||
    fail "common logs: $(ls "$folder")"
cmp /tmp/zolvane_crash_dumps/hostshifter.1-2-3-456.4242.lin.lcore "$folder/CrashDump0" || fail "dump copy"
grep -q '<AppPid>4242</AppPid>' "$folder/Report.xml" || fail "dump pid"
grep -q '<ReportType>14</ReportType>' "$folder/Report.xml" || fail "crash report type"
ln -s /root/.zolvane/zolvane.log /tmp/zolvane_crash_dumps/link.7.lin.lcore
out=$("$runs" fill --common-logs-only --dump /tmp/zolvane_crash_dumps/link.7.lin.lcore --keep 2>/tmp/log3) ||
    fail "fill with a link: $out"
folder=$(value folder "$out")
[ ! -e "$folder/CrashDump0" ] || fail "a linked dump was taken"
grep -qF "Error: can't open crash dump '/tmp/zolvane_crash_dumps/link.7.lin.lcore'" /tmp/log3 || fail "no log line for the link"
echo ok
