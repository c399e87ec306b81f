#!/usr/bin/env bash
# Times whole runs of the telvo program (process start to exit) on generated
# two-level data (bench/make_factor.cpp): a two-level factor of four
# indicators with its values drawn by the autosolver, by random-walk
# Metropolis and by elliptical slice sampling, the same factor with its
# residual variance a log-linear function of x (var(F) ~ x) and its
# Yeo-Johnson form, and a Yeo-Johnson outcome with missing values. Prints seconds per 1,000 iterations and the peak resident
# memory of each run.
#
#   bash bench/run_factor.sh [rows ...]        (default: 10000 100000)
# TELVO names another build of the program to time (default build/telvo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
burn=500
iterations=2000
printf '%10s %-22s %12s %14s %14s\n' rows case seconds "s/1000 iter" "peak MB"
for n in "${sizes[@]}"; do
  build/bench/bench_make_factor "$n" "$work/d$n.dat"
  for case in factor-autosolver factor-metropolis factor-ess factor-scale yjt-factor-scale yjt; do
    model="F -> y1 y2 y3 y4; F ~ | 1;"
    debug=""
    case $case in
      factor-metropolis) debug="DEBUG: use_autosolver false;" ;;
      factor-ess) debug="DEBUG: use_autosolver false; DEBUG: ess_sampler;" ;;
      factor-scale) model="F -> y1 y2 y3 y4; F ~ | 1; var(F) ~ x;" ;;
      yjt-factor-scale) model="F -> y1 y2 y3 y4; yjt(F) ~ | 1; var(F) ~ x;" ;;
      yjt) model="yjt(t) ~ x;" ;;
    esac
    cat > "$work/run.inp" <<INP
DATA: d$n.dat;
VARIABLES: cluster y1 y2 y3 y4 t x;
MISSING: 999;
CLUSTERID: cluster;
LATENT: F;
FIXED: x;
MODEL: $model
$debug
SEED: 90210;
BURN: $burn;
ITERATIONS: $iterations;
CHAINS: 4;
INP
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/mem" "${TELVO:-build/telvo}" "$work/run.inp" > "$work/out.txt"
    end=$(date +%s.%N)
    # Every chain runs the whole burn-in and its share of the iterations.
    per_chain=$(( burn + iterations / 4 ))
    awk -v n="$n" -v c="$case" -v s="$start" -v e="$end" -v k="$per_chain" -v m="$(cat "$work/mem")" \
      'BEGIN { printf "%10d %-22s %12.2f %14.3f %14.1f\n", n, c, e - s, (e - s) * 1000 / k, m / 1024 }'
  done
done
