#!/usr/bin/env bash
# Installs the Debian packages that are missing, configures into build/ and builds.
# Usage: scripts/setup.sh run|test   (test also installs what the test suite needs)
set -euo pipefail
cd "$(dirname "$0")/.."

# To build and run: compiler, CMake, Qt 6 Widgets, xdg-open for the about panel's links,
# and a metric-compatible face for Arial.
packages=(g++ cmake make qt6-base-dev xdg-utils fonts-liberation2)
if [ "${1:-run}" = test ]; then
    # To test: X server, window manager, keyboard driver, clipboard reader and xprop for the
    # end-to-end suite; desktop-entry and metadata validators; dpkg-dev and file for the .deb
    # that CPack builds; clang for the fuzz targets.
    packages+=(xvfb openbox xdotool xclip x11-utils desktop-file-utils appstream dpkg-dev file
        clang libclang-rt-14-dev python3-pytest python3-xlib)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# Configure every time: it is quick when nothing changed, and it sees tools installed since
# the last run (clang for the fuzz targets is found at configure time).
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j "$(nproc)"
