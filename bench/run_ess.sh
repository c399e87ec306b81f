#!/usr/bin/env bash
# Effective samples per second of whole runs of the telvo program: for each
# workload, the smallest effective sample size (the N_Eff column of the
# outcome model's estimates) over its coefficients and variance components,
# divided by the wall seconds of the run, set-up included. One chain, the same
# seed every run, data from bench/make_two_level.cpp (clusters of 20 cases):
#   W    y ~ x1 ... x5 with a random intercept, 10,000 rows (500 clusters),
#        20% of y missing, x1-x5 FIXED
#   RS   y ~ x2 | x2 (a random intercept and slope) on 2,000 rows (100
#        clusters) whose outcome gets a cluster slope on x2 added, 20% of y
#        missing, x2 FIXED
#   LOG  logit(b) ~ x1 x2 | 1, a two-level logistic regression of b = (y > 1)
#        on the 2,000 rows of RS (20% of b missing), x1 and x2 FIXED
# It prints per workload: the seconds, the smallest N_Eff and the parameter
# that has it, and N_Eff per second.
#
#   bash bench/run_ess.sh
# TELVO names another build of the program (default build/telvo, which must be
# built already, with build/bench/bench_make_two_level); BURN and ITERATIONS
# (default 1000 and 10000) set the run length; KEEP=1 keeps the work folder
# (its inputs, data and reports). Timings share the machine with whatever
# else runs: compare runs made in one sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
telvo=$(realpath "${TELVO:-build/telvo}")
make_data=$(realpath build/bench/bench_make_two_level)
burn=${BURN:-1000}
iterations=${ITERATIONS:-10000}
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT

"$make_data" 10000 "$work/w.dat" 0.2 0
"$make_data" 2000 "$work/base.dat" 0.2 0
# A slope of x2 (column 4) per cluster (column 1), spread evenly over
# (-sqrt(0.6), sqrt(0.6)) (variance 0.2) by the fractional parts of the
# cluster number times the golden ratio: plain arithmetic, so every awk gives
# the same data. The missing code 999 stays. Then b = (y > 1) as a last column.
awk '{
       f = $1 * 0.6180339887498949; f -= int(f)
       slope = sqrt(0.6) * (2 * f - 1)
       if ($2 != 999) $2 = sprintf("%.6f", $2 + slope * $4)
       b = $2 == 999 ? 999 : ($2 > 1 ? 1 : 0)
       print $0, b
     }' "$work/base.dat" > "$work/rs.dat"

# input <workload>
input() {
  local data fixed model ordinal=""
  case "$1" in
    W)   data=w.dat;  fixed="x1 x2 x3 x4 x5"; model="y ~ x1 x2 x3 x4 x5 | 1;" ;;
    RS)  data=rs.dat; fixed="x2";             model="y ~ x2 | x2;" ;;
    LOG) data=rs.dat; fixed="x1 x2";          model="logit(b) ~ x1 x2 | 1;"; ordinal="ORDINAL: b;" ;;
  esac
  local variables="cluster y x1 x2 x3 x4 x5"
  [ "$data" = rs.dat ] && variables="$variables b"
  cat <<INP
DATA: $data;
VARIABLES: $variables;
MISSING: 999;
CLUSTERID: cluster;
$ordinal
FIXED: $fixed;
MODEL: $model
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 1;
INP
}

printf '%-4s %9s %10s  %-28s %10s\n' load seconds "min N_Eff" "at" "N_Eff/s"
for w in W RS LOG; do
  input "$w" > "$work/$w.inp"
  start=$(date +%s.%N)
  (cd "$work" && "$telvo" "$w.inp" > "$w.out")
  end=$(date +%s.%N)
  # The first outcome's Variances and Coefficients rows: the last field is N_Eff.
  awk -v w="$w" -v s="$start" -v e="$end" '
    /^Outcome Variable:/ { outcomes++ }
    outcomes == 1 && /^(Variances|Coefficients):/ { inside = 1; next }
    outcomes == 1 && inside && /^ *$/ { inside = 0 }
    outcomes == 1 && inside && /^ *[A-Za-z]/ && !/^[A-Z][a-z]+.*:$/ {
      n = $NF + 0
      name = $0; sub(/^ +/, "", name); sub(/ +-?[0-9].*$/, "", name)
      if (best == "" || n < best) { best = n; at = name }
    }
    END {
      if (best == "") { printf "%-4s no estimates found\n", w; exit 1 }
      printf "%-4s %9.2f %10.1f  %-28s %10.1f\n", w, e - s, best, at, best / (e - s)
    }' "$work/$w.out"
done
