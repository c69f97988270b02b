#!/usr/bin/env bash
# Seeds of the HTTP client's fuzzer: answers the download road meets (full and ranged files, a
# length-less HTTP/1.0 body, chunks, a proxy's challenge, a redirect, a refused range), each
# after the byte that picks GET (0) or HEAD (1).
# usage: make_seeds.sh OUTDIR
set -euo pipefail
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
