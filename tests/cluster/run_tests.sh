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
# shellcheck source=tests/cluster/common.sh
. "$here/common.sh"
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

# Polled rather than waited for with wait -n, which a signal here ends
# without its trap.
failed=0
while ((${#pids[@]} > 0)); do
  left=()
  for pid in "${pids[@]}"; do
    if alive "$pid"; then
      left+=("$pid")
      continue
    fi
    status=0
    wait "$pid" || status=$?
    sed "s/^/${names[$pid]}: /" "$logs/${names[$pid]}.out"
    echo "${names[$pid]}: took $((SECONDS - started[$pid])) s, exit status $status"
    ((status == 0)) || failed=1
  done
  pids=("${left[@]}")
  ((${#pids[@]} == 0)) || sleep 0.2
done
exit $failed
