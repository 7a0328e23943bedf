#!/bin/sh
# run-benchmarks.sh BENCH-BUILD: the benchmarks of the bench preset's build
# in BENCH-BUILD, run from the top of the tree (`make bench`): the conversion
# kernels (Google Benchmark); fitsfloat against cat, dd and a cfitsio
# converter on generated images (bench/whole_process.py, its options in
# BENCH_ARGS, e.g. BENCH_ARGS="--rounds 11 --big"); then fitsfloat-batch on
# many small and a few large files against a one-process astropy loop, the
# README's shell loop and cp (bench/batch_bench.py, its options in
# BATCH_BENCH_ARGS, e.g. BATCH_BENCH_ARGS="--only small"); and fitsfloat-batch
# into a directory against cp of the same bytes there (bench/target_dir_bench.py,
# its options in DIR_BENCH_ARGS, e.g. DIR_BENCH_ARGS="--dir /mnt/mfs/bench").
set -eu
build=$1
"$build/kernels_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
# shellcheck disable=SC2086 # the options are words
python3 bench/whole_process.py --build "$build" ${BENCH_ARGS:-}
# shellcheck disable=SC2086 # the options are words
python3 bench/batch_bench.py --build "$build" ${BATCH_BENCH_ARGS:-}
# shellcheck disable=SC2086 # the options are words
python3 bench/target_dir_bench.py --build "$build" ${DIR_BENCH_ARGS:-}
