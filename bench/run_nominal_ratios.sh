#!/usr/bin/env bash
# Per-iteration cost of a nominal predictor's latent means against the same
# model with the predictor ordinal (bench/run_nominal_means.sh), at 3, 4 and
# 5 categories and two and three levels, on 10,000 rows (313 districts x 4
# schools x 8 pupils). Each pair is timed at two chain lengths, and the
# difference of the seconds divided by the difference of the iterations is
# the time of one iteration, free of reading the data and of setting up.
#
#   bash bench/run_nominal_ratios.sh [short [long]]    (default: 50 150)
# runs burn-in and iterations of `short` and of `long` each. BASE names an
# older build of the program to time beside build/telvo (TELVO), on the
# categories in BASE_CATEGORIES (default 4; each base run at 5 categories
# takes hours).
set -euo pipefail
cd "$(dirname "$0")/.."
short=${1:-50}
long=${2:-150}
districts=313
extra=$((2 * (long - short)))
program=$(realpath "${TELVO:-build/telvo}")
base_categories=${BASE_CATEGORIES:-4}

# Seconds per iteration of the nominal and the ordinal run: "nominal ordinal".
per_iteration() {
  local build=$1 categories=$2 levels=$3 a b
  a=$(TELVO="$build" bash bench/run_nominal_means.sh "$districts" "$short" "$short" "$categories" "$levels" | tail -1)
  b=$(TELVO="$build" bash bench/run_nominal_means.sh "$districts" "$long" "$long" "$categories" "$levels" | tail -1)
  awk -v a="$a" -v b="$b" -v n="$extra" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%.6f %.6f", (y[2] - x[2]) / n, (y[3] - x[3]) / n }'
}

printf '%10s %7s %11s %11s %7s' categories levels nominal_ms ordinal_ms ratio
[ -n "${BASE:-}" ] && printf ' %13s %7s' base_nominal_ms ratio
printf '\n'
for levels in 2 3; do
  for categories in 3 4 5; do
    read -r n o <<<"$(per_iteration "$program" "$categories" "$levels")"
    awk -v k="$categories" -v l="$levels" -v n="$n" -v o="$o" \
      'BEGIN { printf "%10d %7d %11.2f %11.2f %7.1f", k, l, 1000 * n, 1000 * o, n / o }'
    if [ -n "${BASE:-}" ]; then
      if [[ " $base_categories " == *" $categories "* ]]; then
        read -r bn bo <<<"$(per_iteration "$(realpath "$BASE")" "$categories" "$levels")"
        awk -v n="$bn" -v o="$bo" 'BEGIN { printf " %13.2f %7.1f", 1000 * n, n / o }'
      else
        printf ' %13s %7s' - -
      fi
    fi
    printf '\n'
  done
done
