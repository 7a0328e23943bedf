#!/bin/bash
# run_tests.sh BUILD_DIR: the cluster tests on BUILD_DIR's programs, run as
# root: moosefs_test.sh and slurm_test.sh at once, each on a file system and
# in namespaces of its own (they mostly wait, on Slurm and on the master).
# Each one's output is shown whole when it ends, the first to end first;
# fails when either does.
set -u

if [ $# -ne 1 ]; then
  echo "usage: run_tests.sh BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d "${TMPDIR:-/tmp}/fitsfloat-cluster-logs.XXXXXX") || exit 1
pids=()
cleanup() {
  # A test ended by a signal still stops what it started.
  ((${#pids[@]} == 0)) || kill -TERM "${pids[@]}" 2>/dev/null
  wait
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

declare -A names started
for test in moosefs_test slurm_test; do
  "$here/$test.sh" "$1" >"$logs/$test.out" 2>&1 &
  pids+=($!)
  names[$!]=$test
  started[$!]=$SECONDS
done

failed=0
while ((${#pids[@]} > 0)); do
  status=0
  wait -n -p ended "${pids[@]}" || status=$?
  sed "s/^/${names[$ended]}: /" "$logs/${names[$ended]}.out"
  echo "${names[$ended]}: took $((SECONDS - started[$ended])) s, exit status $status"
  ((status == 0)) || failed=1
  left=()
  for pid in "${pids[@]}"; do
    [ "$pid" = "$ended" ] || left+=("$pid")
  done
  pids=("${left[@]}")
done
exit $failed
