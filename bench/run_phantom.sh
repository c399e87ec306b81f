#!/usr/bin/env bash
# Times whole runs of the telvo program on a residual correlation carried by a
# phantom variable with both residual variances free (the step that scores
# the phantom loadings with the variance): two outcomes on one predictor,
# correlation 0.6, 20% of each outcome missing, two chains. Prints seconds
# per 1,000 iterations for each data size.
#
#   bash bench/run_phantom.sh [rows ...]        (default: 1000 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burn=500
iterations=2000
printf '%10s %12s %14s\n' rows seconds "s/1000 iter"
for n in "${sizes[@]}"; do
  # Box-Muller normals from awk's own generator, seeded for repeatable data.
  awk -v n="$n" 'BEGIN { srand(17); pi = atan2(0, -1)
    for (i = 0; i < n; i++) {
      u1 = rand(); u2 = rand(); z1 = sqrt(-2 * log(1 - u1)) * cos(2 * pi * u2); z2 = sqrt(-2 * log(1 - u1)) * sin(2 * pi * u2)
      u3 = rand(); u4 = rand(); x = sqrt(-2 * log(1 - u3)) * cos(2 * pi * u4)
      y1 = 1 + 0.5 * x + z1; y2 = -1 + 0.3 * x + 0.6 * z1 + 0.8 * z2
      if (rand() < 0.2) y1 = 999; if (rand() < 0.2) y2 = 999
      printf "%.4f %.4f %.4f\n", y1, y2, x } }' > "$work/d$n.dat"
  cat > "$work/run$n.inp" <<INP
DATA: d$n.dat;
VARIABLES: y1 y2 x;
MISSING: 999;
FIXED: x;
MODEL: y1 ~ x; y2 ~ x; y1 ~~ y2;
OPTIONS: use_phantom;
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 2;
INP
  start=$(date +%s.%N)
  "${TELVO:-build/telvo}" "$work/run$n.inp" > "$work/out$n.txt"
  end=$(date +%s.%N)
  per_chain=$(( burn + iterations / 2 ))
  awk -v n="$n" -v s="$start" -v e="$end" -v k="$per_chain" \
    'BEGIN { printf "%10d %12.2f %14.3f\n", n, e - s, (e - s) * 1000 / k }'
done
