#!/usr/bin/env bash
# Builds Veilnote when needed and starts it. Veilnote takes no file or option on its command line,
# so nothing is passed on.
set -euo pipefail
if [ $# -gt 0 ]; then
    echo "usage: $0 (no arguments: Veilnote opens files through its File menu)" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
scripts/setup.sh run
exec build/veilnote
