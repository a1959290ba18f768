#!/usr/bin/env bash
# Builds Veilnote when needed and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
exec build/veilnote "$@"
