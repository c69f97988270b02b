#!/usr/bin/env bash
# Installs what is missing, builds, and runs patchwarden against a local update site: nginx on a free
# loopback port serving the example update list of examples/update-site/, an installer script and two
# hotfix archives, the list and each file signed with a key made for this run. Everything lives in one temporary folder,
# which is removed at the end together with the nginx process. Then run-example-hostshifter.sh shows the
# migration agent.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/deps.sh
# Only what the example runs: the two programs with their libraries, and the test tool that copies a
# disk (scripts/run-tests.sh builds everything else).
bash scripts/build.sh build -- patchwarden hostshifter zlv-migtool
bin=$repo/build/updater/patchwarden

[ "$(id -u)" = 0 ] || { echo "run-example.sh: installing updates needs root" >&2; exit 1; }

. testsupport/peers/nginx.sh
tmp=$(mktemp -d /tmp/patchwarden-example.XXXXXX)
cleanup() {
    zlv_nginx_stop
    rm -rf "$tmp"
}
trap cleanup EXIT

site=$tmp/site/fennick
mkdir -p "$site" "$tmp/etc" "$tmp/home" "$tmp/tmp" "$tmp/log" "$tmp/run" "$tmp/markers" "$tmp/downloads" "$tmp/nginx"
mkdir -m 0700 "$tmp/work"

echo "== Setting up the update site in $tmp"
# The signing key stays with the "vendor"; the computer only gets the public half, root-owned.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/work/signing-key.pem" 2>/dev/null
openssl pkey -in "$tmp/work/signing-key.pem" -pubout -out "$tmp/etc/update_signing_key.pem"
chmod 0644 "$tmp/etc/update_signing_key.pem"

sed "s|@MARKERS@|$tmp/markers|" examples/update-site/full-update.sh.in > "$site/fennick-10.0.3-update.sh"
for sn in 3 7; do
    mkdir -p "$tmp/work/hotfix-$sn"
    sed -e "s|@MARKERS@|$tmp/markers|" -e "s|@SN@|$sn|" examples/update-site/hotfix/install.in \
        > "$tmp/work/hotfix-$sn/install"
    tar -C "$tmp/work" -czf "$site/hotfix-$sn.tar.gz" "hotfix-$sn"
done
for f in "$site"/*; do
    openssl dgst -sha256 -sign "$tmp/work/signing-key.pem" -out "$f.sig" "$f"
done

zlv_nginx_start "$tmp/nginx" "$tmp/site"
base=http://127.0.0.1:$ZLV_NGINX_PORT
size_kb() { echo $(( ($(stat -c %s "$1") + 1023) / 1024 )); }
md5() { md5sum "$1" | cut -d' ' -f1; }
sed -e "s|@BASE@|$base|g" \
    -e "s|@SIZE_FULL@|$(size_kb "$site/fennick-10.0.3-update.sh")|" -e "s|@MD5_FULL@|$(md5 "$site/fennick-10.0.3-update.sh")|" \
    -e "s|@SIZE_HF3@|$(size_kb "$site/hotfix-3.tar.gz")|" -e "s|@MD5_HF3@|$(md5 "$site/hotfix-3.tar.gz")|" \
    -e "s|@SIZE_HF7@|$(size_kb "$site/hotfix-7.tar.gz")|" -e "s|@MD5_HF7@|$(md5 "$site/hotfix-7.tar.gz")|" \
    examples/update-site/zolvane_updates.xml.in > "$tmp/site/zolvane_updates.xml"
# The list is signed like the files: nothing of an unsigned list is used.
openssl dgst -sha256 -sign "$tmp/work/signing-key.pem" -out "$tmp/site/zolvane_updates.xml.sig" \
    "$tmp/site/zolvane_updates.xml"

# Each run gets a private /var/log, /run (root's lock) and IPC namespace, and temporary home, config
# and temp folders, so nothing outside $tmp changes.
pw() {
    echo
    echo "\$ patchwarden $*"
    local rc=0
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C HOME="$tmp/home" TMPDIR="$tmp/tmp" \
        XDG_CONFIG_HOME="$tmp/home/.config" ZOLVANE_CONFIG_DIR="$tmp/etc" \
        unshare -m -i --propagation private -- \
        bash -c '. "$0/testsupport/sandbox.sh" && ZLV_IN_SANDBOX=1 && zlv_bind "$1" /var/log && zlv_bind "$2" /run && exec "${@:3}"' \
        "$repo" "$tmp/log" "$tmp/run" "$bin" "$@" || rc=$?
    echo "(exit code $rc)"
}

url=$base/zolvane_updates.xml
echo "== The installed build is Fennick 10.0.2: one full update applies"
pw check -u fennick -v 10.0.2 --url "$url"
pw check -u fennick -v 10.0.2 --url "$url" -i -ud
pw download -u fennick -v 10.0.2 --url "$url" -p "$tmp/downloads"
ls -l "$tmp/downloads"
pw install -u fennick -v 10.0.2 --url "$url" -p "$tmp/downloads"

echo
echo "== Now at 10.0.3: its two hotfixes install in serial order (3, then 7)"
pw check -u fennick -v 10.0.3 --url "$url"
pw install -u fennick -v 10.0.3 --url "$url" -p "$tmp/downloads"

echo
echo "== What the installers left behind"
cat "$tmp/markers/installed.txt"
echo
echo "== The updater configuration keeps only installed updates"
grep -E "<Uuid>|<Status>" "$tmp/etc/.zolvane_updater.xml"

echo
echo "== A tampered file is refused: hotfix 3 re-signed with another key"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/work/other-key.pem" 2>/dev/null
openssl dgst -sha256 -sign "$tmp/work/other-key.pem" -out "$site/hotfix-3.tar.gz.sig" "$site/hotfix-3.tar.gz"
rm -f "$tmp/etc/.zolvane_updater.xml"
pw install -u fennick -v 10.0.3 --url "$url" -p "$tmp/downloads"

bash scripts/run-example-hostshifter.sh
