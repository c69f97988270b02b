#!/usr/bin/env bash
# Seeds of the updater's fuzzer: the example update list with a configuration that already knows
# one of its updates, for both installed versions.
# usage: make_seeds.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1/update_list_fuzzer
mkdir -p "$out"
list=$(sed -e 's|@BASE@|http://127.0.0.1|g' -e 's|@SIZE_[A-Z0-9]*@|1024|g' \
    -e 's|@MD5_[A-Z0-9]*@|0123456789abcdef0123456789abcdef|g' "$here/../../examples/update-site/zolvane_updates.xml.in")
config='<?xml version="1.0" encoding="UTF-8"?>
<ZolvaneUpdaterConfig>
 <AutomaticUpdate><UpdateEnabled>false</UpdateEnabled><UpdatePeriod>1</UpdatePeriod><NotifyUser>true</NotifyUser><DownloadEnabled>false</DownloadEnabled><InstallEnabled>false</InstallEnabled></AutomaticUpdate>
 <UpdateUrl>http://127.0.0.1/zolvane_updates.xml</UpdateUrl>
 <RemindPeriod>0</RemindPeriod>
 <BuyLink>http://127.0.0.1/buy</BuyLink>
 <DownloadPath>/tmp</DownloadPath>
 <ZolvaneUpdates><Product id="0"><ProductName>Zolvane Fennick</ProductName><UpdateEnabled>1</UpdateEnabled></Product></ZolvaneUpdates>
</ZolvaneUpdaterConfig>'
for flags in 0 1 3 5; do
    { printf "\x0$flags"; printf '%s' "$config"; printf '\x00'; printf '%s' "$list"; } >"$out/example-$flags.bin"
done
{ printf '\x01\x00'; printf '%s' "$list"; } >"$out/list-without-configuration.bin"
