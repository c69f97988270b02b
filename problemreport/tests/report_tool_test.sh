#!/usr/bin/env bash
# zlv-reporttool end to end against GNU tar, gzip, tail and cmp: a report with texts, a 20 MB log
# and a dump is packed; its archive holds one top directory with exactly the report's files,
# unpacks to the same folder and comes back through an import. Runs in a private mount namespace
# with a tmpfs on /tmp, where "/tmp/Problem Reports" lies.
# usage: report_tool_test.sh ZLV_REPORTTOOL
set -euo pipefail
tool=$(realpath "$1")
. "$(dirname "$0")/../../testsupport/sandbox.sh"
zlv_require_root
zlv_enter_sandbox -- "$@"
zlv_tmpfs /tmp mode=1777

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
value() { # value KEY OUTPUT
    sed -n "s/^$1: //p" <<<"$2"
}

mkdir -p /tmp/src /tmp/x /tmp/y /tmp/in /tmp/cwd
printf 'inventory \xc3\xa4\n' >/tmp/src/host.txt
printf '<ClientInfo><Environment>HOME=/root</Environment></ClientInfo>' >/tmp/src/client.xml
seq 1 4000000 >/tmp/src/messages
truncate -s 20000000 /tmp/src/messages
head -c 4096 /dev/urandom >/tmp/src/dump

# "/tmp/Problem Reports" made first by another user, as a link to a folder of theirs or as their
# own folder: the report is refused with a log line that says why, and nothing is written into
# or changed on what they planted. Once it is removed, reports are saved as usual (below).
mkdir -m 1777 /tmp/theirs
chown 65534:65534 /tmp/theirs
for plant in link folder; do
    if [ "$plant" = link ]; then
        ln -s /tmp/theirs "/tmp/Problem Reports"
        line="Reports folder '/tmp/Problem Reports' is a link or no folder: a name that another user may have made is refused"
    else
        mkdir -m 0755 "/tmp/Problem Reports"
        chown 65534:65534 "/tmp/Problem Reports"
        line="Reports folder '/tmp/Problem Reports' (owner 65534, mode 0755) was made or may be changed by another user"
    fi
    status=0
    out=$(cd /tmp/cwd && "$tool" create --text HostInfo=/tmp/src/host.txt --pack 2>/tmp/log) || status=$?
    [ "$status" != 0 ] || fail "a report in the planted $plant: $out"
    grep -qF "$line" /tmp/log || fail "no log line for the planted $plant: $(cat /tmp/log)"
    [ -z "$(find /tmp/theirs "/tmp/Problem Reports/" -mindepth 1)" ] || fail "written into the planted $plant"
    [ "$(stat -c %a "/tmp/theirs")" = 1777 ] || fail "the planted $plant's target was changed"
    [ "$plant" = link ] || [ "$(stat -c %a "/tmp/Problem Reports")" = 755 ] || fail "the planted folder was changed"
    # Not beside its input, in its working folder or in /tmp itself (the folders this test made: /tmp
    # may also hold the checkout, bound back by the sandbox).
    [ -z "$(find /tmp -maxdepth 1 -name '*.tar.gz' -newer /tmp/theirs)" ] &&
        [ -z "$(find /tmp/src /tmp/cwd -name '*.tar.gz' -newer /tmp/theirs)" ] || fail "a report somewhere else"
    rm -rf "/tmp/Problem Reports"
done

out=$("$tool" create --text HostInfo=/tmp/src/host.txt --text ClientInfo=/tmp/src/client.xml \
    --log /tmp/src/messages=messages.log --dump /tmp/src/dump --pack --out /tmp/copy.tar.gz --keep 2>/tmp/log) ||
    fail "create: $out $(cat /tmp/log)"
folder=$(value folder "$out")
archive=$(value archive "$out")
top=$(basename "$folder")
[[ $folder == "/tmp/Problem Reports/ZlvProblemReport-"* && $archive == "$folder.tar.gz" ]] || fail "paths: $out"
[ "$(stat -c %a "/tmp/Problem Reports")" = 1777 ] || fail "reports folder mode"
[ "$(stat -c %a "$folder")" = 700 ] || fail "report folder mode"
[ "$(stat -c %a "$archive")" = 644 ] || fail "archive mode"

gzip -t "$archive" || fail "gzip -t"
cmp "$archive" /tmp/copy.tar.gz || fail "--out copy"
[ "$(tar -tzf "$archive" | cut -d/ -f1 | sort -u)" = "$top" ] || fail "top directories: $(tar -tzf "$archive")"
[ "$(tar -tzf "$archive" | sort)" = "$(cd "$folder/.." && find "$top" -type f | sort)" ] || fail "members"
[ "$(cd "$folder" && ls)" = "$(printf '%s\n' ClientInfo.xml CrashDump0 HostInfo.xml Report.xml messages.log)" ] ||
    fail "side files: $(ls "$folder")"
tar -xzf "$archive" -C /tmp/x
diff -r "$folder" "/tmp/x/$top" || fail "unpacked archive differs from the folder"
tail -c 16777216 /tmp/src/messages | cmp - "$folder/messages.log" || fail "log tail"
cmp /tmp/src/dump "$folder/CrashDump0" || fail "dump"
printf 'inventory \xc3\xa4\n' | cmp - "$folder/HostInfo.xml" || fail "host info"
xmllint --noout --schema "$(dirname "$0")/../../docs/problem-report.xsd" "$folder/Report.xml" 2>/dev/null ||
    fail "Report.xml does not match the schema"

status=0
out=$("$tool" create --side 7 2>/dev/null) || status=$?
[ "$status" = 1 ] && [ "$out" = "result 0x80000009" ] || fail "side 7: $status $out"

# A report folder packed by GNU tar imports as the folder of the archive's name.
cp -r "/tmp/x/$top" /tmp/y/Imported
tar -czf /tmp/in/Imported.tar.gz -C /tmp/y Imported
out=$("$tool" import /tmp/in/Imported.tar.gz --keep 2>/tmp/log) || fail "import: $out $(cat /tmp/log)"
[ "$(value folder "$out")" = "/tmp/Problem Reports/Imported" ] || fail "import folder: $out"
diff -r /tmp/y/Imported "/tmp/Problem Reports/Imported" || fail "imported folder differs"
echo ok
