#!/usr/bin/env bash
# Seeds of the tar.gz fuzzer, made by GNU tar: a small tree (files, a folder of mode 0700, links,
# a long name) in the gnu, ustar and pax formats, each as a plain tar (first byte 0: the fuzz
# entry compresses it) and as the gzip stream itself (first byte 1).
# usage: make_seeds.sh OUTDIR
set -euo pipefail
out=$1/targz_fuzzer
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/sub" "$work/tree/locked"
printf 'plain\n' >"$work/tree/plain.txt"
printf '#!/bin/sh\n' >"$work/tree/sub/install"
chmod 0755 "$work/tree/sub/install"
printf 'x' >"$work/tree/locked/inner"
chmod 0700 "$work/tree/locked"
ln -s plain.txt "$work/tree/link"
ln -s ../plain.txt "$work/tree/sub/up"
# 151 characters: a long-name record in gnu, a prefix split in ustar.
long_dir=$(printf 'd%.0s' {1..60})
mkdir "$work/tree/$long_dir"
printf 'long\n' >"$work/tree/$long_dir/$(printf 'n%.0s' {1..90})"
for format in gnu ustar pax; do
    tar --format=$format -C "$work/tree" -cf "$work/$format.tar" .
    { printf '\x00'; cat "$work/$format.tar"; } >"$out/$format.tar"
    { printf '\x01'; gzip -c "$work/$format.tar"; } >"$out/$format.tgz"
done

# Seeds of the secret-mask fuzzer (first byte: the spare room of the in-place buffer): a private
# key and a certificate as openssl writes them, a process listing, this machine's
# configuration files that hold name and value pairs, and tools' command lines and tokens.
out=$1/secret_mask_fuzzer
mkdir -p "$out"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/key.pem" 2>/dev/null
openssl req -new -x509 -key "$work/key.pem" -subj /CN=seed -days 1 -out "$work/cert.pem" 2>/dev/null
{ printf '\x04'; cat "$work/key.pem" "$work/cert.pem"; } >"$out/key-and-certificate"
{ printf '\x00'; ps auxf | head -c 6000; } >"$out/process-listing"
for file in /etc/login.defs /etc/ssh/sshd_config /etc/nsswitch.conf; do
    if [ -r "$file" ]; then
        { printf '\x08'; head -c 6000 "$file"; } >"$out/$(basename "$file")"
    fi
done
printf '\x02machine h login u password p\nAuthorization: Digest username="u", response="r"\n' >"$out/netrc-and-header"
printf '%s\n' $'\x03echo u:p | sudo chpasswd; htpasswd -b f u p; net user u p /add; sqlplus -S u/p@db; 7z a -pp x.7z' \
    "ssh-keygen -N p; openssl enc -k p; snmpwalk -A p -X q h; mysqladmin password p; az login -p p" \
    $'the token: \'x\' token: <y> token\xef\xbc\x9az the password: p\nPASSWORD\tp\tq' \
    "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1In0. ghp_abcdefghijklmnopqrstuvwxyz0123456789 xoxb-1-abcdefghij" \
    "AKIAABCDEFGHIJKLMNOP wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY NETRC=default login u password p" \
    >"$out/commands-and-tokens"
printf '%s\n' $'\x05xfreerdp /u:u /p:p /v:h; rdesktop -p p h; psexec \\\\h -p p c; mosquitto_pub -P p; useradd -p x u' \
    "echo p | docker login --password-stdin; echo p | kinit u; snmpwalk -v2c -c c h; nmcli dev wifi connect s password p" \
    "wpa_passphrase s p; rabbitmqctl add_user u p; aws configure set aws_secret_access_key k; db password:p" \
    "h:5432:d:u:p" "[smtp.example]:587 u@example:p" "u * p *" "bindpw p" "rootpw --plaintext p" \
    "d-i passwd/root-password password p" ': PSK "p"' $'SECRET\tp\tTOKEN\tq\tAPI_KEY\tr' \
    "AIzaabcdefghijklmnopqrstuvwxyz0123456789 sk_live_abcdefghij0123 SG.abcdefghijklmnop.qrstuvwxyzABCDEFGH" \
    "npm_abcdefghijklmnopqrstuvwxyz0123456789 hf_abcdefghijklmnopqrstuvwxyzABCDEFGH sk-abcdefghij0123456789" \
    "https://hooks.slack.com/services/T0/B0/x https://discord.com/api/webhooks/1/x https://api.telegram.org/bot123456:AAabcdefghijklmnopqrstuvwxyz0123456/m" \
    "https://a.blob.core.windows.net/c?sv=1&sig=x token -> 0a1b2c3d4e5f6a7b8c9d key_size=2048 ssh://git@h/r" \
    "--password-file=/etc/rsync.secret [LoadCredential=tls.key:/etc/ssl/private/tls.key] <a><![CDATA[" \
    >"$out/tools-and-formats"
