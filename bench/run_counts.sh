#!/usr/bin/env bash
# Times whole runs of the telvo program on one single-level design twice: a
# negative-binomial count outcome and, on the same rows, a normal outcome,
# y ~ x1 x2 x3 with 10% of y missing, one chain. The counts have mean
# exp(0.5 + 0.4 x1 - 0.3 x2 + 0.2 x3) and dispersion 0.5. Prints milliseconds
# per iteration of each run (set-up included, spread over the iterations), their
# ratio, and the effective draws per draw of the count model's dispersion.
#
#   bash bench/run_counts.sh [rows ...]        (default: 10000)
# TELVO names another build of the program to time (default build/telvo);
# BURN and ITERATIONS change the run length (default 500 and 2000).
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000)
program=$(realpath "${TELVO:-build/telvo}")
burn=${BURN:-500}
iterations=${ITERATIONS:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%8s %12s %12s %8s %14s\n' rows "count ms/it" "normal ms/it" ratio "s ESS/draw"
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(4711);
    pi = atan2(0, -1);
    for (i = 0; i < n; i++) {
      x1 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      x2 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      x3 = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      mu = exp(0.5 + 0.4 * x1 - 0.3 * x2 + 0.2 * x3);
      # Gamma(2, mu / 2) mixing draw, then a Poisson count by multiplication.
      lambda = -(mu / 2) * (log(1 - rand()) + log(1 - rand()));
      L = exp(-lambda); k = 0; p = rand();
      while (p > L) { k++; p *= rand(); }
      y = rand() < 0.1 ? 999 : k;
      printf "%s %.6f %.6f %.6f\n", y, x1, x2, x3;
    }
  }' > "$work/d$n.dat"
  for kind in count normal; do
    {
      echo "DATA: d$n.dat;"
      echo "VARIABLES: y x1 x2 x3;"
      echo "MISSING: 999;"
      [ "$kind" = count ] && echo "COUNT: y;"
      echo "FIXED: x1 x2 x3;"
      echo "MODEL: y ~ x1 x2 x3;"
      echo "SEED: 4711;"
      echo "BURN: $burn;"
      echo "ITERATIONS: $iterations;"
      echo "CHAINS: 1;"
    } > "$work/$kind$n.inp"
    start=$(date +%s.%N)
    (cd "$work" && OPENBLAS_NUM_THREADS=1 "$program" "$kind$n.inp" > "out-$kind$n.txt") ||
      { cat "$work/out-$kind$n.txt"; exit 1; }
    end=$(date +%s.%N)
    echo "$start $end" > "$work/time-$kind$n"
  done
  ess=$(awk '/Dispersion Parameter/ { print $NF; exit }' "$work/out-count$n.txt")
  read -r cs ce < "$work/time-count$n"
  read -r ns ne < "$work/time-normal$n"
  awk -v n="$n" -v cs="$cs" -v ce="$ce" -v ns="$ns" -v ne="$ne" -v it=$((burn + iterations)) \
      -v ess="$ess" -v kept="$iterations" \
    'BEGIN { c = (ce - cs) / it * 1000; m = (ne - ns) / it * 1000;
             printf "%8d %12.3f %12.3f %8.1f %14.3f\n", n, c, m, c / m, ess / kept }'
done
