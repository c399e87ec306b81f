#!/usr/bin/env bash
# Builds the chain tests with ThreadSanitizer in their own build folder
# (build-tsan) and runs the multi-chain tests, which run four and more chains
# on threads at once: the chain group over a fake sampler, and four real
# samplers (outcome set and predictor models) through the chain group. A clean run prints no "WARNING: ThreadSanitizer" report;
# any data race makes the run fail.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > /dev/null
cmake --build build-tsan -j "$jobs" --target tests_chains tests_sem
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./build-tsan/tests/tests_chains --gtest_filter='ChainGroup.*' "$@"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./build-tsan/tests/tests_sem --gtest_filter='McmcSampler.TheSameSeed*:McmcChains.*' "$@"
