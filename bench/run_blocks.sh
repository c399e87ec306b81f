#!/usr/bin/env bash
# Times whole runs of the telvo program (process start to exit) with
# multivariate residual blocks on generated single-level data: three
# outcomes on two predictors with correlated residuals, 10% of the first
# outcome missing, two chains. One run per block kind: the unstructured block
# (every pair correlated), the structured block (a chain of correlations, the
# third pair fixed at 0), the multivariate regression, and the two blocks
# again under a sampling weight (1, 2 or 3 by row). Prints seconds per
# 1,000 iterations and the peak resident memory of each run.
#
#   bash bench/run_blocks.sh [rows ...]        (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The structured block starts its steps at 1/(n - 2) and needs about
# log2(n) tuning rounds of 100 iterations in the first half of burn-in.
burn=4000
iterations=1000
declare -A models=(
  [unstructured]="y1 ~ x1 x2; y2 ~ x1 x2; y3 ~ x1 x2; y1 <-> y2; y1 <-> y3; y2 <-> y3;"
  [structured]="y1 ~ x1 x2; y2 ~ x1 x2; y3 ~ x1 x2; y1 <-> y2; y2 <-> y3;"
  [regression]="(y1 y2 y3) ~ x1 x2;"
  [weighted-unstructured]="y1 ~ x1 x2; y2 ~ x1 x2; y3 ~ x1 x2; y1 <-> y2; y1 <-> y3; y2 <-> y3;"
  [weighted-structured]="y1 ~ x1 x2; y2 ~ x1 x2; y3 ~ x1 x2; y1 <-> y2; y2 <-> y3;"
)
printf '%10s %22s %12s %14s %14s\n' rows block seconds "s/1000 iter" "peak MB"
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(90210); pi = atan2(0, -1)
    for (i = 0; i < n; i++) {
      for (k = 0; k < 5; k++) z[k] = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand())
      e1 = z[2]; e2 = 0.5 * z[2] + 0.866 * z[3]; e3 = 0.3 * e2 + 0.95 * z[4]
      y1 = 1 + 0.5 * z[0] - 0.2 * z[1] + e1
      if (rand() < 0.1) y1 = 999
      printf "%.4f %.4f %.4f %.4f %.4f %d\n", z[0], z[1], y1, -1 + 0.3 * z[0] + e2, 0.2 * z[1] + e3, 1 + i % 3
    }
  }' > "$work/d$n.dat"
  for kind in unstructured structured regression weighted-unstructured weighted-structured; do
    weights=""
    case $kind in weighted-*) weights="WEIGHTS: w;" ;; esac
    cat > "$work/$kind$n.inp" <<INP
DATA: d$n.dat;
VARIABLES: x1 x2 y1 y2 y3 w;
MISSING: 999;
MODEL: ${models[$kind]}
$weights
DEBUG: allow_multivariate;
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 2;
INP
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/mem" "${TELVO:-build/telvo}" "$work/$kind$n.inp" > "$work/out.txt"
    end=$(date +%s.%N)
    per_chain=$(( burn + iterations / 2 ))
    awk -v n="$n" -v b="$kind" -v s="$start" -v e="$end" -v k="$per_chain" -v m="$(cat "$work/mem")" \
      'BEGIN { printf "%10d %22s %12.2f %14.3f %14.1f\n", n, b, e - s, (e - s) * 1000 / k, m / 1024 }'
  done
done
