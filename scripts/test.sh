#!/usr/bin/env bash
# Builds Veilnote and its tests when needed and runs the whole suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
cd build
exec ctest --output-on-failure --parallel "$(nproc)" "$@"
