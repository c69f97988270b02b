#!/usr/bin/env bash
# Seeds of the updater's fuzzers. HTTP answers the download road meets (full and ranged files, a
# length-less HTTP/1.0 body, chunks, a proxy's challenge, a redirect, a refused range), each
# after the byte that picks GET (0) or HEAD (1); the example update list with a configuration
# that already knows one of its updates, for both installed versions.
# usage: make_seeds.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1/http_response_fuzzer
mkdir -p "$out"
seed() { printf "$2" >"$out/$1"; }
seed get-200 '\x00HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: application/gzip\r\n\r\nhello'
seed get-206 '\x00HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-7/8\r\nContent-Length: 5\r\n\r\nworld'
seed get-http10 '\x00HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6\r\n\r\nbody until the end'
seed get-chunked '\x00HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n'
seed get-407 '\x00HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="squid"\r\nContent-Length: 0\r\n\r\n'
seed get-301 '\x00HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1/other\r\nContent-Length: 0\r\n\r\n'
seed get-416 '\x00HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */8\r\nConnection: close\r\n\r\n'
seed head-200 '\x01HTTP/1.1 200 OK\r\nContent-Length: 307200\r\nLast-Modified: Thu, 04 Sep 2014 10:39:05 GMT\r\n\r\n'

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
