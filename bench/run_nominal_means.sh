#!/usr/bin/env bash
# Times whole runs of the telvo program on generated three-level data (40
# districts x 4 schools x 8 pupils, or the sizes given) whose nominal
# predictor xn enters with its latent cluster means, once as a nominal
# predictor (y ~ xn xn.mean | 1: K - 1 utilities, their latent means at both
# levels reach y as category probabilities) and once as an ordinal predictor
# (y ~ xn xn.mean | 1 under ORDINAL: one latent score, its means reach y as
# expected category values), and prints the seconds of each and their ratio.
# The two runs differ only in the predictor's kind, so the ratio is the cost
# of the nominal latent means against the ordinal ones. A run that ends
# its burn-in untuned goes on (allow_tune_fail), so that short runs time the
# whole chain.
#
#   bash bench/run_nominal_means.sh [districts [burn [iterations [categories [levels]]]]]
#                                                  (default: 40 400 400 3 3)
# Category 2 varies between districts, categories 3 and above between
# schools. With levels 2 the districts are left out of the model (the pupils
# are clustered in schools only, and xn.mean is the school mean).
# TELVO names another build of the program to time (default build/telvo).
# bench/run_nominal_ratios.sh tabulates the per-iteration ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
districts=${1:-40}
burn=${2:-400}
iterations=${3:-400}
categories=${4:-3}
levels=${5:-3}
program=$(realpath "${TELVO:-build/telvo}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v D="$districts" -v K="$categories" 'BEGIN {
  srand(23);
  pi = atan2(0, -1);
  for (d = 1; d <= D; d++) {
    a[2] = 1.5 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
    for (s = 1; s <= 4; s++) {
      g = (d - 1) * 4 + s;
      for (c = 3; c <= K; c++) a[c] = 1.5 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      for (p = 1; p <= 8; p++) {
        total = 1;
        for (c = 2; c <= K; c++) { e[c] = exp(-0.3 + a[c]); total += e[c] }
        u = rand() * total;
        category = 1; below = 1;
        for (c = 2; c <= K; c++) if (u >= below) { category = c; below += e[c] }
        y = 1 + a[2] + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
        printf "%d %d %.5f %d\n", d, g, y, category;
      }
    }
  }
}' > "$work/d.dat"
clusters="g d"
[ "$levels" = 2 ] && clusters=g
for kind in NOMINAL ORDINAL; do
  cat > "$work/$kind.inp" <<INP
DATA: d.dat;
VARIABLES: d g y xn;
CLUSTERID: $clusters;
$kind: xn;
MODEL: y ~ xn xn.mean | 1;
SEED: 3;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 2;
DEBUG: allow_tune_fail;
INP
done
printf '%10s %12s %12s %8s\n' rows nominal ordinal ratio
seconds() {
  local start end
  start=$(date +%s.%N)
  (cd "$work" && "$program" "$1.inp" > "$1.out") || { echo "the $1 run failed:" >&2; grep -A3 "ERROR" "$work/$1.out" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
nominal=$(seconds NOMINAL)
ordinal=$(seconds ORDINAL)
awk -v n=$((districts * 32)) -v a="$nominal" -v b="$ordinal" \
  'BEGIN { printf "%10d %12.2f %12.2f %8.1f\n", n, a, b, a / b }'
