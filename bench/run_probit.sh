#!/usr/bin/env bash
# Times whole runs of the telvo program on generated two-level data with
# probit outcomes: a four-category outcome with a random intercept over
# clusters of 20 cases and two predictors, a binary outcome whose latent
# response predicts a continuous one, and a missing-data indicator model of
# the continuous one; four chains. Prints seconds per 1,000 iterations and,
# when TELVO_BASE names an earlier build, its seconds beside them and the
# ratio of the two (earlier over this one), the runs of the two builds
# alternating ROUNDS times (default 3) and the fastest of each kept.
#
#   bash bench/run_probit.sh [rows ...]        (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo);
# TELVO_BASE an earlier build to time beside it (default none). Timings share
# the machine with whatever else runs: compare runs made in one sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
program=$(realpath "${TELVO:-build/telvo}")
base=${TELVO_BASE:+$(realpath "$TELVO_BASE")}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burn=500
iterations=2000

# seconds <program> <input>: the wall seconds of one run
seconds() {
  local start end
  start=$(date +%s.%N)
  "$1" "$2" > "$work/out.txt"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

printf '%10s %12s %14s %14s %8s\n' rows seconds "s/1000 iter" "old s/1000" "old/new"
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(90210);
    pi = atan2(0, -1);
    for (i = 0; i < n; i++) {
      if (i % 20 == 0) u = 0.7 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      x1 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      x2 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      z = 0.3 + 0.5 * x1 - 0.4 * x2 + u + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      o = z <= 0 ? 1 : (z <= 0.8 ? 2 : (z <= 1.6 ? 3 : 4));
      b = (0.2 * x1 + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand())) > 0 ? 1 : 0;
      y = 1 + 0.5 * x1 + 0.3 * z + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      if (-1 + 0.5 * x2 + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand()) > 0) y = 999;
      printf "%d %d %d %.6f %.6f %.6f\n", int(i / 20) + 1, o, b, y, x1, x2;
    }
  }' > "$work/d$n.dat"
  cat > "$work/run$n.inp" <<INP
DATA: d$n.dat;
VARIABLES: cluster o b y x1 x2;
MISSING: 999;
CLUSTERID: cluster;
ORDINAL: o b;
FIXED: x1 x2;
MODEL: o ~ x1 x2; b ~ x1; y ~ x1 b.latent; y.missing ~ x2;
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 4;
INP
  tn="" to=""
  for ((r = 0; r < rounds; r++)); do
    t=$(seconds "$program" "$work/run$n.inp")
    if [ -z "$tn" ] || awk -v a="$t" -v b="$tn" 'BEGIN { exit !(a < b) }'; then tn=$t; fi
    if [ -n "$base" ]; then
      t=$(seconds "$base" "$work/run$n.inp")
      if [ -z "$to" ] || awk -v a="$t" -v b="$to" 'BEGIN { exit !(a < b) }'; then to=$t; fi
    fi
  done
  awk -v n="$n" -v s="$tn" -v o="$to" -v it=$((burn + iterations)) \
    'BEGIN { old = (o == "") ? "-" : sprintf("%.3f", o / it * 1000);
             ratio = (o == "") ? "-" : sprintf("%.3f", o / s);
             printf "%10d %12.2f %14.3f %14s %8s\n", n, s, s / it * 1000, old, ratio }'
done
