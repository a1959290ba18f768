#!/usr/bin/env bash
# Builds Veilnote, makes its Debian package in build/ and installs it (through sudo when not
# root). Remove it again with: sudo apt remove veilnote
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
(cd build && cpack -G DEB)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get install -y "./build/veilnote_$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)_$(dpkg --print-architecture).deb"
