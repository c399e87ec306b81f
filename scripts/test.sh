#!/usr/bin/env bash
# Sets up and builds the engine, then runs every test (unit and end-to-end).
# Extra arguments go to ctest, e.g. "-L e2e" or "-LE slow".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cd build
ctest --output-on-failure -j "$jobs" "$@"
