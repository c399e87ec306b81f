#!/usr/bin/env bash
# Installs the Debian packages the engine needs (only those missing) and builds
# the program in Release mode into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libgtest-dev libarmadillo-dev libopenblas-dev libopenblas-openmp-dev liblapack-dev
          libboost-dev libboost-math-dev libpcg-cpp-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# At most eight parallel jobs, so that a build leaves room for other work.
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi

# The first command runs only the program; scripts/test.sh builds the tests.
bash scripts/fresh_build_folder.sh . build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target telvo
