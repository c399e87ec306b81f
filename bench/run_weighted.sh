#!/usr/bin/env bash
# Times whole runs of the telvo program on generated two-level data with and
# without sampling weights: the random-intercept regression of run_whole.sh
# (five predictors, clusters of 20 cases, 15% of y and x1 missing, four
# chains), with x1 modelled by its own regression as weighted runs require,
# for y and for a binary probit outcome cut from it, each once unweighted and
# once with a level-1 and a level-2 weight. Prints seconds per 1,000
# iterations of every run.
#
#   bash bench/run_weighted.sh [rows ...]     (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burn=500
iterations=2000
per_chain=$(( burn + iterations / 4 ))
printf '%10s %8s %12s %14s\n' rows outcome weights "s/1000 iter"
for n in "${sizes[@]}"; do
  build/bench/bench_make_two_level "$n" "$work/d$n.dat"
  # A row weight varying within clusters, a cluster weight constant in each,
  # and a binary outcome cut from y (999 stays missing).
  awk '{ b = ($2 == 999) ? 999 : ($2 > 1); printf "%s %d %d %s\n", $0, 1 + NR % 3, 1 + $1 % 4, b }' \
    "$work/d$n.dat" > "$work/w$n.dat"
  for outcome in normal probit; do
    for weighted in no yes; do
      y=y; ordinal=""
      if [ "$outcome" = probit ]; then y=yb; ordinal="ORDINAL: yb;"; fi
      extra=""
      if [ "$weighted" = yes ]; then extra="WEIGHTS: w1 w2;"; fi
      cat > "$work/run$n$outcome$weighted.inp" <<INP
DATA: w$n.dat;
VARIABLES: cluster y x1 x2 x3 x4 x5 w1 w2 yb;
MISSING: 999;
CLUSTERID: cluster;
$ordinal
FIXED: x2 x3 x4 x5;
MODEL: $y ~ x1 x2 x3 x4 x5 | 1; x1 ~ x2 x3 x4 x5 | 1;
$extra
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 4;
INP
      start=$(date +%s.%N)
      "${TELVO:-build/telvo}" "$work/run$n$outcome$weighted.inp" > "$work/out$n$outcome$weighted.txt"
      end=$(date +%s.%N)
      awk -v n="$n" -v o="$outcome" -v w="$weighted" -v s="$start" -v e="$end" -v k="$per_chain" \
        'BEGIN { printf "%10d %8s %12s %14.3f\n", n, o, w, (e - s) * 1000 / k }'
    done
  done
done
