#!/usr/bin/env bash
# Runs what two kinds of refusal offer, pasted as the message gives it, on the
# end-to-end cases that show the refusal:
#   names:  a variable named like a function of the expression language
#           ("e.g. to 'min_'"): the offered name replaces the reserved one in
#           the input file and in the data file's header line, and the run
#           then ends with status 0.
#   ids:    an identifier beyond what a double holds (the R line after
#           "colClasses = c(name = "character"):"): R reads the data file with
#           that column as text, runs the offered line, writes the file back
#           in its layout, and the run ends with status 0 with every cluster,
#           occasion or group apart. Without Rscript or bit64 the part is
#           skipped (exit status 77).
# Usage: bash offered_fixes_test.sh <telvo> <repository> <work folder> names|ids
set -euo pipefail
telvo=$1
repository=$2
work=$3
part=$4
cases="$repository/tests/e2e/faulty-input"
rm -rf "$work"
mkdir -p "$work"
status=0

# The value of the input's command, without the keyword and the ";".
command_value() {
  awk -v key="$2" 'toupper($0) ~ "^" key ":" { sub(/^[^:]*: */, ""); sub(/;.*$/, ""); print; exit }' "$1"
}

if [ "$part" = names ]; then
  for name in variable-named-like-a-function variable-named-like-a-function-in-data-header; do
    folder="$work/$name"
    cp -r "$cases/$name" "$folder"
    (cd "$folder" && "$telvo" in.inp > refused.txt) && { echo "$name: not refused"; status=1; continue; }
    reserved=$(sed -n "s/^ERROR: Cannot have variable name '\([^']*\)'.*/\1/p" "$folder/refused.txt")
    offered=$(sed -n "s/.*e\.g\. to '\([^']*\)'\.$/\1/p" "$folder/refused.txt")
    if [ -z "$reserved" ] || [ -z "$offered" ]; then
      echo "$name: no offered name in"; cat "$folder/refused.txt"; status=1; continue
    fi
    data=$(command_value "$folder/in.inp" DATA)
    sed -i "s/\\b$reserved\\b/$offered/g" "$folder/in.inp"
    # "Rename it there": the header line of the data file, where it names it.
    if grep -q "Line 1 of the data file" "$folder/refused.txt"; then
      sed -i "1s/\\b$reserved\\b/$offered/g" "$folder/$data"
    fi
    if ! (cd "$folder" && "$telvo" in.inp > renamed.txt); then
      echo "$name: the run with '$offered' in place of '$reserved' fails:"; sed -n '/ERROR/,$p' "$folder/renamed.txt"
      status=1
    fi
  done
  exit $status
fi

if ! command -v Rscript > /dev/null || ! Rscript -e 'quit(status = !requireNamespace("bit64", quietly = TRUE))' > /dev/null 2>&1; then
  echo "Rscript or its package bit64 is not installed: the renumbering offers are skipped."
  exit 77
fi

# case, then the report line that must follow the renumbering.
while read -r name expected; do
  folder="$work/$name"
  cp -r "$cases/$name" "$folder"
  (cd "$folder" && "$telvo" in.inp > refused.txt) && { echo "$name: not refused"; status=1; continue; }
  column=$(sed -n 's/.*colClasses = c(\([A-Za-z_.0-9]*\) = "character"):$/\1/p' "$folder/refused.txt")
  line=$(awk '/colClasses = c\(.* = "character"\):$/ { getline; sub(/^ +/, ""); print; exit }' "$folder/refused.txt")
  if [ -z "$column" ] || [ -z "$line" ]; then
    echo "$name: no R line offered in"; cat "$folder/refused.txt"; status=1; continue
  fi
  data=$(command_value "$folder/in.inp" DATA)
  variables=$(command_value "$folder/in.inp" VARIABLES)
  names=""
  for v in $variables; do names="$names${names:+, }\"$v\""; done
  if [ -n "$variables" ]; then
    read="d <- read.table(\"$data\", col.names = c($names), colClasses = c($column = \"character\"))"
    write="write.table(d, \"$data\", quote = FALSE, row.names = FALSE, col.names = FALSE)"
  else
    read="d <- read.csv(\"$data\", colClasses = c($column = \"character\"))"
    write="write.csv(d, \"$data\", quote = FALSE, row.names = FALSE)"
  fi
  if ! (cd "$folder" && Rscript -e "$read" -e "$line" -e "$write" > r.txt 2>&1); then
    echo "$name: R fails on the offered line: $line"; cat "$folder/r.txt"; status=1; continue
  fi
  if ! (cd "$folder" && "$telvo" in.inp > renumbered.txt); then
    echo "$name: the renumbered data are refused:"; sed -n '/ERROR/,$p' "$folder/renumbered.txt"; status=1; continue
  fi
  if ! grep -qF -- "$expected" "$folder/renumbered.txt"; then
    echo "$name: the renumbered run does not print \"$expected\""; status=1
  fi
done <<'EOF'
clusterid-beyond-exact-doubles   Level-2 Clusters:         6
clusterid-beyond-exact-doubles-two-identifiers   Level-3 Clusters:         6
timeid-beyond-exact-doubles   Occasions added:          30
bygroup-beyond-exact-doubles   GROUP 2 SAMPLER
EOF
exit $status
