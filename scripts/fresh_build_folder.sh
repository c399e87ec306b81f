#!/usr/bin/env bash
# Removes a build folder that CMake configured for another source or build
# folder (a clone copied or moved after a build), so that the next configure
# starts afresh instead of stopping at the cache made for the other folder.
# Usage: bash scripts/fresh_build_folder.sh <source folder> <build folder>
set -euo pipefail
source_dir=$(cd "$1" && pwd -P)
build=$2
cache=$build/CMakeCache.txt
[ -f "$cache" ] || exit 0
build_dir=$(cd "$build" && pwd -P)
cached_source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
cached_build=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")

# True when the cached folder exists and is the same folder as the second path.
same_folder() { [ -n "$1" ] && [ -d "$1" ] && [ "$(cd "$1" && pwd -P)" = "$2" ]; }

if same_folder "$cached_source" "$source_dir" && same_folder "$cached_build" "$build_dir"; then
  exit 0
fi
echo "The build folder $build was configured for the source folder $cached_source;"
echo "it is removed and configured afresh for $source_dir."
rm -rf "$build"
