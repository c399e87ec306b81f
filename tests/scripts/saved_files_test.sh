#!/usr/bin/env bash
# Runs the reading examples of docs/reference.md on the files that the
# reference's first example writes: the R workflow (20 imputations read from
# the stacked and the separate files, lmer on each, pooled by
# mitml::testEstimates), the Python snippet (standard library) or the pandas
# one, each followed by checks of what it read. A language that is not
# installed is skipped (exit status 77, which CTest reports as skipped): R
# without Rscript or without the packages lme4 and mitml, Python without
# python3, pandas where no python3 can import pandas.
# The pandas example runs with the first of these interpreters that can import
# pandas: python3 on PATH (which may be a shim of a version manager without
# the package), /usr/bin/python3, /usr/local/bin/python3.
# Usage: bash saved_files_test.sh <telvo> <repository> <work folder> R|Python|pandas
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

if [ "$language" = Python ] && ! command -v python3 >/dev/null; then
  echo "Python is not installed: the Python reading example is skipped."
  exit 77
fi
if [ "$language" = pandas ]; then
  python=
  for candidate in python3 /usr/bin/python3 /usr/local/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pandas' 2>/dev/null; then
      python=$candidate
      break
    fi
  done
  if [ -z "$python" ]; then
    echo "No python3 here can import pandas: the pandas reading example is skipped."
    exit 77
  fi
  echo "pandas example run with $(command -v "$python")"
fi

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
stopifnot(length(imps) == 20, length(fits) == 20,
          abs(est["x", "Estimate"] - 0.6) < 4 * est["x", "Std.Error"])
# The stacked and the separate files hold the same imputations.
stopifnot(identical(names(stacked), c("imp#", "school", "y", "x")),
          all(mapply(function(a, b) isTRUE(all.equal(a, b, check.attributes = FALSE)), imps, separate)))
stopifnot(nrow(estimates) == nrow(labels), ncol(draws) == nrow(labels),
          nrow(draws) == 2000, ncol(psr) == nrow(labels), !anyDuplicated(rownames(estimates)))
cat("R workflow read", length(fits), "imputations\n")
CHECKS
  Rscript workflow.R
elif [ "$language" = Python ]; then
  block "Python: reference/imputation" >workflow.py
  cat >>workflow.py <<'CHECKS'
assert len(names) == len(set(names)) == len(estimates), "labels and estimates disagree"
assert len(draws) == 2000 and all(len(row) == len(names) for row in draws)
assert header == ["school", "y", "x"] and all(len(row) == 3 for row in imputed)
assert abs(float(estimates["y Beta x"]["Estimate"]) - 0.6) < 4 * float(estimates["y Beta x"]["StdDev"])
print("Python read", len(names), "parameters and", len(imputed), "imputed rows")
CHECKS
  python3 workflow.py
else
  block "Python pandas: reference/imputation" >workflow.py
  cat >>workflow.py <<'CHECKS'
assert len(set(names)) == len(names) == len(estimates) == draws.shape[1]
assert draws.shape[0] == 2000 and list(stacked.columns) == ["imp#", "school", "y", "x"]
assert len(imputations) == 20 and list(imp1.columns) == ["school", "y", "x"]
assert (imputations[0].reset_index(drop=True) == imp1).all().all(), "stacked and separate files differ"
assert abs(estimates.loc["y Beta x", "Estimate"] - 0.6) < 4 * estimates.loc["y Beta x", "StdDev"]
print("pandas read", len(names), "parameters and", len(imputations), "imputations")
CHECKS
  "$python" workflow.py
fi
