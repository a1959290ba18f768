#!/usr/bin/env bash
# Builds Veilnote, makes its Debian package in build/ and installs it (through sudo when not
# root). Remove it again with: sudo apt remove veilnote
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
(cd build && cpack -G DEB)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# Only what the program uses: its dependencies, and of its recommendations Qt's Wayland
# platform, named here, since apt would otherwise also bring every recommendation of every
# dependency.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "./build/veilnote_${version}_$(dpkg --print-architecture).deb" qt6-wayland
