#!/usr/bin/env bash
# Runs the R lines of docs/reference.md that plot the trace-plot files (the
# fenced block after "<!-- R trace plot: <area>/<case> -->") on the files that
# the run of that end-to-end case writes (with its args: --traceplot trace),
# then checks what they read: one data frame of BURN rows per chain whose
# first column counts the iterations and whose other columns are the
# parameters of the label file; the same numbers as the burn-in draws that
# SAVE's burn key writes; the picture written; and the draws after the
# burn-in, ITERATIONS / CHAINS rows per chain. Skipped (exit status 77,
# which CTest reports as skipped) without Rscript.
# Usage: bash traceplot_example_test.sh <telvo> <repository> <work folder>
set -euo pipefail
telvo=$1
repository=$2
work=$3
reference="$repository/docs/reference.md"

if ! command -v Rscript >/dev/null; then
  echo "R is not installed: the trace-plot lines in R are skipped."
  exit 77
fi

name=$(awk 'index($0, "<!-- R trace plot: ") == 1 { sub(/^<!-- R trace plot: /, ""); sub(/ -->$/, ""); print; exit }' "$reference")
[ -n "$name" ] || { echo "no R trace-plot lines in the reference"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cp -r "$repository/tests/e2e/$name/." "$work/"
rm -rf "$work/expected" "$work/stdout" "$work/status"
cd "$work"
args=()
while IFS= read -r a || [ -n "$a" ]; do args+=("$a"); done < args
# The burn-in draws as SAVE writes them, to compare with the trace-plot files.
"$telvo" "${args[@]}" --burn 'saved_burn*.dat' > report.txt

burnIn=$(sed -n 's/^BURN: *\([0-9]*\);.*/\1/p' in.inp)
iterations=$(sed -n 's/^ITERATIONS: *\([0-9]*\);.*/\1/p' in.inp)
chains=$(sed -n 's/^CHAINS: *\([0-9]*\);.*/\1/p' in.inp)
awk 'index($0, "<!-- R trace plot: ") == 1 { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$reference" > traceplot.R
cat >> traceplot.R <<CHECKS
stopifnot(length(burn) == $chains, length(draws) == $chains, !anyDuplicated(names))
for (k in seq_along(burn)) {
  stopifnot(nrow(burn[[k]]) == $burnIn, ncol(burn[[k]]) == nrow(labels) + 1,
            identical(burn[[k]]\$iteration, as.numeric(seq_len($burnIn))),
            nrow(draws[[k]]) == $iterations / $chains, ncol(draws[[k]]) == nrow(labels))
  saved <- as.matrix(read.table(sprintf("saved_burn%d.dat", k)))
  stopifnot(max(abs(saved - as.matrix(burn[[k]][-1]))) < 1e-4)
}
stopifnot(file.info("trace-days.png")\$size > 0)
cat("R read", length(burn), "trace-plot files of", nrow(burn[[1]]), "burn-in iterations\n")
CHECKS
Rscript traceplot.R
