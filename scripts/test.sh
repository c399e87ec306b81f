#!/usr/bin/env bash
# Sets up and builds the engine, then runs every test (unit and end-to-end).
# Extra arguments go to ctest, e.g. "-L e2e" or "-LE slow".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs" "$@"

# Each unit-test program also runs whole in one process, its tests shuffled
# and repeated twice, so that a test that depends on what an earlier one left
# behind (a static, a cache, memory read past its end) fails here; the
# programs run side by side (about two minutes, the model tests the longest).
echo "Unit-test programs, whole, shuffled and repeated:"
export OPENBLAS_CORETYPE=Prescott
xargs -P "$jobs" -I{} sh -c \
  '"$1" --gtest_shuffle --gtest_repeat=2 --gtest_brief=1 >"$1.shuffled.log" 2>&1 && echo "  passed: $1" ||
   { echo "  FAILED: $1 (see $1.shuffled.log)"; exit 1; }' sh {} <unit_test_programs.txt
