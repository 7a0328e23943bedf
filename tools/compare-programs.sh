#!/bin/sh
# compare-programs.sh OLD-BUILD NEW-BUILD INPUT...: runs fitsfloat of two
# builds on each input, and fitsfloat-batch of both on all of them, and fails
# unless every exit code, message, output and log is the same byte for byte.
# For a change that must not change behaviour: run it on many inputs (the
# fuzzers' corpora, say) with the builds before and after.
set -u
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
differences=0
count=0

run_single() {  # BUILD DIR INPUT
  mkdir -p "$2"
  (cd "$2" && printf '%s\n%s\n' "$3" out.fits | "$1/fitsfloat" >stdout 2>stderr; echo $? >status)
}

for input in "$@"; do
  [ -f "$input" ] || continue
  count=$((count + 1))
  path=$(cd "$(dirname "$input")" && pwd)/$(basename "$input")
  run_single "$old" "$scratch/old" "$path"
  run_single "$new" "$scratch/new" "$path"
  if ! diff -r "$scratch/old" "$scratch/new" >/dev/null; then
    echo "differs: $input"
    diff -r "$scratch/old" "$scratch/new" | head -5
    differences=$((differences + 1))
  fi
  rm -rf "$scratch/old" "$scratch/new"
done

# The batch names its outputs after the inputs: copies under unique names.
mkdir -p "$scratch/inputs"
i=0
for input in "$@"; do
  [ -f "$input" ] || continue
  i=$((i + 1))
  cp "$input" "$scratch/inputs/$i.fits"
done
# Each side in a folder of its own, under the same names: the log names them.
for side in old new; do
  build=$old
  [ "$side" = new ] && build=$new
  mkdir -p "$scratch/$side-batch"
  (cd "$scratch/$side-batch" && "$build/fitsfloat-batch" -q -j 2 -o out ../inputs/*.fits \
    >stdout 2>stderr; echo $? >status)
done
diff -r "$scratch/old-batch" "$scratch/new-batch" >/dev/null ||
  { echo "the batch's outputs, logs, messages or exit code differ"; differences=$((differences + 1)); }

echo "$count inputs, $differences differences"
[ "$differences" = 0 ]
