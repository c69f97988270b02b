#!/usr/bin/env bash
# Seeds of the report fuzzers: a report folder packed by GNU tar (gnu and ustar formats, with a long
# name), each as a plain tar (first byte 1: the fuzz entry compresses it) and as the gzip stream
# itself (first byte 0); report documents in both forms for the Report.xml fuzzer; and the report
# server's answers.
# usage: make_seeds.sh OUTDIR
set -euo pipefail
archives=$1/report_archive_fuzzer
documents=$1/report_xml_fuzzer
answers=$1/report_answer_fuzzer
mkdir -p "$archives" "$documents" "$answers"
printf 'status=OK;a1b2c3' >"$answers/ok"
printf 'status=FAIL;x' >"$answers/fail"
printf 'status=OK;;id;' >"$answers/empty-items"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Top/sub"
long=$(printf 'l%.0s' {1..95}).log  # 103 characters with "Top/"
cat >"$work/Top/Report.xml" <<XML
<ProblemReport dyn_lists="SystemLog 2 CrashDump 1">
 <HostInfo>HostInfo.xml</HostInfo><VmConfig>CurrentVm.xml</VmConfig>
 <ClientInfo id="0"><NameInArchive>ClientInfo.xml</NameInArchive></ClientInfo>
 <CrashDump id="0"><NameInArchive>CrashDump0</NameInArchive><Dump></Dump></CrashDump>
 <SystemLog id="0"><Name>$long</Name><Data></Data></SystemLog>
 <SystemLog id="1"><Name>messages.log</Name><Data></Data></SystemLog>
 <UserDefinedData id="0"><ScreenShots id="0"><ScreenShot id="0"><Name>host.png</Name></ScreenShot></ScreenShots></UserDefinedData>
</ProblemReport>
XML
printf '<HostHardwareInfo/>' >"$work/Top/HostInfo.xml"
printf 'line\n' >"$work/Top/$long"
printf 'inner' >"$work/Top/sub/inner"
for format in gnu ustar; do
    tar --format=$format -C "$work" -cf "$work/$format.tar" Top
    { printf '\x01'; cat "$work/$format.tar"; } >"$archives/$format.tar"
    { printf '\x00'; gzip -c "$work/$format.tar"; } >"$archives/$format.tgz"
done
cp "$work/Top/Report.xml" "$documents/packed.xml"
cat >"$documents/single.xml" <<'XML'
<ProblemReport><HostInfo>inventory</HostInfo>
 <ClientInfo><Environment>HOME=/root</Environment><Kept>x</Kept></ClientInfo>
 <KeyboardMouseProfiles><Profile><Name>p</Name></Profile></KeyboardMouseProfiles>
 <CrashDump><Dump>AAECAw==</Dump></CrashDump><CrashDump><Dump>BAU=</Dump></CrashDump>
 <SystemLog><Name>var/log/messages</Name><Data>up</Data></SystemLog>
 <UserDefinedData><ScreenShots><ScreenShot><Name>shots/a.png</Name><Data>iVBO</Data></ScreenShot></ScreenShots></UserDefinedData>
</ProblemReport>
XML
