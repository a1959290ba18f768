#!/bin/sh
# Installs the build into a temporary prefix and checks the desktop integration there:
# the program, the desktop entry, the icons (16 and 32 pixels, and scalable), the AppStream
# metadata and the papers.
# Usage: check-install.sh <cmake> <build dir> <application id>
set -eu
cmake=$1 build=$2 id=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "install failed"

# The width and height stored in a PNG file's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }

test -x "$prefix/bin/veilnote" || fail "no program at bin/veilnote"

desktop="$prefix/share/applications/veilnote.desktop"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -qx 'Exec=veilnote' "$desktop" || fail "desktop entry does not start veilnote"
grep -qx 'Icon=veilnote' "$desktop" || fail "desktop entry does not name the icon"

for size in 16 32; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/veilnote.png"
    test -f "$icon" || fail "no ${size}x${size} icon"
    test "$(png_size "$icon")" = "${size}x${size}" || fail "$icon is $(png_size "$icon")"
done
svg="$prefix/share/icons/hicolor/scalable/apps/veilnote.svg"
test -f "$svg" || fail "no scalable icon"
grep -q '<svg [^>]*viewBox="0 0 256 256"' "$svg" || fail "$svg is not a square SVG image"

metainfo="$prefix/share/metainfo/$id.metainfo.xml"
test -f "$metainfo" || fail "no metadata at share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "metadata does not validate"
tr -s ' \n' '  ' <"$metainfo" | grep -q 'the password is stored inside the file' \
    || fail "metadata hides the password"
# The tree check also finds the desktop entry that the metadata launches.
appstreamcli validate-tree --no-net "$prefix" || fail "installed tree does not validate"

# The papers: the manual page, and the package's copyright file and changelog.
for paper in share/man/man1/veilnote.1.gz share/doc/veilnote/copyright \
             share/doc/veilnote/changelog.gz; do
    test -s "$prefix/$paper" || fail "no $paper"
done

echo "installed tree is complete"
