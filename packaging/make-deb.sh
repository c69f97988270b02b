#!/usr/bin/env bash
# make-deb.sh BUILD_DIR OUT_DIR QML_DIR...
# The Debian package of what `cmake --install` lays down from BUILD_DIR (prefix /usr), written into
# OUT_DIR as PACKAGE_VERSION_ARCH.deb. Depends comes from dpkg-shlibdeps for the ELF files, and from
# the packages holding the QML modules that the QML files of QML_DIR... import (Qt loads those at
# run time, so no linker records them). Every file under /etc is a conffile.
# The build sets, in the environment: ZLV_DEB_PACKAGE, ZLV_DEB_VERSION, ZLV_DEB_MAINTAINER,
# ZLV_DEB_DATE (of the changelog entry, RFC 2822), ZLV_DEB_COPYRIGHT (the copyright file) and
# ZLV_DEB_QMAKE (Qt's qmake, which knows where the QML modules lie).
set -euo pipefail
build=$1 out=$2
shift 2
package=$ZLV_DEB_PACKAGE version=$ZLV_DEB_VERSION maintainer=$ZLV_DEB_MAINTAINER qmake=$ZLV_DEB_QMAKE
arch=$(dpkg --print-architecture)
stage=$out/stage
work=$out/work

rm -rf "$stage" "$work"
mkdir -p "$stage/DEBIAN" "$work/debian"
umask 022
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null

doc=$stage/usr/share/doc/$package
install -d "$doc"
install -m 0644 "$ZLV_DEB_COPYRIGHT" "$doc/copyright"
{
    printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n' "$package" "$version" "$version"
    printf ' -- %s  %s\n' "$maintainer" "$ZLV_DEB_DATE"
} | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# dpkg-shlibdeps reads the package's description from debian/control and finds the package's own
# libraries through the RUNPATHs, inside the staged tree (it holds DEBIAN/).
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
mapfile -t elves < <(find "$stage" -type f -not -path "$stage/DEBIAN/*" -exec sh -c \
    'head -c 4 "$1" | grep -q "^.ELF" && echo "$1"' sh {} \; | sort)
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" | sed -n 's/^shlibs:Depends=//p')

# A QML import "A.B 2.15" is found where Qt looks for it: A/B.2, A.2/B or A/B under the QML folder.
qml_root=$("$qmake" -query QT_INSTALL_QML)
qml_packages=()
while read -r module major; do
    path=${module//./\/}
    for candidate in "$path.$major" "${path/\//.$major/}" "$path"; do
        if [ -f "$qml_root/$candidate/qmldir" ]; then
            owner=$(dpkg-query -S "$qml_root/$candidate/qmldir" | cut -d: -f1)
            qml_packages+=("$owner")
            break
        fi
    done
done < <(find "$@" -name '*.qml' -exec grep -h -o -E '^import +[A-Za-z][A-Za-z0-9.]* +[0-9]+' {} + |
         awk '{ split($3, v, "."); print $2, v[1] }' | sort -u)
depends=$shlibs
if [ ${#qml_packages[@]} -gt 0 ]; then
    depends+=", $(printf '%s\n' "${qml_packages[@]}" | sort -u | paste -sd, | sed 's/,/, /g')"
fi

(cd "$stage" && find . -path './etc/*' -type f -printf '/%P\n' | sort) >"$stage/DEBIAN/conffiles"
[ -s "$stage/DEBIAN/conffiles" ] || rm "$stage/DEBIAN/conffiles"
(cd "$stage" && find . -type f -not -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$stage/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)

cat >"$stage/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: admin
Priority: optional
Description: update controller and physical-to-virtual migration agent
 patchwarden checks for updates of a product, downloads them with
 resumption, verifies them and installs them.
 .
 hostshifter serves a migration client over the network and copies this
 computer's disks into disk images, or migrates the computer into a
 virtual machine on an external storage device.
CONTROL
chmod 0644 "$stage/DEBIAN/"*

deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
