#!/usr/bin/env bash
# Times whole runs of the telvo program (process start to exit) on lag panels
# made by bench_make_lag_panel (6 occasions per person, 20 persons per region,
# 15% of y missing), for three workloads:
#   L2  y ~ y.lag x | 1 with the persons as clusters (CLUSTERID: person)
#   L3  the same with the persons in regions (CLUSTERID: person region)
#   D2  y ~ x | 1 with a dropout model of y (DROPOUT: dr = y (missing);
#       dr ~ y x | 0), the other user of the TIMEID grid
# For each workload and size it prints, for the build under test (new) and,
# when TELVO_BASE names one, for an earlier build (old), side by side:
#   setup s   seconds of a run with one burn-in and one iteration (reading,
#             the TIMEID grid, the lag columns, the samplers and the report)
#   us/iter   microseconds per iteration of one chain after burn-in: the
#             difference of two runs with ITER1 and ITER2 iterations and the
#             same burn-in, divided by ITER2 - ITER1, in wall time
# and, after the last size, the ratio of the set-up seconds and of the
# microseconds per iteration of each size to those of the size before it
# (work linear in the rows gives about the ratio of the row counts, 10 for
# sizes ten apart; a quadratic one about 100). With ROUNDS (default 1) above
# one, each build is measured that many times, the builds alternating, and
# the fastest of each figure is kept.
#
#   bash bench/run_lags.sh [rows ...]          (default: 10000 100000 1000000)
# TELVO the build to time (default build/telvo); TELVO_BASE an earlier build to
# time beside it (default none); BASE_MAX_ROWS the largest size at which the
# earlier build runs (default 100000: a set-up that grows as the square of the
# rows takes many minutes at a million); WORKLOADS (default "L2 L3 D2");
# ITER1 and ITER2 (default 20 and 120) the two iteration counts; BURN the
# burn-in (default 10); ROUNDS the measurements of each build (default 1).
# Timings share the machine with whatever else runs: compare runs made in one
# sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
telvo=$(realpath "${TELVO:-build/telvo}")
base=${TELVO_BASE:+$(realpath "$TELVO_BASE")}
baseMax=${BASE_MAX_ROWS:-100000}
make_panel=$(realpath build/bench/bench_make_lag_panel)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
read -r -a workloads <<< "${WORKLOADS:-L2 L3 D2}"
iter1=${ITER1:-20}
iter2=${ITER2:-120}
burn=${BURN:-10}
rounds=${ROUNDS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# input <workload> <rows> <burn> <iterations>
input() {
  local clusters=person model="y ~ y.lag x | 1" dropout=""
  case "$1" in
    L3) clusters="person region" ;;
    D2) model="y ~ x | 1; dr ~ y x | 0"; dropout="DROPOUT: dr = y (missing);" ;;
  esac
  cat <<INP
DATA: p$2.dat;
VARIABLES: region person t y x;
MISSING: 999;
CLUSTERID: $clusters;
TIMEID: t;
$dropout
MODEL: $model;
SEED: 90210;
BURN: $3;
ITERATIONS: $4;
CHAINS: 1;
INP
}

# run <program> <workload> <rows> <burn> <iterations>: prints the wall seconds
run() {
  local program=$1 name="$work/$2-$3-$4-$5"
  shift
  input "$@" > "$name.inp"
  local start end
  start=$(date +%s.%N)
  (cd "$work" && "$program" "$name.inp" > "$name.out") || { echo "run failed: $name.inp" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# measure <program> <workload> <rows>: prints "setup-seconds us-per-iteration"
measure() {
  local setup t1 t2
  setup=$(run "$1" "$2" "$3" 1 1)
  t1=$(run "$1" "$2" "$3" "$burn" "$iter1")
  t2=$(run "$1" "$2" "$3" "$burn" "$iter2")
  awk -v s="$setup" -v a="$t1" -v b="$t2" -v i1="$iter1" -v i2="$iter2" \
    'BEGIN { printf "%.2f %.1f\n", s, (b - a) * 1e6 / (i2 - i1) }'
}

# smaller <a> <b>: the smaller of two figures ("" counts as none)
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

declare -A setupNew setupOld iterNew iterOld
printf '%-4s %9s %12s %12s %12s %12s\n' load rows "setup s new" "setup s old" "us/iter new" "us/iter old"
for n in "${sizes[@]}"; do
  "$make_panel" "$n" "$work/p$n.dat"
  for w in "${workloads[@]}"; do
    sn="" in="" so="-" io="-"
    for ((r = 0; r < rounds; r++)); do
      read -r s i <<< "$(measure "$telvo" "$w" "$n")"
      sn=$(smaller "$sn" "$s") in=$(smaller "$in" "$i")
      if [ -n "$base" ] && [ "$n" -le "$baseMax" ]; then
        read -r s i <<< "$(measure "$base" "$w" "$n")"
        [ "$so" = "-" ] && so="" io=""
        so=$(smaller "$so" "$s") io=$(smaller "$io" "$i")
      fi
    done
    setupNew[$w,$n]=$sn setupOld[$w,$n]=$so iterNew[$w,$n]=$in iterOld[$w,$n]=$io
    printf '%-4s %9d %12s %12s %12s %12s\n' "$w" "$n" "$sn" "$so" "$in" "$io"
  done
done

# Set-up and iteration of each size over the size before it.
if [ ${#sizes[@]} -gt 1 ]; then
  printf '\n%-4s %17s %12s %12s %12s %12s\n' load "rows ratio" "setup new" "setup old" "iter new" "iter old"
  for w in "${workloads[@]}"; do
    for ((k = 1; k < ${#sizes[@]}; k++)); do
      a=${sizes[k - 1]} b=${sizes[k]}
      awk -v w="$w" -v a="$a" -v b="$b" -v na="${setupNew[$w,$a]}" -v nb="${setupNew[$w,$b]}" \
          -v oa="${setupOld[$w,$a]}" -v ob="${setupOld[$w,$b]}" \
          -v ia="${iterNew[$w,$a]}" -v ib="${iterNew[$w,$b]}" -v ja="${iterOld[$w,$a]}" -v jb="${iterOld[$w,$b]}" \
        'function ratio(x, y) { return (x == "-" || y == "-" || x + 0 == 0) ? "-" : sprintf("%.1f", y / x) }
         BEGIN { printf "%-4s %8d/%-8d %12s %12s %12s %12s\n", w, b, a, ratio(na, nb), ratio(oa, ob),
                        ratio(ia, ib), ratio(ja, jb) }'
    done
  done
fi
