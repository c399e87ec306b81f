#!/usr/bin/env bash
# Times the per-iteration cost of a DROPOUT selection model beside the same
# model without DROPOUT, on one generated data set of series of up to five
# occasions: y = 1 + 0.5 x + u + e (a random intercept u per series, x
# FIXED), and a series drops out at occasion t > 1 with probability
# Phi(-2 + 0.7 y_t). The file holds the rows up to and including each
# series' dropout occasion (y missing there), so DROPOUT drops no row and
# both runs have the same rows:
#   plain    MODEL: y ~ x | 1;
#   dropout  DROPOUT: dr = y (dropout); MODEL: y ~ x | 1; dr ~ y x | 0;
# For each size it prints the microseconds per iteration of one chain after
# burn-in (the difference of two runs with ITER1 and ITER2 iterations and the
# same burn-in, divided by ITER2 - ITER1), in wall and in processor time, for
# both models, and their ratio dropout/plain.
#
#   bash bench/run_dropout.sh [rows ...]        (default: 10000)
# ITER1 and ITER2 (default 200 and 1200), BURN (default 100); TELVO names
# another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
telvo=$(realpath "${TELVO:-build/telvo}")
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000)
iter1=${ITER1:-200}
iter2=${ITER2:-1200}
burn=${BURN:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# input <model> <rows> <iterations>
input() {
  local file="$work/$1$2_$3.inp"
  {
    echo "DATA: d$2.dat; VARIABLES: g t y x; MISSING: 999;"
    echo "CLUSTERID: g; TIMEID: t; FIXED: x;"
    if [ "$1" = dropout ]; then
      echo "DROPOUT: dr = y (dropout); MODEL: y ~ x | 1; dr ~ y x | 0;"
    else
      echo "MODEL: y ~ x | 1;"
    fi
    echo "SEED: 3; BURN: $burn; ITERATIONS: $3; CHAINS: 1;"
  } > "$file"
  echo "$file"
}

# seconds <input>: wall and processor seconds of one run
seconds() {
  local start end cpu
  start=$(date +%s.%N)
  cpu=$( { /usr/bin/time -f '%U %S' "$telvo" "$1" > /dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v c="$cpu" 'BEGIN { split(c, p, " "); printf "%.4f %.4f\n", e - s, p[1] + p[2] }'
}

printf '%8s %14s %14s %14s %14s %9s %9s\n' rows "plain us/it" "cpu us" "dropout us/it" "cpu us" ratio "cpu ratio"
for n in "${sizes[@]}"; do
  awk -v n="$n" 'BEGIN {
    srand(4711);
    pi = atan2(0, -1);
    rows = 0;
    for (g = 1; rows < n; g++) {
      u = 0.8 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
      for (t = 1; t <= 5 && rows < n; t++) {
        x = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
        y = 1 + 0.5 * x + u + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
        z = -2 + 0.7 * y + sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand());
        rows++;
        if (t > 1 && z > 0) { printf "%d %d 999 %.5f\n", g, t, x; break }
        printf "%d %d %.5f %.5f\n", g, t, y, x;
      }
    }
  }' > "$work/d$n.dat"
  results=()
  for model in plain dropout; do
    read -r w1 c1 < <(seconds "$(input "$model" "$n" "$iter1")")
    read -r w2 c2 < <(seconds "$(input "$model" "$n" "$iter2")")
    results+=("$(awk -v a="$w1" -v b="$w2" -v k=$((iter2 - iter1)) 'BEGIN { printf "%.1f", (b - a) / k * 1e6 }')")
    results+=("$(awk -v a="$c1" -v b="$c2" -v k=$((iter2 - iter1)) 'BEGIN { printf "%.1f", (b - a) / k * 1e6 }')")
  done
  awk -v n="$n" -v pw="${results[0]}" -v pc="${results[1]}" -v dw="${results[2]}" -v dc="${results[3]}" \
    'BEGIN { printf "%8d %14.1f %14.1f %14.1f %14.1f %9.2f %9.2f\n", n, pw, pc, dw, dc, dw / pw, dc / pc }'
done
