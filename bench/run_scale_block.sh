#!/usr/bin/env bash
# Times whole runs of the telvo program (process start to exit) with a
# residual block whose members have variance models, on generated
# single-level data: three outcomes on two predictors, the first two with
# log-linear variance models on w, a chain of residual correlations (the
# pair of the first and third outcomes held at 0), 10% of the first outcome
# missing, two chains. Every iteration sweeps the variance coefficients and
# the free variance and correlations of the block, each step scoring the
# block's log density over all rows. Prints seconds per 1,000 iterations and
# the peak resident memory of each run.
#
#   bash bench/run_scale_block.sh [rows ...]        (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The block's steps start at 1/(n - 2) and need about log2(n) tuning rounds
# of 100 iterations in the first half of burn-in.
burn=4000
iterations=1000
printf '%10s %12s %14s %14s\n' rows seconds "s/1000 iter" "peak MB"
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(90210); pi = atan2(0, -1)
    for (i = 0; i < n; i++) {
      for (k = 0; k < 6; k++) z[k] = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand())
      w = z[5]
      e1 = exp(0.5 * (-0.3 + 0.6 * w)) * z[2]
      e2 = exp(0.5 * (0.2 - 0.4 * w)) * (0.5 * z[2] + 0.866 * z[3])
      e3 = 0.4 * (0.5 * z[2] + 0.866 * z[3]) + 0.92 * z[4]
      y1 = 1 + 0.5 * z[0] - 0.2 * z[1] + e1
      if (rand() < 0.1) y1 = 999
      printf "%.4f %.4f %.4f %.4f %.4f %.4f\n", z[0], z[1], w, y1, -1 + 0.3 * z[0] + e2, 0.2 * z[1] + e3
    }
  }' > "$work/d$n.dat"
  cat > "$work/run$n.inp" <<INP
DATA: d$n.dat;
VARIABLES: x1 x2 w y1 y2 y3;
MISSING: 999;
MODEL: y1 ~ x1 x2; y2 ~ x1 x2; y3 ~ x1 x2; var(y1) ~ w; var(y2) ~ w;
       y1 <-> y2; y2 <-> y3;
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 2;
INP
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/mem$n" "${TELVO:-build/telvo}" "$work/run$n.inp" > "$work/out$n.txt"
  end=$(date +%s.%N)
  per_chain=$(( burn + iterations / 2 ))
  awk -v n="$n" -v s="$start" -v e="$end" -v k="$per_chain" -v m="$(cat "$work/mem$n")" \
    'BEGIN { printf "%10d %12.2f %14.3f %14.1f\n", n, e - s, (e - s) * 1000 / k, m / 1024 }'
done
