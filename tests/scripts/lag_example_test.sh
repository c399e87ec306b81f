#!/usr/bin/env bash
# Checks that the worked input of "Lags and the values before the first
# occasion" in docs/reference.md is the input of the end-to-end case that
# runs it (reference/lag-first-occasion-conditioned, which holds its figures):
# the indented block from its "DATA:" line to its first blank line, against the
# case's in.inp without its comment lines.
# Usage: bash lag_example_test.sh <repository>
set -euo pipefail
repository=$1
reference="$repository/docs/reference.md"
case_input="$repository/tests/e2e/reference/lag-first-occasion-conditioned/in.inp"

documented=$(awk '/^### Lags and the values before the first occasion/ { section = 1; next }
                  section && /^#/ { exit }
                  section && /^      DATA: / { inside = 1 }
                  inside && /^ *$/ { exit }
                  inside { sub(/^      /, ""); print }' "$reference")
[ -n "$documented" ] || { echo "no worked input in the lag section of the reference"; exit 1; }
if ! diff <(echo "$documented") <(grep -v '^#' "$case_input"); then
  echo "the worked input of the reference differs from $case_input"
  exit 1
fi
