#!/usr/bin/env bash
# Times whole runs of the telvo program on generated three-level data (40
# districts x 4 schools x 8 pupils, or the sizes given) whose three-category
# predictor xn enters with its latent cluster means, once as a nominal
# predictor (y ~ xn xn.mean | 1: two utilities, their latent means at both
# levels reach y as category probabilities) and once as an ordinal predictor
# (y ~ xn xn.mean | 1 under ORDINAL: one latent score, its means reach y as
# expected category values), and prints the seconds of each and their ratio.
# The two runs differ only in the predictor's kind, so the ratio is the cost
# of the nominal latent means against the ordinal ones. A run that ends
# its burn-in untuned goes on (allow_tune_fail), so that short runs time the
# whole chain.
#
#   bash bench/run_nominal_means.sh [districts [burn [iterations [categories]]]]
#                                                  (default: 40 400 400 3)
# With 4 categories a fourth category varies between schools as the third.
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
districts=${1:-40}
burn=${2:-400}
iterations=${3:-400}
categories=${4:-3}
program=$(realpath "${TELVO:-build/telvo}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v D="$districts" -v K="$categories" 'BEGIN {
  srand(23);
  pi = atan2(0, -1);
  for (d = 1; d <= D; d++) {
    a2 = 1.5 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
    for (s = 1; s <= 4; s++) {
      g = (d - 1) * 4 + s;
      a3 = 1.5 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      a4 = K > 3 ? 1.5 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand()) : 0;
      for (p = 1; p <= 8; p++) {
        e2 = exp(-0.3 + a2); e3 = exp(-0.3 + a3); e4 = K > 3 ? exp(-0.3 + a4) : 0;
        p1 = 1 / (1 + e2 + e3 + e4);
        u = rand();
        c = u < p1 ? 1 : (u < p1 + e2 * p1 ? 2 : (u < p1 + (e2 + e3) * p1 ? 3 : 4));
        y = 1 + a2 + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
        printf "%d %d %.5f %d\n", d, g, y, c;
      }
    }
  }
}' > "$work/d.dat"
for kind in NOMINAL ORDINAL; do
  cat > "$work/$kind.inp" <<INP
DATA: d.dat;
VARIABLES: d g y xn;
CLUSTERID: g d;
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
