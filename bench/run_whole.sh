#!/usr/bin/env bash
# Times whole runs of the telvo program (process start to exit) on generated
# two-level data with clusters of 20 cases (J = N/20), for four workloads:
#   W   y ~ x1 ... x5 with a random intercept, 20% of y missing, x1-x5 FIXED
#   WX  W with 15% of x1 missing and x1 modelled
#   RS  y ~ x2 | x2 (a random intercept and slope), 20% of y missing, x2 FIXED
#   RS8 RS on clusters of 8 cases (J = N/8): many small clusters, so that an
#       iteration is mostly small per-cluster linear algebra
#   L3  score ~ gcsecnt female | 1 on students in schools in authorities
#       (CLUSTERID: school lea; about N/12.5 schools of 1 to 24 students in
#       about N/230 authorities of 1 to 36 schools), gcsecnt female FIXED
#   L2  L3's model and rows as a two-level model (CLUSTERID: school); after
#       the table, "L3/L2" gives the ratio of their us/iter and cpu us
# For each workload and size it prints
#   us/iter   microseconds per iteration of one chain after burn-in: the
#             difference of two runs with ITER1 and ITER2 iterations and the
#             same burn-in, divided by ITER2 - ITER1, in wall time
#   cpu us    the same in processor time (user and system), which other work
#             on the machine disturbs less
#   setup s   seconds of a run with one burn-in and one iteration
#   B/row     peak resident memory of the longer one-chain run per data row
#   B/row/ch  peak resident memory of the four-chain run per data row and chain
#   4ch/1ch   wall time of four chains, each running ITER2 iterations, over
#             that of one chain running ITER2 (1.00 is perfect scaling): the
#             shortest of REPS (default 1) runs of each
#   cpu 4/1   processor time of that four-chain run over four times that of
#             the one-chain run (1.00: a chain costs no more beside others)
#   4run/1ch  wall time of four one-chain runs started together (separate
#             processes, nothing shared) over that of one alone: what the
#             machine itself gives four busy cores, the floor of 4ch/1ch
#
#   bash bench/run_whole.sh [rows ...]           (default: 10000 100000)
# WORKLOADS picks workloads (default "W WX RS RS8 L3 L2"); ITER1 and ITER2 (default
# 200 and 1200) the two iteration counts; BURN the burn-in (default 100);
# TELVO another build of the program
# (default build/telvo, which must be built already). Timings share the
# machine with whatever else runs: compare runs made in one sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
telvo=$(realpath "${TELVO:-build/telvo}")
make_data=$(realpath build/bench/bench_make_two_level)
make_three=$(realpath build/bench/bench_make_three_level)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
read -r -a workloads <<< "${WORKLOADS:-W WX RS RS8 L3 L2}"
iter1=${ITER1:-200}
iter2=${ITER2:-1200}
burn=${BURN:-100}
reps=${REPS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# input <workload> <rows> <burn> <iterations> <chains>
input() {
  local data model fixed variables="cluster y x1 x2 x3 x4 x5" clusters=cluster
  case "$1" in
    W)  data="w$2.dat";  fixed="x1 x2 x3 x4 x5"; model="y ~ x1 x2 x3 x4 x5 | 1" ;;
    WX) data="wx$2.dat"; fixed="x2 x3 x4 x5";    model="y ~ x1 x2 x3 x4 x5 | 1" ;;
    RS) data="w$2.dat";  fixed="x2";             model="y ~ x2 | x2" ;;
    RS8) data="s$2.dat"; fixed="x2";             model="y ~ x2 | x2" ;;
    L3|L2) data="t$2.dat"; fixed="gcsecnt female"; model="score ~ gcsecnt female | 1"
           variables="lea school score gcsecnt female"; clusters="school lea"
           [ "$1" = L2 ] && clusters=school ;;
  esac
  cat <<INP
DATA: $data;
VARIABLES: $variables;
MISSING: 999;
CLUSTERID: $clusters;
FIXED: $fixed;
MODEL: $model;
SEED: 90210;
BURN: $3;
ITERATIONS: $4;
CHAINS: $5;
INP
}

# run <workload> <rows> <burn> <iterations> <chains>: prints "seconds peak-kB cpu-seconds"
run() {
  local name="$work/$1-$2-$3-$4-$5"
  input "$@" > "$name.inp"
  local start end
  start=$(date +%s.%N)
  (cd "$work" && /usr/bin/time -f '%M %U %S' -o "$name.mem" "$telvo" "$name.inp" > "$name.out")
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" '{ printf "%.3f %d %.3f\n", e - s, $1, $2 + $3 }' "$name.mem"
}

# together <workload> <rows> <burn> <iterations>: prints the wall seconds of
# four one-chain runs started at once
together() {
  local start end k
  input "$1" "$2" "$3" "$4" 1 | sed "s|^DATA: |DATA: $work/|" > "$work/together.inp"
  start=$(date +%s.%N)
  for k in 1 2 3 4; do
    mkdir -p "$work/together$k"
    (cd "$work/together$k" && "$telvo" ../together.inp > out) &
  done
  wait
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

declare -A perIter
printf '%-4s %9s %10s %9s %9s %8s %9s %8s %8s %9s\n' load rows "us/iter" "cpu us" "setup s" "B/row" "B/row/ch" \
  "4ch/1ch" "cpu 4/1" "4run/1ch"
for n in "${sizes[@]}"; do
  "$make_data" "$n" "$work/w$n.dat" 0.2 0
  "$make_data" "$n" "$work/wx$n.dat" 0.2 0.15
  "$make_data" "$n" "$work/s$n.dat" 0.2 0 8
  "$make_three" "$n" "$work/t$n.dat"
  for w in "${workloads[@]}"; do
    read -r setup _ <<< "$(run "$w" "$n" 1 1 1)"
    read -r t1 _ u1 <<< "$(run "$w" "$n" "$burn" "$iter1" 1)"
    read -r t2 mem u2 <<< "$(run "$w" "$n" "$burn" "$iter2" 1)"
    b1=$t2 c1=$u2
    for ((r = 0; r < reps; r++)); do
      if ((r > 0)); then
        read -r t _ u <<< "$(run "$w" "$n" "$burn" "$iter2" 1)"
        if awk -v t="$t" -v b="$b1" 'BEGIN { exit !(t < b) }'; then b1=$t c1=$u; fi
      fi
      read -r t m u <<< "$(run "$w" "$n" "$burn" $((4 * iter2)) 4)"
      if ((r == 0)) || awk -v t="$t" -v b="$t4" 'BEGIN { exit !(t < b) }'; then t4=$t mem4=$m u4=$u; fi
      t=$(together "$w" "$n" "$burn" "$iter2")
      if ((r == 0)) || awk -v t="$t" -v b="$tp" 'BEGIN { exit !(t < b) }'; then tp=$t; fi
    done
    awk -v w="$w" -v n="$n" -v s="$setup" -v a="$t1" -v b="$t2" -v m="$mem" -v m4="$mem4" \
        -v i1="$iter1" -v i2="$iter2" -v u1="$u1" -v u2="$u2" -v b1="$b1" -v c1="$c1" -v t4="$t4" -v u4="$u4" \
        -v tp="$tp" \
      'BEGIN { printf "%-4s %9d %10.1f %9.1f %9.2f %8.0f %9.0f %8.2f %8.2f %9.2f\n", w, n, (b - a) * 1e6 / (i2 - i1),
               (u2 - u1) * 1e6 / (i2 - i1), s, m * 1024 / n, m4 * 1024 / (4 * n), t4 / b1, u4 / (4 * c1), tp / b1 }'
    perIter[$w]="$(awk -v a="$t1" -v b="$t2" -v u1="$u1" -v u2="$u2" 'BEGIN { print b - a, u2 - u1 }')"
  done
  # A three-level iteration over a two-level iteration of the same rows.
  if [ -n "${perIter[L3]:-}" ] && [ -n "${perIter[L2]:-}" ]; then
    read -r w3 c3 <<< "${perIter[L3]}"
    read -r w2 c2 <<< "${perIter[L2]}"
    awk -v n="$n" -v w3="$w3" -v w2="$w2" -v c3="$c3" -v c2="$c2" \
      'BEGIN { printf "%-5s%9d %10.2f %9.2f\n", "L3/L2", n, w3 / w2, c3 / c2 }'
  fi
  unset perIter
  declare -A perIter
done
