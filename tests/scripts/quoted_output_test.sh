#!/usr/bin/env bash
# Checks the report lines that docs/reference.md quotes against runs: each
# indented block after a line "<!-- output: <area>/<case> -->" must appear, line
# by line and in its order, in what the program prints for that end-to-end
# case (its files copied to a work folder and run with its args). Blank lines
# of a block are left out of the comparison, and so are the blanks that end a
# line; a line "..." stands for printed lines that the block leaves out.
# Usage: bash quoted_output_test.sh <telvo> <repository> <work folder>
set -euo pipefail
telvo=$1
repository=$2
work=$3
reference="$repository/docs/reference.md"
rm -rf "$work"
mkdir -p "$work"

cases=$(awk 'index($0, "<!-- output: ") == 1 { sub(/^<!-- output: /, ""); sub(/ -->$/, ""); print }' "$reference" | sort -u)
[ -n "$cases" ] || { echo "the reference quotes no output"; exit 1; }

status=0
for name in $cases; do
  folder="$repository/tests/e2e/$name"
  if [ ! -f "$folder/status" ]; then
    echo "no end-to-end case $name"
    status=1
    continue
  fi
  run="$work/$name"
  mkdir -p "$run"
  cp -r "$folder/." "$run/"
  rm -rf "$run/expected" "$run/stdout" "$run/status" "$run/slow"
  args=()
  if [ -f "$run/args" ]; then
    while IFS= read -r a || [ -n "$a" ]; do args+=("$a"); done < "$run/args"
  fi
  (cd "$run" && "$telvo" "${args[@]}" > printed.txt) || true
  # Every block quoted from this case, each block's lines in order.
  awk -v marker="<!-- output: $name -->" '
    $0 == marker { inside = 1; started = 0; print "@block"; next }
    inside && /^    / { started = 1; print substr($0, 5); next }
    inside && /^ *$/ { next }
    inside && started { inside = 0 }' "$reference" > "$run/quoted.txt"
  if ! awk '{ sub(/ +$/, "") }
            NR == FNR { printed[++n] = $0; next }
            $0 == "@block" { at = 0; next }
            $0 == "..." { next }
            { while (++at <= n && printed[at] != $0) {}
              if (at > n) { print "not printed in this order: " $0; bad = 1; exit } }
            END { exit bad }' "$run/printed.txt" "$run/quoted.txt"; then
    echo "the output quoted from $name differs from its run (see $run/printed.txt)"
    status=1
  fi
done
exit $status
