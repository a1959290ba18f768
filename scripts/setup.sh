#!/usr/bin/env bash
# Installs the Debian packages that are missing, configures into build/ and builds.
# Usage: scripts/setup.sh run|package|test
#   run      what the program needs, and the program alone
#   package  also the tools that make the Debian package, and the program alone
#   test     also what the test suite and the benchmarks need, and everything
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
case "$mode" in
run | package | test) ;;
*)
    echo "usage: $0 run|package|test" >&2
    exit 2
    ;;
esac

# To build and run: compiler, CMake, Qt 6 Widgets, Qt's Wayland platform (so that the program
# runs natively on a Wayland desktop, as the package recommends), xdg-open for the about panel's
# links, and a metric-compatible face for Arial.
packages=(g++ cmake make qt6-base-dev qt6-wayland xdg-utils fonts-liberation2)
if [ "$mode" = package ]; then
    # dpkg-shlibdeps finds the package's dependencies; file tells CPack what to strip.
    packages+=(dpkg-dev file)
fi
if [ "$mode" = test ]; then
    # To test: X server, window manager, keyboard driver, clipboard reader, pytest and Xlib for
    # the end-to-end suite; desktop-entry and metadata validators; dpkg-dev and file for the .deb
    # that CPack builds; clang for the fuzz targets; Google Benchmark for the benchmarks; btrfs
    # for a disk that copies on write in the fault tests.
    packages+=(xvfb openbox xdotool xclip x11-utils desktop-file-utils appstream dpkg-dev file
        clang libclang-rt-14-dev libbenchmark-dev python3-pytest python3-xlib btrfs-progs)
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
# the last run (clang for the fuzz targets is found at configure time). Its notes on what it
# leaves out (no clang, no Google Benchmark) stay on the screen.
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" |
    { grep -v '^-- \(Detecting\|Performing\|Found\|Check\|Looking\|Configuring done\|Generating done\|Build files\)' || true; }
if [ "$mode" != test ]; then
    cmake --build build -j "$(nproc)" --target veilnote
else
    cmake --build build -j "$(nproc)"
fi
