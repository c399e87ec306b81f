#!/usr/bin/env bash
# Times whole runs of the telvo program on generated two-level data with an
# ordinal outcome whose latent residual variance has a variance model: a
# four-category outcome with a random intercept over clusters of 20 cases and
# two predictors, 10% of it missing, var(o) ~ 1@0 x2 (no free intercept); four
# chains. Every iteration weights the threshold, latent, coefficient and
# random-effect steps by the case variances and sweeps the variance
# coefficient. Prints seconds per 1,000 iterations.
#
#   bash bench/run_ordinal_scale.sh [rows ...]        (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
program=${TELVO:-build/telvo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burn=1000
iterations=2000
printf '%10s %12s %14s\n' rows seconds "s/1000 iter"
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(90210);
    pi = atan2(0, -1);
    for (i = 0; i < n; i++) {
      if (i % 20 == 0) u = 0.7 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      x1 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      x2 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      e = exp(0.25 * x2) * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      z = 0.3 + 0.5 * x1 - 0.4 * x2 + u + e;
      o = z <= 0 ? 1 : (z <= 0.8 ? 2 : (z <= 1.6 ? 3 : 4));
      if (rand() < 0.1) o = 999;
      printf "%d %d %.6f %.6f\n", int(i / 20) + 1, o, x1, x2;
    }
  }' > "$work/d$n.dat"
  cat > "$work/run$n.inp" <<INP
DATA: d$n.dat;
VARIABLES: cluster o x1 x2;
MISSING: 999;
CLUSTERID: cluster;
ORDINAL: o;
FIXED: x1 x2;
MODEL: o ~ x1 x2 | 1; var(o) ~ 1@0 x2;
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 4;
INP
  start=$(date +%s.%N)
  "$program" "$work/run$n.inp" > "$work/out$n.txt"
  end=$(date +%s.%N)
  awk -v n="$n" -v s="$start" -v e="$end" -v it=$((burn + iterations)) \
    'BEGIN { printf "%10d %12.2f %14.3f\n", n, e - s, (e - s) / it * 1000 }'
done
