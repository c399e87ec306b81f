#!/usr/bin/env bash
# Runs the reading examples of docs/reference.md on the files that the
# reference's first example writes: the R workflow (20 imputations, lmer on
# each, pooled by mitml::testEstimates) or the Python snippet, followed by
# checks of what they read. Without R, lme4 or mitml the R test is skipped
# (exit status 77, which CTest reports as skipped).
# Usage: bash saved_files_test.sh <telvo> <repository> <work folder> R|Python
set -euo pipefail
telvo=$1
repository=$2
work=$3
language=$4

# The fenced block after the line "<!-- <language> ...: reference/imputation -->".
block() {
  awk -v marker="<!-- $1" '
    index($0, marker) == 1 { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$repository/docs/reference.md"
}

if [ "$language" = R ]; then
  if ! command -v Rscript >/dev/null; then
    echo "R is not installed: the multiple-imputation workflow in R is skipped."
    exit 77
  fi
  if ! Rscript -e 'quit(status = if (all(sapply(c("lme4", "mitml"), requireNamespace, quietly = TRUE))) 0 else 1)'; then
    echo "The R packages lme4 and mitml are not both installed: the R workflow is skipped."
    exit 77
  fi
fi

rm -rf "$work"
mkdir -p "$work"
cp -r "$repository/tests/e2e/reference/imputation/." "$work/"
rm -rf "$work/expected" "$work/stdout" "$work/status" "$work/args"
cd "$work"
OPENBLAS_CORETYPE=Prescott "$telvo" in.inp >report.txt

if [ "$language" = R ]; then
  block "R workflow: reference/imputation" >workflow.R
  cat >>workflow.R <<'CHECKS'
# The data were generated with slope 0.6; the pooled estimate must hold it.
est <- pooled$estimates
stopifnot(abs(est["x", "Estimate"] - 0.6) < 4 * est["x", "Std.Error"])
stopifnot(nrow(estimates) == nrow(labels), ncol(draws) == nrow(labels),
          nrow(draws) == 2000, ncol(psr) == nrow(labels), !anyDuplicated(rownames(estimates)))
cat("R workflow read", length(fits), "imputations\n")
CHECKS
  Rscript workflow.R
else
  block "Python: reference/imputation" >workflow.py
  cat >>workflow.py <<'CHECKS'
assert len(names) == len(set(names)) == len(estimates), "labels and estimates disagree"
assert len(draws) == 2000 and all(len(row) == len(names) for row in draws)
assert header == ["school", "y", "x"] and all(len(row) == 3 for row in imputed)
assert abs(float(estimates["y Beta x"]["Estimate"]) - 0.6) < 4 * float(estimates["y Beta x"]["StdDev"])
print("Python read", len(names), "parameters and", len(imputed), "imputed rows")
CHECKS
  python3 workflow.py
fi
