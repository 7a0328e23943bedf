#!/bin/bash
# slurm_test.sh BUILD_DIR: fitsfloat-batch as job arrays of a real Slurm
# cluster of one node (cluster.sh starts it, and stops it however the test
# ends), run as root. The job script is the one the manual page shows, read
# from the page itself, with BUILD_DIR's fitsfloat-batch first in PATH:
#   1. the array converts a list of names with spaces in them exactly as one
#      batch over the whole list does: the same outputs, the same logs;
#   2. every process of the array killed with SIGKILL in the middle of
#      writing an output, the same script submitted again finishes the
#      outputs, again as one batch would;
#   3. a task cancelled by Slurm there ends with the batch's SIGTERM status,
#      143, and leaves no output half written.
# The reference batch is given the names on its command line. The
# middle of an output is found with freeze_writes.c, built here with cc and
# loaded into the jobs that are to be stopped.
set -u

if [ $# -ne 1 ]; then
  echo "usage: slurm_test.sh BUILD_DIR" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "slurm_test.sh: run as root: slurmd starts the jobs as their users" >&2
  exit 1
fi
build=$(cd "$1" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/cluster/common.sh
. "$here/common.sh"
page=$here/../../doc/fitsfloat-batch.1
for program in fitsfloat-batch fitsgen; do
  if [ ! -x "$build/$program" ]; then
    echo "slurm_test.sh: $build/$program is missing" >&2
    exit 1
  fi
done

# Not in the build folder: munged refuses a directory any of whose parents
# others may write to without the sticky bit (a package build's tree is
# group-writable), and /tmp has it.
work=$(mktemp -d "${TMPDIR:-/tmp}/fitsfloat-cluster.XXXXXX") || exit 1
# munged, run as its own user, must reach its socket and key in there.
chmod 755 "$work" || exit 1
cluster=$work/cluster
cleanup() {
  "$here/cluster.sh" stop "$cluster" || echo "slurm_test.sh: the cluster did not stop" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "FAIL: $*" >&2
  return 1
}

show_logs() {
  local log
  for log in "$cluster"/log/*.log "$cluster"/munge/munged.log; do
    [ -f "$log" ] || continue
    echo "----- $log" >&2
    tail -n 30 "$log" >&2
  done
}

# An array waited for with sbatch --wait is given two minutes.
submit_and_wait() { timeout 120 sbatch --wait --quiet "$@"; }


# The page's job script: the example block that starts with #!/bin/bash,
# its roff escapes turned into the characters they print. An escape left
# over means the page uses one this list does not know.
page_script() {
  awk '/^\.EX/ { block = ""; inside = 1; next }
       /^\.EE/ { if (block ~ /^#!\/bin\/bash\n/) { printf "%s", block; found = 1; exit }
                 inside = 0; next }
       inside  { block = block $0 "\n" }
       END     { exit !found }' "$page" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\(ga/`/g' \
      -e 's/\\(ti/~/g' -e 's/\\(ha/^/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

# The node's processors, as slurmd found them.
node_cpus() {
  client scontrol show node -o | sed -n 's/.*CPUTot=\([0-9]*\).*/\1/p'
}

# A case's directory, whose inputs are in its folder TOP: the job script as
# convert.sh, the inputs listed, NUL after each name, in frames.list; and
# reference/out, the outputs and logs of one batch over the list, run in
# reference/ where TOP is a link to the case's, so that its logs name the
# same files; its exit status in reference/status.
prepare_case() {
  local case_dir=$1 top=$2
  shift 2
  cp "$work/convert.sh" "$case_dir/" && mkdir -p "$case_dir/reference" &&
    ln -s "../$top" "$case_dir/reference/$top" || return 1
  printf '%s\0' "$@" >"$case_dir/frames.list"
  local status=0
  (cd "$case_dir/reference" && fitsfloat-batch -q -o out -- "$@") || status=$?
  echo "$status" >"$case_dir/reference/status"
}

# Every output and log of the reference is in the case's out/, byte for
# byte, and nothing else is.
same_as_reference() {
  diff -r "$1/reference/out" "$1/out" >&2
}

# Every file in the case's out/ is a whole output or log of the reference:
# nothing is there half written, nor under a name of its own.
only_whole_files() {
  local case_dir=$1 file status=0
  while IFS= read -r -d '' file; do
    file=${file#"$case_dir/out/"}
    if [ ! -f "$case_dir/reference/out/$file" ]; then
      fail "out/$file is no output or log of the batch"
      status=1
    elif ! cmp -s "$case_dir/reference/out/$file" "$case_dir/out/$file"; then
      fail "out/$file differs from the whole batch's (half written?)"
      status=1
    fi
  done < <(find "$case_dir/out" -mindepth 1 -print0)
  return "$status"
}

# The state and exit code Slurm keeps of array task JOB_TASK for MinJobAge
# seconds after its end, as "STATE STATUS:SIGNAL".
task_end() {
  client scontrol show job -o "$1" | sed -n 's/.*JobState=\([A-Z_]*\) .*ExitCode=\([0-9:]*\).*/\1 \2/p'
}

# Asked of every job, as squeue -j fails for an array already forgotten.
array_ended() {
  local left
  left=$(client squeue -h -o %F 2>/dev/null) && ! grep -qx "$1" <<<"$left"
}

# Waits until every task of array JOB has ended (at most 60 s).
wait_array() {
  poll 600 array_ended "$1" || fail "array $1 did not end: $(client squeue -h -j "$1" 2>&1)"
}


# Ends every job a failed case left, held or not, so that the next case
# starts on an idle node.
clear_jobs() {
  client scancel --full --signal=KILL --user=root 2>/dev/null
  client scancel --user=root 2>/dev/null
  poll 300 no_jobs || fail "jobs are left: $(client squeue -h 2>&1)"
}

# The pids of every process of the cluster's jobs.
job_pids() {
  client scontrol listpids 2>/dev/null | awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $1 }'
}

# Whether a process of the case DIR has come to freeze_writes.so's hold.
frozen() {
  local marks=("$1"/frozen.*)
  [ -e "${marks[0]}" ]
}

# Submits the array of case DIR's script (sbatch options after DIR) without
# waiting for it, with freeze_writes.so holding task 0 in the middle of
# writing an output, and waits until it is held there. Sets `job`.
submit_frozen() {
  local case_dir=$1
  shift
  job=$(cd "$case_dir" && LD_PRELOAD=$work/freeze_writes.so FREEZE_DIR=$case_dir FREEZE_TASK=0 \
    client sbatch --parsable "$@") || return 1
  job=${job%%;*}
  poll 300 frozen "$case_dir" || fail "task 0 did not come to the middle of an output" || return 1
}

# 1. The page's script over a list of names with spaces and quotes.
case_page() {
  local dir=$work/page
  mkdir -p "$dir/raw frames/night one" || return 1
  local names=("raw frames/m31 frame 1.fit" "raw frames/m31 frame 2.fit"
    "raw frames/night one/it's here.fits" "raw frames/night one/\"quoted\".fit"
    "raw frames/m 33.fits" "raw frames/night one/  lead.fit" "raw frames/last one.fit")
  local name
  for name in "${names[@]}"; do
    "$build/fitsgen" "$dir/$name" || return 1
  done
  prepare_case "$dir" "raw frames" "${names[@]}" || return 1
  [ "$(cat "$dir/reference/status")" = 0 ] || fail "the reference batch failed" || return 1

  local status=0
  (cd "$dir" && submit_and_wait --array=0-3 --cpus-per-task="$cpus" --output='task-%a.out' \
    convert.sh) || status=$?
  ((status == 0)) || fail "the array ended with $status" || return 1
  same_as_reference "$dir" || fail "the array's outputs differ from one batch's" || return 1
  # Each name converted by one task alone, none skipped: shares that
  # overlapped would leave the same outputs.
  ! grep -q skipped "$dir"/task-*.out || fail "a task skipped files" || return 1
  local converted
  converted=$(cat "$dir"/task-*.out | sed -n 's/^\([0-9]*\) converted, .*/\1/p' |
    awk '{ n += $1 } END { print n + 0 }')
  ((converted == ${#names[@]})) ||
    fail "the tasks converted $converted files in all, not ${#names[@]}" || return 1
}

# The list of cases 2 and 3, in DIR/raw: sample images under names with
# spaces, and a broken one, which fails, and fails again when retried.
# Sets `frames`.
stop_inputs() {
  local dir=$1 i
  mkdir -p "$dir/raw" || return 1
  frames=()
  for i in 00 01 02 03 04 05 06 07 08 09 10 11; do
    "$build/fitsgen" "$dir/raw/frame $i.fits" || return 1
    frames+=("raw/frame $i.fits")
  done
  head -c 5000 "$dir/raw/frame 00.fits" >"$dir/raw/broken frame.fits"
  frames=("${frames[@]:0:5}" "raw/broken frame.fits" "${frames[@]:5}")
  prepare_case "$dir" raw "${frames[@]}" || return 1
  [ "$(cat "$dir/reference/status")" = 1 ] ||
    fail "the reference batch did not fail its broken file" || return 1
}

# 2. SIGKILL to every process of the array while it converts, then the
# same script again.
case_kill() {
  local dir=$work/kill frames job
  stop_inputs "$dir" || return 1
  submit_frozen "$dir" --array=0-3 --cpus-per-task="$cpus" --output='killed-%a.out' \
    convert.sh || return 1
  # shellcheck disable=SC2046 # one word per pid
  kill -KILL $(job_pids) 2>/dev/null
  wait_array "$job" || return 1
  if same_as_reference "$dir" 2>/dev/null; then
    fail "every output was whole before the kill" || return 1
  fi

  local status=0
  (cd "$dir" && submit_and_wait --array=0-3 --cpus-per-task="$cpus" --output='again-%a.out' \
    convert.sh) || status=$?
  ((status == 1)) || fail "the array submitted again ended with $status, not 1" || return 1
  same_as_reference "$dir" || fail "after the kill the outputs differ from one batch's" ||
    return 1
}

# 3. Task 0 cancelled by Slurm while it converts. The shells of the job
# ignore SIGTERM, so that the batch's own status is the task's; the
# script's #SBATCH lines are given on the command line.
case_cancel() {
  local dir=$work/cancel frames job
  stop_inputs "$dir" || return 1
  cat >"$dir/cancelled.sh" <<'EOF'
#!/bin/bash
trap '' TERM
bash ./convert.sh
status=$?
echo "$status" >"status-$SLURM_ARRAY_TASK_ID"
exit "$status"
EOF

  submit_frozen "$dir" --array=0-3 --cpus-per-task="$cpus" --output='cancelled-%a.out' \
    cancelled.sh || return 1
  client scancel "${job}_0" || return 1
  wait_array "$job" || return 1
  local end
  end=$(cat "$dir/status-0" 2>/dev/null)
  [ "$end" = 143 ] || fail "the cancelled task's batch ended with '$end', not 143" || return 1
  end=$(task_end "${job}_0")
  [ "$end" = "CANCELLED 143:0" ] || fail "Slurm tells of the cancelled task: '$end'" || return 1
  only_whole_files "$dir" || return 1
  if same_as_reference "$dir" 2>/dev/null; then
    fail "every output was whole before the cancel" || return 1
  fi

  # As the page says: the task run again goes on where it stopped.
  local status=0
  (cd "$dir" && submit_and_wait --array=0 --cpus-per-task="$cpus" --output='again-%a.out' \
    convert.sh) || status=$?
  same_as_reference "$dir" || fail "task 0 run again did not finish the outputs" || return 1
}

cc -shared -fPIC -O2 -o "$work/freeze_writes.so" "$here/freeze_writes.c" -ldl || exit 1
"$here/cluster.sh" start "$cluster" || exit 1
export SLURM_CONF=$cluster/slurm.conf
export PATH=$build:$PATH
page_script >"$work/convert.sh" || {
  echo "slurm_test.sh: no job script starting with #!/bin/bash in $page" >&2
  exit 1
}
if grep -q '\\[(f*]' "$work/convert.sh"; then
  echo "slurm_test.sh: a roff escape is left in the page's job script:" >&2
  cat "$work/convert.sh" >&2
  exit 1
fi
# Two CPUs a task where the node has them, whatever the page asks: a task
# asking for more than the node has would wait for ever.
cpus=$(node_cpus)
((cpus >= 2)) && cpus=2 || cpus=1

failed=0
for case in case_page case_kill case_cancel; do
  start=$SECONDS
  if "$case"; then
    echo "ok: $case ($((SECONDS - start)) s)"
  else
    echo "FAILED: $case" >&2
    echo "----- the page's job script" >&2
    cat "$work/convert.sh" >&2
    for out in "$work"/*/*.out; do
      [ -f "$out" ] && { echo "----- $out" >&2; cat "$out" >&2; }
    done
    show_logs
    clear_jobs
    failed=1
  fi
done
exit $failed
