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
#   SCH  y ~ x1 w | 1 on the 2,000 rows of RS's base data (100 schools of 20)
#        with a school-level w added to y (w FIXED)
#   POP  popular ~ sex texp | sex on the same schools: sex = (x2 > 0), texp a
#        teacher's years (2 to 25, one per school, uncentred), a school slope
#        of sex (variance 0.2) and 0.1 texp added to y (sex, texp FIXED)
#   PRB  probit(b) ~ x1 w | 1, b = (y of SCH > 1.5)
#   ORD  probit(o) ~ x1 w | 1 with o the three categories of y of SCH cut at
#        1 and 2.5
#   SV0  y ~ x1 w | 1 on 1,000 rows in 100 clusters of 10 (bench_make_two_level's
#        x1 and x3 of clusters of 10) with y = 1 + 0.5 x1 + 0.5 w + x3: a
#        random-intercept variance of 0, where the Gibbs pair of effects and
#        variance sticks near 0
#   SV1  the same with a cluster value of variance 0.01 added to y
#   ORD4 probit(o4) ~ x1 w | 1 with o4 the four categories of y of SCH cut at
#        0.3, 1.2 and 2.2
#   OPR  y ~ q x1 w | 1 of SCH with an incomplete ordinal covariate q: x3 of
#        the base data cut at -0.67, 0 and 0.67 (four categories), missing
#        where x4 > 0.84 (about 20%); its two-level ordinal predictor model
# It prints per workload: the seconds, the smallest N_Eff and the parameter
# that has it, and N_Eff per second; then per workload the effective draws
# per draw (N_Eff over the draws of all chains) of its intercept and its
# cluster-level and random-slope coefficients, of the random-intercept
# variance of LOG, SV0 and SV1, and of the free thresholds of the ordinal
# workloads (ORD, ORD4: the outcome's; OPR: the predictor model's) (SCH, POP,
# PRB, ORD, ORD4 and OPR run CHAINS chains of DRAWS draws, default 2 and
# 2,000; the others one chain).
#
#   bash bench/run_ess.sh
# TELVO names another build of the program (default build/telvo, which must be
# built already, with build/bench/bench_make_two_level); BEFORE names a second
# build whose figures are printed beside them (say a build of main); WORKLOADS
# picks workloads (default all); REPEAT runs each workload that many times,
# the two builds in turn, and prints the median seconds (default 1), and with
# BEFORE the ratios of the medians of wall and processor seconds (the second
# free of how the system places the chains' threads on cores); BURN and
# ITERATIONS (default 1000 and 10000)
# set the run length of W, RS, LOG, SV0 and SV1; KEEP=1 keeps the
# work folder (its inputs, data and reports). Timings share the machine with
# whatever else runs: compare runs made in one sitting.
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
# The school workloads: w spread evenly over (-sqrt(3), sqrt(3)) (variance 1)
# by the school number times sqrt(2), texp = 2 .. 25 by the school number
# times sqrt(5), and a slope of sex by the golden ratio as above.
awk '{
       f = $1 * 1.4142135623730951; f -= int(f); w = sqrt(3) * (2 * f - 1)
       g = $1 * 2.23606797749979; g -= int(g); texp = 2 + int(24 * g)
       h = $1 * 0.6180339887498949; h -= int(h); slope = sqrt(0.6) * (2 * h - 1)
       sex = $4 > 0 ? 1 : 0
       y = $2 == 999 ? 999 : sprintf("%.6f", $2 + 0.5 * w)
       pop = $2 == 999 ? 999 : sprintf("%.6f", $2 + slope * sex + 0.1 * texp)
       b = y == 999 ? 999 : (y > 1.5 ? 1 : 0)
       o = y == 999 ? 999 : (y > 2.5 ? 2 : (y > 1 ? 1 : 0))
       o4 = y == 999 ? 999 : (y > 2.2 ? 3 : (y > 1.2 ? 2 : (y > 0.3 ? 1 : 0)))
       q = $5 > 0.67 ? 3 : ($5 > 0 ? 2 : ($5 > -0.67 ? 1 : 0))
       if ($6 > 0.84) q = 999
       print $1, y, $3, sprintf("%.6f", w), sex, texp, pop, b, o, o4, q
     }' "$work/base.dat" > "$work/sch.dat"

# The small-variance workloads: w and a cluster value c spread evenly over
# (-sqrt(3), sqrt(3)) (variance 1) by the cluster number times sqrt(2) and
# sqrt(5), the row-level x3 as the residual; y0 without a cluster variance,
# y1 with 0.1 c (variance 0.01).
"$make_data" 1000 "$work/small.dat" 0 0 10
awk '{
       f = $1 * 1.4142135623730951; f -= int(f); w = sqrt(3) * (2 * f - 1)
       g = $1 * 2.23606797749979; g -= int(g); c = sqrt(3) * (2 * g - 1)
       y0 = 1 + 0.5 * $3 + 0.5 * w + $5
       print $1, sprintf("%.6f", y0), sprintf("%.6f", y0 + 0.1 * c), $3, sprintf("%.6f", w)
     }' "$work/small.dat" > "$work/sv.dat"

chains=${CHAINS:-2}
school_iterations=$((${DRAWS:-2000} * chains))

# input <workload>
input() {
  local data fixed model ordinal="" n=$iterations c=1
  case "$1" in
    W)   data=w.dat;   fixed="x1 x2 x3 x4 x5"; model="y ~ x1 x2 x3 x4 x5 | 1;" ;;
    RS)  data=rs.dat;  fixed="x2";             model="y ~ x2 | x2;" ;;
    LOG) data=rs.dat;  fixed="x1 x2";          model="logit(b) ~ x1 x2 | 1;"; ordinal="ORDINAL: b;" ;;
    SCH) data=sch.dat; fixed="x1 w";           model="y ~ x1 w | 1;" ;;
    POP) data=sch.dat; fixed="sex texp";       model="popular ~ sex texp | sex;" ;;
    PRB) data=sch.dat; fixed="x1 w";           model="probit(b) ~ x1 w | 1;"; ordinal="ORDINAL: b;" ;;
    ORD) data=sch.dat; fixed="x1 w";           model="probit(o) ~ x1 w | 1;"; ordinal="ORDINAL: o;" ;;
    SV0) data=sv.dat;  fixed="x1 w";           model="y0 ~ x1 w | 1;" ;;
    SV1) data=sv.dat;  fixed="x1 w";           model="y1 ~ x1 w | 1;" ;;
    ORD4) data=sch.dat; fixed="x1 w";          model="probit(o4) ~ x1 w | 1;"; ordinal="ORDINAL: o4;" ;;
    OPR) data=sch.dat; fixed="x1 w";           model="y ~ q x1 w | 1;"; ordinal="ORDINAL: q;" ;;
  esac
  case "$1" in SCH|POP|PRB|ORD|ORD4|OPR) n=$school_iterations; c=$chains ;; esac
  local variables="cluster y x1 x2 x3 x4 x5"
  [ "$data" = rs.dat ] && variables="$variables b"
  [ "$data" = sch.dat ] && variables="cluster y x1 w sex texp popular b o o4 q"
  [ "$data" = sv.dat ] && variables="cluster y0 y1 x1 w"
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
ITERATIONS: $n;
CHAINS: $c;
INP
}

# The iterations per chain of a workload.
draws() { case "$1" in SCH|POP|PRB|ORD|ORD4|OPR) echo "$school_iterations" ;; *) echo "$iterations" ;; esac; }

# The coefficients whose effective draws per draw are printed.
watched() {
  case "$1" in
    W)     echo "Intercept" ;;
    LOG)   echo "Intercept L2:Var(Intercept)" ;;
    SV0|SV1) echo "L2:Var(Intercept)" ;;
    RS)    echo "Intercept x2" ;;
    SCH|PRB|ORD|ORD4|OPR) echo "Intercept w" ;;
    POP)   echo "Intercept sex texp" ;;
  esac
}

# The free thresholds whose effective draws per draw are printed.
thresholds() {
  case "$1" in
    ORD)      echo "Tau2" ;;
    ORD4|OPR) echo "Tau2 Tau3" ;;
  esac
}

# tau <report> <name>: the N_Eff of a threshold (blanks left out: "Tau2") of
# the first threshold table (the outcome's, or the predictor model's where
# the outcome has none).
tau() {
  awk -v want="$2" '
    /^Thresholds:/ { tables++; inside = tables == 1; next }
    inside && /^ *$/ { inside = 0 }
    inside {
      name = $0; sub(/^ +/, "", name); sub(/  +-?[0-9].*$/, "", name); gsub(/ /, "", name)
      if (name == want) { print $NF + 0; exit }
    }' "$1"
}

# neff <report> <name>: the N_Eff of the first outcome's coefficient or
# variance <name> (blanks left out: "L2:Var(Intercept)").
neff() {
  awk -v want="$2" '
    /^Outcome Variable:/ { outcomes++ }
    outcomes == 1 && /^(Variances|Coefficients):/ { inside = 1; next }
    outcomes == 1 && inside && /^ *$/ { inside = 0 }
    outcomes == 1 && inside {
      name = $0; sub(/^ +/, "", name); sub(/ +-?[0-9].*$/, "", name); gsub(/ /, "", name)
      if (name == want) { print $NF + 0; exit }
    }' "$1"
}

workloads=${WORKLOADS:-W RS LOG SCH POP PRB ORD SV0 SV1 ORD4 OPR}
repeat=${REPEAT:-1}
builds=after
[ -n "${BEFORE:-}" ] && builds="before after"

program() { if [ "$1" = before ]; then realpath "$BEFORE"; else echo "$telvo"; fi; }

# The runs, interleaved: each round runs every workload once with each build,
# so that both builds share whatever the machine does meanwhile. The same
# seed gives the same report every round; the median seconds are kept.
for w in $workloads; do input "$w" > "$work/$w.inp"; done
for round in $(seq "$repeat"); do
  for w in $workloads; do
    for build in $builds; do
      # Wall seconds, then user and system seconds of the program's threads.
      TIMEFORMAT='%R %U %S'
      { time (cd "$work" && "$(program "$build")" "$w.inp" > "$w.$build.out"); } 2>> "$work/$w.$build.times"
    done
  done
done
# seconds <workload> <build>: the median wall seconds of its runs;
# cpu <workload> <build>: the median processor seconds (user and system, all
# threads), which the chains' sharing of cores leaves out.
median() { sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
seconds() { awk '{ print $1 }' "$work/$1.$2.times" | median; }
cpu() { awk '{ print $2 + $3 }' "$work/$1.$2.times" | median; }

for build in $builds; do
[ -n "${BEFORE:-}" ] && echo "== $build: $(program "$build")"
printf '%-4s %9s %10s  %-28s %10s\n' load seconds "min N_Eff" "at" "N_Eff/s"
for w in $workloads; do
  cp "$work/$w.$build.out" "$work/$w.out"
  # The first outcome's Variances and Coefficients rows: the last field is N_Eff.
  awk -v w="$w" -v t="$(seconds "$w" "$build")" '
    /^Outcome Variable:/ { outcomes++ }
    outcomes == 1 && /^(Variances|Coefficients):/ { inside = 1; next }
    outcomes == 1 && inside && /^ *$/ { inside = 0 }
    outcomes == 1 && inside && /^ *[A-Za-z]/ && !/^[A-Z][a-z]+.*:$/ {
      n = $NF + 0
      name = $0; sub(/^ +/, "", name); sub(/ +-?[0-9].*$/, "", name)
      # A parameter held fixed (the probit residual variance) shows 0.
      if (n > 0 && (best == "" || n < best)) { best = n; at = name }
    }
    END {
      if (best == "") { printf "%-4s no estimates found\n", w; exit 1 }
      printf "%-4s %9.2f %10.1f  %-28s %10.1f\n", w, t, best, at, best / t
    }' "$work/$w.out"
done
done

if [ -n "${BEFORE:-}" ]; then
  echo
  echo "after / before (medians of $repeat interleaved runs each)"
  printf '%-4s %8s %8s\n' load wall cpu
  for w in $workloads; do
    awk -v w="$w" -v b="$(seconds "$w" before)" -v a="$(seconds "$w" after)" \
        -v cb="$(cpu "$w" before)" -v ca="$(cpu "$w" after)" \
      'BEGIN { printf "%-4s %8.2f %8.2f\n", w, a / b, ca / cb }'
  done
fi

echo
echo "effective draws per draw (N_Eff / draws of all chains)"
printf '%-4s %-17s' load parameter
for build in $builds; do printf ' %8s' "$build"; done
echo
# row <workload> <reader> <name>: one row of effective draws per draw, the
# N_Eff read by <reader> (neff or tau) from each build's report.
row() {
  printf '%-4s %-17s' "$1" "$3"
  for build in $builds; do
    n=$("$2" "$work/$1.$build.out" "$3")
    awk -v n="${n:-0}" -v d="$(draws "$1")" 'BEGIN { printf " %8.3f", n / d }'
  done
  echo
}
for w in $workloads; do
  for name in $(watched "$w"); do row "$w" neff "$name"; done
  for name in $(thresholds "$w"); do row "$w" tau "$name"; done
done
