#!/usr/bin/env bash
# Runs the worked DROPOUT input of docs/reference.md (the fenced block after
# the line "<!-- dropout example: FOLDER -->", on the data of that case
# folder) and compares the estimates it prints with the Telvo column of the
# table after "<!-- dropout figures -->": each median and SD within 0.01.
# Usage: bash dropout_example_test.sh <telvo> <repository> <work folder>
set -euo pipefail
telvo=$1
repository=$2
work=$3
reference="$repository/docs/reference.md"
rm -rf "$work"
mkdir -p "$work"

folder=$(awk 'index($0, "<!-- dropout example: ") == 1 { sub(/^<!-- dropout example: /, ""); sub(/ -->$/, ""); print; exit }' "$reference")
[ -n "$folder" ] || { echo "no worked DROPOUT input in the reference"; exit 1; }
cp "$repository/$folder"/*.dat "$work/"
awk 'index($0, "<!-- dropout example: ") == 1 { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$reference" > "$work/in.inp"
(cd "$work" && "$telvo" in.inp > out.txt)

# Rows "| `model`: term | median (sd) | ... |" of the figures table, with the
# minus signs written as U+2212 read as "-".
awk 'index($0, "<!-- dropout figures -->") == 1 { found = 1; next }
     found && /^\| `/ { print; seen = 1; next }
     found && seen && !/^\|/ { exit }' "$reference" | sed 's/\xe2\x88\x92/-/g' > "$work/figures.txt"
[ -s "$work/figures.txt" ] || { echo "no figures table after the worked DROPOUT input"; exit 1; }

status=0
while IFS='|' read -r _ name telvoColumn _; do
  model=$(echo "$name" | sed 's/^ *`\([^`]*\)`.*/\1/')
  term=$(echo "$name" | sed 's/^[^:]*: *//; s/ *$//')
  read -r median sd <<< "$(echo "$telvoColumn" | tr -d '()')"
  printed=$(awk -v model="$model" -v term="$term" '
    /^Outcome Variable:/ { block = $3 }
    /^Coefficients:/ { inside = block == model; next }
    /^[A-Z]/ { inside = 0 }
    inside && $1 == term { print $2, $3; exit }' "$work/out.txt")
  if [ -z "$printed" ]; then
    echo "not printed: $model $term"
    status=1
    continue
  fi
  read -r pm ps <<< "$printed"
  if ! awk -v a="$median" -v b="$pm" -v c="$sd" -v d="$ps" 'BEGIN { exit !((a - b) ^ 2 <= 1e-4 && (c - d) ^ 2 <= 1e-4) }'; then
    echo "$model $term: the reference says $median ($sd), the run prints $pm ($ps)"
    status=1
  fi
done < "$work/figures.txt"
exit $status
