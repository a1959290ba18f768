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

# Each list holds what its command uses, and apt installs nothing more: no recommended
# packages, only those named here.
#
# To build and run: compiler, CMake and make, Qt 6 Widgets, Qt's X11 platform plugin (which Qt's
# Gui library only recommends), Qt's Wayland platform (so that the program runs natively on a
# Wayland desktop, as the package recommends), xdg-open for the about panel's links, a
# metric-compatible face for Arial, and DejaVu Sans, the proportional sans-serif face of the
# menus, dialogs and text (without it the only sans-serif face can be a monospace one).
packages=(g++ cmake make qt6-base-dev qt6-qpa-plugins qt6-wayland xdg-utils fonts-liberation2
    fonts-dejavu-core)
if [ "$mode" = package ]; then
    # dpkg-shlibdeps finds the package's dependencies; file tells CPack what to strip.
    packages+=(dpkg-dev file)
fi
if [ "$mode" = test ]; then
    # To test: X server, window manager, keyboard driver, clipboard reader, pytest and Xlib for
    # the end-to-end suite, and a session bus for its sessions (dbus-daemon), with the bus
    # library's launcher for X (dbus-x11), which a desktop machine has and which the scenario
    # of a bare X session needs to mean something; desktop-entry and metadata validators;
    # dpkg-dev, file and lintian for the .deb that CPack builds; clang for the fuzz targets;
    # Google Benchmark for the benchmarks; btrfs for a disk that copies on write in the fault
    # tests; the accessibility bus and a listener on it (at-spi2-core, python3-pyatspi) for
    # what a screen reader hears.
    packages+=(xvfb openbox xdotool xclip x11-utils dbus-daemon dbus-x11 desktop-file-utils
        appstream dpkg-dev file lintian clang libclang-rt-14-dev libbenchmark-dev python3-pytest
        python3-xlib btrfs-progs at-spi2-core python3-pyatspi)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    # Through env: sudo would drop the variable.
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# Configure every time: it is quick when nothing changed, and it sees tools installed since
# the last run (clang for the fuzz targets is found at configure time). For the test suite its
# notes on what it leaves out (no clang, no Google Benchmark) stay on the screen; a plain run or
# package build shows none of them, since they concern the tests and benchmarks alone. Warnings
# and errors go to standard error and always show.
if [ "$mode" = test ]; then
    shown() { grep -v '^-- \(Detecting\|Performing\|Found\|Check\|Looking\|Configuring done\|Generating done\|Build files\)' || true; }
else
    shown() { grep -v '^-- ' || true; }
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" | shown
if [ "$mode" != test ]; then
    cmake --build build -j "$(nproc)" --target veilnote
else
    cmake --build build -j "$(nproc)"
fi
