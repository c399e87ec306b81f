#!/usr/bin/env bash
# Times whole runs of the telvo program on generated two-level data with a
# variance model: a random-intercept regression on five predictors (clusters
# of 20 cases, 15% of y and x1 missing, four chains) with the residual
# variance of y a log-linear function of x2 (var(y) ~ x2), so
# that every iteration weights the coefficient and random-effect steps by the
# case variances and sweeps the variance coefficients. Prints seconds per
# 1,000 iterations and the peak resident memory of each run. BURN is 2000:
# at 100,000 rows the variance steps need more than 1000 iterations to tune
# into the acceptance band.
#
#   bash bench/run_scale.sh [rows ...]        (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burn=2000
iterations=2000
printf '%10s %12s %14s %14s\n' rows seconds "s/1000 iter" "peak MB"
for n in "${sizes[@]}"; do
  build/bench/bench_make_two_level "$n" "$work/d$n.dat"
  cat > "$work/run$n.inp" <<INP
DATA: d$n.dat;
VARIABLES: cluster y x1 x2 x3 x4 x5;
MISSING: 999;
CLUSTERID: cluster;
FIXED: x2 x3 x4 x5;
MODEL: y ~ x1 x2 x3 x4 x5 | 1; var(y) ~ x2;
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 4;
INP
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/mem$n" "${TELVO:-build/telvo}" "$work/run$n.inp" > "$work/out$n.txt"
  end=$(date +%s.%N)
  per_chain=$(( burn + iterations / 4 ))
  awk -v n="$n" -v s="$start" -v e="$end" -v k="$per_chain" -v m="$(cat "$work/mem$n")" \
    'BEGIN { printf "%10d %12.2f %14.3f %14.1f\n", n, e - s, (e - s) * 1000 / k, m / 1024 }'
done
