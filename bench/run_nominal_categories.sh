#!/usr/bin/env bash
# Per-iteration cost of a nominal predictor's latent means by its number of
# categories: y ~ x n.mean | 1 with n nominal of 5, 6 and 7 categories, x a
# continuous predictor that n's own model regresses it on (so that the
# utilities' covariance at the lowest level is not the fixed one alone), 5%
# of n and of y missing, at two levels (schools g) and three (schools g in
# districts d, latent means at both), on 192 rows (12 districts x 2 schools
# x 8 pupils) and on 10,016 rows (313 x 4 x 8). Each run is timed at two chain
# lengths, and the difference of the processor seconds divided by the
# difference of the iterations is the time of one iteration, free of reading
# the data and of setting up. Prints the milliseconds per iteration of 5, 6 and 7
# categories side by side and the ratios 6/5 and 7/5.
#
#   bash bench/run_nominal_categories.sh [small-short small-long [large-short large-long]]
#                                            (default: 50 150 10 30)
# runs burn-in and iterations of `short` and of `long` each, one chain. The
# chains are short: on 192 rows the latent means of six and seven categories
# at two upper levels are barely identified, and a long chain wanders to
# means of hundreds, where every link is a far tail.
# TELVO names another build of the program to time (default build/telvo).
# BASE names an older build to time beside it, on the 192-row data at 10
# and 30 iterations (BASE_LARGE=1 adds the 10,016-row data at 2 and 5, which
# takes an older build minutes per run).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
[ -x "${TELVO:-build/telvo}" ] || bash scripts/setup.sh >/dev/null
program=$(realpath "${TELVO:-build/telvo}")
small_short=${1:-50}
small_long=${2:-150}
large_short=${3:-10}
large_long=${4:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OPENBLAS_NUM_THREADS=1

# Data of `districts` x `schools` x 8 pupils with a `categories`-category n:
# category c > 1 has the log-odds -0.3 + a_c + 0.3 x against category 1, a_c
# varying between districts for c = 2 and between schools for c > 2.
make_data() {
  local districts=$1 schools=$2 categories=$3 file=$4
  awk -v D="$districts" -v S="$schools" -v K="$categories" 'BEGIN {
    srand(11);
    pi = atan2(0, -1);
    for (d = 1; d <= D; d++) {
      a[2] = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      for (s = 1; s <= S; s++) {
        g = (d - 1) * S + s;
        for (c = 3; c <= K; c++) a[c] = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
        for (p = 1; p <= 8; p++) {
          x = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
          total = 1;
          for (c = 2; c <= K; c++) { e[c] = exp(-0.3 + a[c] + 0.3 * x); total += e[c] }
          u = rand() * total;
          category = 1; below = 1;
          for (c = 2; c <= K; c++) if (u >= below) { category = c; below += e[c] }
          y = 1 + 0.5 * x + a[2] + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
          if (rand() < 0.05) category = 999;
          printf "%d %d %.5f %.5f %s\n", d, g, y, x, rand() < 0.05 ? "999" : category;
        }
      }
    }
  }' > "$file"
}

# Processor seconds (user and system) of one run of `burn` + `burn`
# iterations: less moved than the wall clock by other work on the machine.
# At three levels the 12 districts of the 192-row data are fewer than the
# intercept and the district means of six or seven categories need beside
# y's district variance under the default prior, and the run stops at
# set-up; the proper PRIOR1 draws that variance at the same cost.
seconds() {
  local build=$1 data=$2 levels=$3 burn=$4 clusters=g options=""
  [ "$levels" = 3 ] && clusters="g d" options="OPTIONS: prior1raneff;"
  cat > "$work/run.inp" <<INP
DATA: $data;
VARIABLES: d g y x n;
MISSING: 999;
CLUSTERID: $clusters;
NOMINAL: n;
MODEL: y ~ x n.mean | 1;
SEED: 3;
BURN: $burn;
ITERATIONS: $burn;
CHAINS: 1;
$options
DEBUG: allow_tune_fail;
INP
  (cd "$work" && python3 -c '
import resource, subprocess, sys
with open("run.out", "w") as out:
    status = subprocess.run(sys.argv[1:], stdout=out).returncode
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f" % (usage.ru_utime + usage.ru_stime))
sys.exit(status)' "$build" run.inp) || { echo "the run failed:" >&2; grep -A3 "ERROR" "$work/run.out" >&2; exit 1; }
}

# Milliseconds per iteration.
per_iteration() {
  local build=$1 data=$2 levels=$3 short=$4 long=$5 a b
  a=$(seconds "$build" "$data" "$levels" "$short")
  b=$(seconds "$build" "$data" "$levels" "$long")
  awk -v a="$a" -v b="$b" -v n=$((2 * (long - short))) 'BEGIN { printf "%.3f", 1000 * (b - a) / n }'
}

# One line of the table: the three timings of `build` and their ratios.
line() {
  local build=$1 rows=$2 levels=$3 short=$4 long=$5 label=$6 t5 t6 t7
  t5=$(per_iteration "$build" "d5-$rows.dat" "$levels" "$short" "$long")
  t6=$(per_iteration "$build" "d6-$rows.dat" "$levels" "$short" "$long")
  t7=$(per_iteration "$build" "d7-$rows.dat" "$levels" "$short" "$long")
  awk -v r="$rows" -v l="$levels" -v b="$label" -v a="$t5" -v c="$t6" -v d="$t7" \
    'BEGIN { printf "%7d %7d %8s %9.2f %9.2f %9.2f %7.1f %7.1f\n", r, l, b, a, c, d, c / a, d / a }'
}

for categories in 5 6 7; do
  make_data 12 2 "$categories" "$work/d$categories-192.dat"
  make_data 313 4 "$categories" "$work/d$categories-10016.dat"
done
printf '%7s %7s %8s %9s %9s %9s %7s %7s\n' rows levels build ms_K5 ms_K6 ms_K7 "6/5" "7/5"
for rows in 192 10016; do
  for levels in 2 3; do
    if [ "$rows" = 192 ]; then short=$small_short long=$small_long; else short=$large_short long=$large_long; fi
    line "$program" "$rows" "$levels" "$short" "$long" telvo
    if [ -n "${BASE:-}" ] && { [ "$rows" = 192 ] || [ -n "${BASE_LARGE:-}" ]; }; then
      if [ "$rows" = 192 ]; then short=10 long=30; else short=2 long=5; fi
      line "$(realpath "$BASE")" "$rows" "$levels" "$short" "$long" base
    fi
  done
done
