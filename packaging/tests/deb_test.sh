#!/usr/bin/env bash
# deb_test.sh SOURCE_DIR BUILD_DIR [CMAKE_OPTION...]
# The Debian package as a user gets it: a Release build of the installed programs alone in BUILD_DIR
# (kept between runs, so a second run only rebuilds what changed), its package checked by lintian
# (errors fail the test, warnings are listed), then installed with dpkg -i into a private root (an
# overlay of / in private mount, network, PID and IPC namespaces, with the checkout and the build
# folders hidden), where patchwarden, hostshifter -v and hostshifter -c run from the installed
# paths and a local administrator logs in through the installed PAM service "zragent", and finally
# removed with dpkg -r, which must leave nothing but the conffiles. The machine's dpkg database and
# /etc are never touched.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
shift 2
. "$src/testsupport/sandbox.sh"
zlv_require_root

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -z "${ZLV_IN_SANDBOX:-}" ]; then
    for tool in dpkg-deb dpkg-shlibdeps lintian lupdate lrelease; do
        command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps.sh"
    done
    # The sanitizers' settings of the suite are for the suite's own build, not this one.
    unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
    started=$SECONDS
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLV_BUILD_TESTS=OFF -DZLV_SANITIZE=OFF \
        -DZLV_TSAN=OFF "$@" >/dev/null
    cmake --build "$build" -j3 --target deb >"$build/deb.log" 2>&1 || { tail -n 40 "$build/deb.log"; fail "building the package"; }
    debs=("$build"/deb/*.deb)
    [ ${#debs[@]} = 1 ] || fail "expected one package, found: ${debs[*]}"
    echo "package ${debs[0]##*/} built in $((SECONDS - started)) s"

    echo "== lintian"
    lintian_out=$(lintian --tag-display-limit 0 "${debs[0]}" 2>&1) || true
    printf '%s\n' "$lintian_out"
    if grep -q '^E: ' <<<"$lintian_out"; then
        fail "lintian reports errors"
    fi
    export ZLV_DEB=${debs[0]}
fi

zlv_enter_sandbox -n -p -i -- "$src" "$build" "$@"
deb=$ZLV_DEB
package=$(dpkg-deb -f "$deb" Package)
mapfile -t conffiles < <(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null || true)
# Paths of the package as /usr/..., without the trailing "/" of folders.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -tf - | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/*$')

echo "== the package's files lie in the Debian layout; /etc holds conffiles only"
for path in "${paths[@]}"; do
    case $path in
    /usr | /usr/bin | /usr/bin/* | /usr/lib | /usr/lib/* | /usr/share | /usr/share/*) ;;
    /etc | /etc/pam.d) ;;
    /etc/*) printf '%s\n' "${conffiles[@]}" | grep -qxF "$path" || fail "$path lies in /etc without being a conffile" ;;
    *) fail "$path lies outside the Debian layout" ;;
    esac
done
printf '%s\n' "${conffiles[@]}" | grep -qxF /etc/pam.d/zragent || fail "/etc/pam.d/zragent is no conffile"

# The private root: / seen through an overlay whose changes go to a tmpfs of this namespace. It
# holds binds of /dev and /sys, so it is unmounted, never deleted.
ZLV_TMP=$(mktemp -d "${TMPDIR:-/tmp}/zlv-deb.XXXXXX")
zlv_on_exit rmdir "$ZLV_TMP"
mount -t tmpfs -o size=2g,mode=0755 tmpfs "$ZLV_TMP"
zlv_on_exit umount -R -l "$ZLV_TMP"
root=$ZLV_TMP/root
mkdir "$root" "$ZLV_TMP/upper" "$ZLV_TMP/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$ZLV_TMP/upper,workdir=$ZLV_TMP/work" "$root"
mount --rbind /dev "$root/dev"
mount --bind /proc "$root/proc"
mount --rbind /sys "$root/sys"
for dir in /tmp /run /var/log; do
    mount -t tmpfs -o size=256m,mode=0755 tmpfs "$root$dir"
done
chmod 1777 "$root/tmp"
# Nothing may come from the checkout or a build folder.
for dir in "$src" "$(cd "$build" && pwd)"; do
    [ ! -d "$root$dir" ] || mount -t tmpfs -o size=1m,mode=0755 tmpfs "$root$dir"
done
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# What exists before the installation; the removal must bring back exactly that (and the conffiles).
existed=()
for path in "${paths[@]}"; do
    [ -e "$root$path" ] || [ -L "$root$path" ] && existed+=("$path")
done

echo "== dpkg -i ${deb##*/}"
cp "$deb" "$root/tmp/"
in_root dpkg -i "/tmp/${deb##*/}" || fail "dpkg -i"
[ "$(in_root dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "$package is not installed"

echo "== every installed program and library finds its libraries in the installed tree"
elves=0
for path in "${paths[@]}"; do
    file=$root$path
    [ -f "$file" ] && [ ! -L "$file" ] && [ "$(head -c 4 "$file" | tr -d '\0' | cut -c2-4)" = ELF ] || continue
    elves=$((elves + 1))
    runpath=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
    for entry in ${runpath//:/ }; do
        case $entry in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "$path searches $entry for libraries" ;;
        esac
    done
    libs=$(in_root ldd "$path") || fail "ldd $path"
    if grep -q 'not found' <<<"$libs"; then
        printf '%s\n' "$libs" >&2
        fail "$path misses a library"
    fi
    if grep -qF -e "$src" -e "$build" <<<"$libs"; then
        fail "$path loads a library of a build folder"
    fi
    own=$({ grep -o '=> /usr/[^ ]*/zolvane/[^ ]*' <<<"$libs" || true; } | wc -l)
    echo "   $path: $(wc -l <<<"$libs") libraries, $own of the package"
done
[ "$elves" -ge 9 ] || fail "only $elves ELF files installed"

echo "== patchwarden"
in_root patchwarden >"$ZLV_TMP/pw.out" || fail "patchwarden without arguments ended with $?"
head -n 1 "$ZLV_TMP/pw.out" | grep -q '^Usage: patchwarden ACTION' || fail "patchwarden printed no usage: $(head -n 3 "$ZLV_TMP/pw.out")"
echo "   $(head -n 1 "$ZLV_TMP/pw.out")"

log=$root/var/log/zolvane.log
echo "== hostshifter -v, in the C locale and in English"
for lang_folder in C.UTF-8:C en_US.UTF-8:en; do
    lang=${lang_folder%%:*} folder=${lang_folder##*:}
    : >"$log"
    version=$(chroot "$root" env -i PATH=/usr/sbin:/usr/bin LANG="$lang" hostshifter -v) || fail "hostshifter -v ($lang)"
    grep -q '^Zolvane Relocor Agent [0-9.]* ([0-9]*) rev [0-9]*$' <<<"$version" || fail "hostshifter -v printed: $version"
    grep -qF "Load the translation files from '/usr/share/hostshifter/resources/$folder'" "$log" ||
        fail "hostshifter ($lang) did not look for its catalogues in resources/$folder: $(grep -F 'translation files' "$log")"
    if grep -qF "Failed to load the translation files" "$log"; then
        fail "hostshifter ($lang) did not load its catalogues"
    fi
    echo "   LANG=$lang: $version; catalogues of resources/$folder loaded"
done

echo "== hostshifter -c with a local administrator"
# An administrator with a password, one with an empty password (both in wheel), made in the root.
admin=zlvpkgadmin empty=zlvpkgempty
password=$(openssl rand -hex 12)
in_root getent group wheel >/dev/null || in_root groupadd wheel
in_root useradd -M -N -G wheel -s /usr/sbin/nologin -p "$(openssl passwd -6 "$password")" "$admin"
in_root useradd -M -N -G wheel -s /usr/sbin/nologin "$empty"
in_root passwd -d "$empty" >/dev/null
: >"$log"
chroot "$root" env -i PATH=/usr/sbin:/usr/bin LANG=C.UTF-8 ZLV_LOG_LEVEL=4 hostshifter -c \
    >"$ZLV_TMP/agent.out" 2>"$ZLV_TMP/agent.err" </dev/null &
agent=$!
zlv_wait_for_text "$ZLV_TMP/agent.out" "Ready to migrate" 60 || { cat "$ZLV_TMP/agent.err" >&2; fail "the agent did not start"; }
# The product paths: the private libraries beside the program, the support folder in the share tree.
for expected in "/usr/lib/hostshifter/libzlv_mspack.so" "/usr/share/hostshifter/support/libzlv_mspack.so/libzlv_mspack.so"; do
    grep -qF "Path '$expected' not exist" "$log" || fail "the agent did not look for $expected: $(grep -F libzlv_mspack "$log")"
done

login() {   # USER PASSWORD: prints the handshake's answer code
    local spec
    spec=$(python3 -c 'import json, sys; print(json.dumps({"type": 54, "body": {"HandShake": {"Version": "9"},
        "AuthInfo": {"AuthType": "1", "UserName": sys.argv[1], "Password": sys.argv[2]}}}))' "$1" "$2")
    python3 "$src/testsupport/peers/ioc_client.py" --tls --timeout 30 127.0.0.1 1622 exchange --expect 1 "$spec" |
        python3 -c '
import json, sys
codes = [json.loads(line).get("error") for line in sys.stdin if "\"type\"" in line]
print(codes[0] if codes else "none")'
}
clients=0
for case in "$admin:$password:0x8000000:its password" "$admin:wrong-$password:refused:a wrong password" \
    "$empty::refused:an empty password"; do
    IFS=: read -r user secret expected what <<<"$case"
    code=$(login "$user" "$secret")
    if [ "$code" = 0x8000000 ]; then
        # A logged-in connection is the client: the agent is ready for the next once it has logged
        # this one's end.
        clients=$((clients + 1))
        zlv_wait_until 30 sh -c '[ "$(grep -c "Connection closed. Ready to migrate" "$1")" -ge "$2" ]' sh "$ZLV_TMP/agent.out" "$clients" ||
            fail "the agent did not end the connection of $user"
    else
        # A refused connection never was the client. Its answer comes once the refusal's delay is
        # paid; a moment more keeps the next login from meeting that delay instead of its own check.
        sleep 1
    fi
    if [ "$expected" = refused ]; then
        [ "$code" != 0x8000000 ] && [ "$code" != none ] || fail "$user logged in with $what ($code)"
    else
        [ "$code" = "$expected" ] || fail "$user could not log in ($code)"
    fi
    echo "   $user with $what: $code"
done
kill -TERM "$agent"
wait "$agent" || true

echo "== dpkg -r $package"
in_root dpkg -r "$package" || fail "dpkg -r"
[ "$(in_root dpkg-query -W -f='${Status}' "$package")" = "deinstall ok config-files" ] ||
    fail "after dpkg -r: $(in_root dpkg-query -W -f='${Status}' "$package")"
for path in "${paths[@]}"; do
    if printf '%s\n' "${conffiles[@]}" "${existed[@]}" | grep -qxF "$path"; then
        continue
    fi
    [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || fail "$path is left after dpkg -r"
done
for conffile in "${conffiles[@]}"; do
    [ -f "$root$conffile" ] || fail "the conffile $conffile went with dpkg -r"
done
echo "   left: ${conffiles[*]}"
echo "PASS"
