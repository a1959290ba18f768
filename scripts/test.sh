#!/usr/bin/env bash
# Builds Veilnote and its tests when needed and runs the whole suite headless; then builds the
# unit tests once more in a Debug build (build-debug/), where the code's asserts run, and runs
# them there. With arguments (such as -R tst_fileio) they go to the first run alone, and the
# Debug run is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
(cd build && ctest --output-on-failure --parallel "$(nproc)" "$@")
[ $# -eq 0 ] || exit 0

echo "Unit tests in a Debug build (build-debug/):"
# Its configure notes are the first run's; they show only when it fails.
mkdir -p build-debug
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug >build-debug/configure.log 2>&1 \
    || { cat build-debug/configure.log >&2; exit 1; }
# The unit tests are the Qt Test suites, each a target of the same name.
mapfile -t suites < <(cd build-debug &&
    ctest -N | sed -n 's/^ *Test *#[0-9]*: \(tst_[A-Za-z0-9_]*\)$/\1/p')
cmake --build build-debug -j "$(nproc)" --target "${suites[@]}"
cd build-debug
exec ctest --output-on-failure --parallel "$(nproc)" -R '^tst_'
