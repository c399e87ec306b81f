#!/usr/bin/env bash
# A clone moved after a build: CMake refuses the old build folder ("does not
# match the source ... used to generate cache"); after
# scripts/fresh_build_folder.sh the configure succeeds. A build folder made for
# its own clone is kept.
# Usage: bash fresh_build_folder_test.sh <repository> <work folder>
set -euo pipefail
script=$1/scripts/fresh_build_folder.sh
work=$2
rm -rf "$work"
mkdir -p "$work/first"
printf 'cmake_minimum_required(VERSION 3.18)\nproject(tiny NONE)\n' >"$work/first/CMakeLists.txt"
cmake -S "$work/first" -B "$work/first/build" >/dev/null

# Configured for its own folder: kept.
bash "$script" "$work/first" "$work/first/build" >"$work/kept.txt"
[ -f "$work/first/build/CMakeCache.txt" ] || { echo "a matching build folder was removed"; exit 1; }
[ ! -s "$work/kept.txt" ] || { echo "unexpected output: $(cat "$work/kept.txt")"; exit 1; }

# Moved: CMake alone stops, the script clears the way.
mv "$work/first" "$work/moved"
if cmake -S "$work/moved" -B "$work/moved/build" >/dev/null 2>&1; then
  echo "cmake accepted the moved build folder; the test no longer shows the fault"; exit 1
fi
bash "$script" "$work/moved" "$work/moved/build" >"$work/removed.txt"
grep -q "configured for the source folder $work/first;" "$work/removed.txt" ||
  { echo "unexpected output: $(cat "$work/removed.txt")"; exit 1; }
cmake -S "$work/moved" -B "$work/moved/build" >/dev/null
echo "moved clone configured afresh"
