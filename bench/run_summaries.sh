#!/usr/bin/env bash
# Processor time and peak memory of whole runs of the telvo program whose
# cost lies in the posterior summaries: a two-level regression y ~ x | 1 on
# 200 rows in 10 clusters with PARAMS generated parameters (p1 = b1 * 1,
# p2 = b1 * 2, ...) and DRAWS post-burn-in draws over two chains, so that
# the summary table, its warnings and the saved estimates summarise PARAMS
# rows of DRAWS draws (with SAVE=1 the estimates file too, which summarises
# them once more in builds that do not keep the table). For the build under
# test (new) and each earlier build
# that TELVO_BASE lists (old), side by side:
#   cpu s    user plus system seconds of the run (all its threads)
#   peak MB  the largest resident set of the run (/usr/bin/time -v)
# and new/old, the new build's processor seconds over each earlier build's
# (1.02: the new build takes 2% more). The
# builds run in turn ROUNDS times (default 5) and the median of each figure
# is kept; the last line says whether every build printed the same report
# (time stamps left out) and, with SAVE=1, saved the same estimates.
#
#   bash bench/run_summaries.sh
# TELVO the build to time (default build/telvo); TELVO_BASE one or more
# earlier builds, separated by blanks (default none); PARAMS (default 200),
# DRAWS (default 20000), BURN (default 1000), ROUNDS (default 5), SAVE
# (default 0). Timings
# share the machine with whatever else runs: compare runs made in one
# sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
programs=("$(realpath "${TELVO:-build/telvo}")")
for b in ${TELVO_BASE:-}; do programs+=("$(realpath "$b")"); done
params=${PARAMS:-200}
draws=${DRAWS:-20000}
burn=${BURN:-1000}
rounds=${ROUNDS:-5}
save=${SAVE:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 10 clusters of 20 rows: y = 1 + 0.5 x + u + e, plain awk arithmetic with a
# fixed seed.
awk 'BEGIN {
  srand(4711); pi = atan2(0, -1)
  for (i = 0; i < 200; i++) {
    if (i % 20 == 0) u = 0.5 * sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand())
    x = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand())
    e = sqrt(-2 * log(1 - rand())) * cos(2 * pi * rand())
    printf "%d %.6f %.6f\n", int(i / 20) + 1, 1 + 0.5 * x + u + e, x
  }
}' > "$work/d.dat"
{
  echo "DATA: d.dat;"
  echo "VARIABLES: g y x;"
  echo "CLUSTERID: g;"
  echo "MODEL: y ~ x@b1 | 1;"
  printf "PARAMETERS:"
  for ((i = 1; i <= params; i++)); do printf " p%d = b1 * %d;" "$i" "$i"; done
  echo
  echo "SEED: 90210;"
  echo "BURN: $burn;"
  echo "ITERATIONS: $draws;"
  echo "CHAINS: 2;"
  [ "$save" = 1 ] && echo "SAVE: estimates = est.dat;"
} > "$work/run.inp"

# measure <k> <round>: runs build k in its own folder; appends "cpu peakKB"
measure() {
  local dir="$work/b$1"
  mkdir -p "$dir"
  cp "$work/d.dat" "$work/run.inp" "$dir/"
  (cd "$dir" && /usr/bin/time -f "%U %S %M" -o time.txt "${programs[$1]}" run.inp > report.txt) ||
    { echo "run failed: ${programs[$1]}" >&2; exit 1; }
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$dir/time.txt" >> "$dir/figures.txt"
}

for ((r = 0; r < rounds; r++)); do
  for k in "${!programs[@]}"; do measure "$k" "$r"; done
done

# median <file> <field>
median() { sort -g -k "$2,$2" "$1" | awk -v f="$2" '{ v[NR] = $f } END { print v[int((NR + 1) / 2)] }'; }

echo "$params generated parameters, $draws draws over 2 chains, burn-in $burn$([ "$save" = 1 ] &&
  echo ", estimates saved"); median of $rounds rounds"
printf '%-8s %9s %9s %9s  %s\n' build "cpu s" "peak MB" "new/old" program
cpuNew=$(median "$work/b0/figures.txt" 1)
for k in "${!programs[@]}"; do
  cpu=$(median "$work/b$k/figures.txt" 1)
  peak=$(median "$work/b$k/figures.txt" 2)
  name=$([ "$k" -eq 0 ] && echo new || echo "old$k")
  ratio=$([ "$k" -eq 0 ] && echo "-" || awk -v n="$cpuNew" -v o="$cpu" 'BEGIN { printf "%.3f", n / o }')
  printf '%-8s %9.3f %9.1f %9s  %s\n' "$name" "$cpu" "$(awk -v p="$peak" 'BEGIN { print p / 1024 }')" "$ratio" \
    "${programs[$k]}"
done

same=yes
for k in "${!programs[@]}"; do
  [ "$k" -eq 0 ] && continue
  # The header's clock times and the iteration history's time stamps differ
  # from run to run.
  if ! diff -q <(grep -v ' 20[0-9][0-9]$' "$work/b0/report.txt") <(grep -v ' 20[0-9][0-9]$' "$work/b$k/report.txt") \
      >/dev/null || { [ "$save" = 1 ] && ! cmp -s "$work/b0/est.dat" "$work/b$k/est.dat"; }; then
    same="no (old$k differs)"
  fi
done
echo "same report$([ "$save" = 1 ] && echo " and estimates"): $same"
