#!/bin/sh
# Builds the Debian package into a temporary folder and checks its control fields and files.
# Usage: check-deb.sh <cpack> <build dir> <application id> <version>
set -eu
cpack=$1 build=$2 id=$3 version=$4

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log"; fail "cpack failed"; }
deb="$out/veilnote_${version}_$(dpkg --print-architecture).deb"

test -f "$deb" || fail "no package at $deb"
test "$(dpkg-deb -f "$deb" Package)" = veilnote || fail "package name"
test "$(dpkg-deb -f "$deb" Version)" = "$version" || fail "version"
dpkg-deb -f "$deb" Maintainer | grep -q '^Veilnote team' || fail "maintainer"
# The description says what the protected form is not (its words joined across lines).
dpkg-deb -f "$deb" Description | tr -s ' \n' '  ' \
    | grep -q 'the password is stored inside the file' || fail "description hides the password"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins xdg-utils \
               fonts-liberation2 fonts-dejavu-core; do
    echo "$depends" | grep -Eq "(^|, )$package( |,|$)" || fail "Depends lacks $package: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -Eq '(^|, )qt6-wayland( |,|$)' \
    || fail "Recommends lacks qt6-wayland"

files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in ./usr/bin/veilnote ./usr/share/applications/veilnote.desktop \
            ./usr/share/metainfo/$id.metainfo.xml \
            ./usr/share/icons/hicolor/16x16/apps/veilnote.png \
            ./usr/share/icons/hicolor/32x32/apps/veilnote.png \
            ./usr/share/icons/hicolor/scalable/apps/veilnote.svg \
            ./usr/share/man/man1/veilnote.1.gz \
            ./usr/share/doc/veilnote/copyright ./usr/share/doc/veilnote/changelog.gz; do
    echo "$files" | grep -qx "$file" || fail "package lacks $file"
done

# The papers, as the package holds them: the manual page says what the protected form is not
# and that the program takes no arguments; the changelog's newest entry is this version.
papers="$out/papers"
dpkg-deb -x "$deb" "$papers"
manual=$(gzip -dc "$papers/usr/share/man/man1/veilnote.1.gz" | tr -s ' \n' '  ')
for words in 'The password is stored inside the file' 'Veilnote takes no arguments' \
             'The File menu' 'a save that is cut short'; do
    echo "$manual" | grep -qi "$words" || fail "the manual page does not say: $words"
done
head -n 1 "$papers/usr/share/doc/veilnote/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in the machine-readable format"
gzip -dc "$papers/usr/share/doc/veilnote/changelog.gz" | head -n 1 \
    | grep -q "^veilnote ($version) " || fail "the changelog's newest entry is not $version"

# Debian's own checks: no error and no warning.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh test installs it)"
lintian --fail-on error,warning "$deb" || fail "lintian finds faults in the package"

echo "package is complete"
