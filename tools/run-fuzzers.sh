#!/bin/sh
# run-fuzzers.sh FUZZ-BUILD SECONDS JOBS: runs each fuzz target that the
# build lists (fuzz/targets.txt) for SECONDS, JOBS of them at a time, on its
# corpus in FUZZ-BUILD/corpus seeded from FUZZ-BUILD/seeds, which the build's
# fuzz_seeds writes first. Fails if any target finds a fault: the input that
# found it is left in FUZZ-BUILD/findings, the fuzzer's report in
# FUZZ-BUILD/TARGET.log.
set -u
build=$1
seconds=$2
jobs=$3

if [ "${4:-}" = --one ]; then
  target=$5
  mkdir -p "$build/corpus/$target" "$build/findings"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$target-" \
       "$build/corpus/$target" "$build/seeds/${target%_fuzzer}" >"$build/$target.log" 2>&1; then
    # One line for each target, whole, however the runs interleave.
    summary=$(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' \
      "$build/$target.log" | tr '\n' ' ')
    echo "fuzzed $target for $seconds s: $summary"
  else
    tail -n 60 "$build/$target.log"
    echo "*** $target found a fault"
    exit 1
  fi
  exit 0
fi

"$build/fuzz/fuzz_seeds" "$build/seeds" || exit 1
targets="$build/fuzz/targets.txt"
[ -s "$targets" ] || { echo "*** $targets lists no fuzz target" >&2; exit 1; }
# xargs runs them side by side and fails when any one of them failed.
xargs -P "$jobs" -I '{}' sh "$0" "$build" "$seconds" "$jobs" --one '{}' < "$targets"
