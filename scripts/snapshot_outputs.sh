#!/usr/bin/env bash
# Runs every end-to-end case and every example with one telvo binary and keeps
# all it prints and writes, so that two builds can be compared byte for byte:
#
#   bash scripts/snapshot_outputs.sh old/telvo /tmp/before
#   bash scripts/snapshot_outputs.sh build/telvo /tmp/after
#   diff -r /tmp/before /tmp/after
#
# Each case runs in a copy of its folder, with its arguments and standard
# input, as the end-to-end runner runs it; standard output, standard error and
# the exit status are kept as .stdout, .stderr and .rc beside the written files.
# The chains' progress lines carry the clock time and come in thread order, so
# they are dropped.
set -u
[ $# -eq 2 ] || { echo "usage: $0 <telvo binary> <output folder>" >&2; exit 2; }
bin=$(readlink -f "$1") out=$2
src=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"; mkdir -p "$out"; out=$(readlink -f "$out")
export OPENBLAS_CORETYPE=Prescott bin out
clock='/[A-Z][a-z]{2} +[0-9]+ [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}/d'
export clock

run_case() {
  local dir=$1 name=$2 work="$out/$2" args=() input=/dev/null
  mkdir -p "$work"; cp -r "$dir"/. "$work"/
  rm -rf "$work/expected" "$work/stdout" "$work/stderr" "$work/status" "$work/args" "$work/stdin" "$work/slow"
  [ -f "$dir/args" ] && mapfile -t args < "$dir/args"
  [ -f "$dir/stdin" ] && input="$dir/stdin"
  (cd "$work" && timeout 600 "$bin" "${args[@]}" < "$input" > .stdout 2> .stderr; echo $? > .rc)
  sed -i -E "$clock" "$work/.stdout" "$work/.stderr"
}
export -f run_case

find "$src/tests/e2e" -name status | sort | while read -r s; do
  d=$(dirname "$s"); n=${d#"$src"/tests/e2e/}; printf '%s %s\n' "$d" "${n//\//__}"
done | xargs -P "$(nproc)" -n 2 bash -c 'run_case "$0" "$1"'

mkdir -p "$out/examples"; cp -r "$src/examples/." "$out/examples/"
for inp in "$out"/examples/*.inp; do
  b=$(basename "$inp" .inp)
  (cd "$out/examples" && timeout 600 "$bin" "$b.inp" > ".$b.stdout" 2> ".$b.stderr"; echo $? > ".$b.rc")
  sed -i -E "$clock" "$out/examples/.$b.stdout" "$out/examples/.$b.stderr"
done
echo "$(find "$out" -type f | wc -l) files in $out"
