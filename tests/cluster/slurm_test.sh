#!/bin/bash
# slurm_test.sh BUILD_DIR: fitsfloat-batch as job arrays of a real Slurm
# cluster of two nodes on a shared MooseFS (moosefs.sh and cluster.sh start
# them, and stop them however the test ends), run as root. The job script
# is the one the manual page shows, read from the page itself, with
# BUILD_DIR's fitsfloat-batch first in PATH; each case runs it in a folder
# of its own on the shared file system:
#   1. the array, spread over both nodes, converts a list of names with
#      spaces in them exactly as one batch over the whole list does: the
#      same outputs, the same logs;
#   2. every process of the array killed with SIGKILL in the middle of
#      writing an output, the same script submitted again finishes the
#      outputs, again as one batch would;
#   3. a task cancelled by Slurm there ends with the batch's SIGTERM status,
#      143, and leaves no output half written;
#   4. a node lost in the middle of the array, its slurmd, its jobs and its
#      file system client killed: Slurm requeues its tasks onto the other
#      node, where -n ends with 0 while the lost node's locks linger, and
#      the outputs are one batch's, what cannot be removed yet hidden; once
#      the lost node's session is removed at the master, the script
#      submitted again removes that too.
# The reference batch runs on the local disk, given the names on its
# command line. The middle of an output is found with freeze_writes.c,
# built here with cc and loaded into the jobs that are to be stopped.
set -u

if [ $# -ne 1 ]; then
  echo "usage: slurm_test.sh BUILD_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/cluster/common.sh
. "$here/common.sh"
build=$(built slurm_test.sh "slurmd starts the jobs as their users" "$1" fitsfloat-batch \
  fitsgen) || exit 1
page=$here/../../doc/fitsfloat-batch.1

# Not in the build folder: munged refuses a directory any of whose parents
# others may write to without the sticky bit (a package build's tree is
# group-writable), and /tmp has it.
work=$(mktemp -d "${TMPDIR:-/tmp}/fitsfloat-cluster.XXXXXX") || exit 1
# munged and MooseFS's daemons, run as users of their own, must reach their
# files in there.
chmod 755 "$work" || exit 1
fs=$work/fs
cluster=$work/cluster
cleanup() {
  "$here/cluster.sh" stop "$cluster" || echo "slurm_test.sh: the cluster did not stop" >&2
  "$here/moosefs.sh" stop "$fs" || echo "slurm_test.sh: the file system did not stop" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "FAIL: $*" >&2
  return 1
}

on() { "$here/moosefs.sh" on "$fs" "$@"; }

# A client command in the hub, given at most 10 s: one waits much longer
# for a controller that has gone.
client() { timeout 10 "$here/cluster.sh" client "$cluster" "$@"; }

no_jobs() {
  local left
  left=$(client squeue -h -o %i 2>/dev/null) && [ -z "$left" ]
}

# in_case CASE COMMAND...: a client command in the hub, in the case's folder
# on the shared file system, given at most TIMEOUT seconds (10 unless set).
in_case() {
  local case_dir=$mnt/$1
  shift
  timeout "${TIMEOUT:-10}" "$here/moosefs.sh" on "$fs" hub env SLURM_CONF="$cluster/slurm.conf" \
    bash -c 'cd "$0" && exec "$@"' "$case_dir" "$@"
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
submit_and_wait() { TIMEOUT=120 in_case "$1" sbatch --wait --quiet "${@:2}"; }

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

# The processors of each node, as slurmd found them.
node_cpus() {
  client scontrol show node n1 -o | sed -n 's/.*CPUTot=\([0-9]*\).*/\1/p'
}

# A case: its inputs in work/CASE/TOP, copied to the shared file system's
# CASE/TOP with the job script as convert.sh and the inputs listed, NUL
# after each name, in frames.list; and work/CASE/reference/out, the outputs
# and logs of one batch over the list on the local disk, run in
# work/CASE/reference where TOP is a link, so that its logs name the same
# files; its exit status in work/CASE/reference/status.
prepare_case() {
  local case_name=$1 top=$2
  shift 2
  local dir=$work/$case_name
  mkdir -p "$dir/reference" "$work/marks/$case_name" && cp "$work/convert.sh" "$dir/" &&
    ln -s "../$top" "$dir/reference/$top" || return 1
  printf '%s\0' "$@" >"$dir/frames.list"
  local status=0
  (cd "$dir/reference" && fitsfloat-batch -q -o out -- "$@") || status=$?
  echo "$status" >"$dir/reference/status"
  on hub bash -c 'mkdir "$1" && cp -r "$0/$2" "$0/convert.sh" "$0/frames.list" "$1/"' \
    "$dir" "$mnt/$case_name" "$top"
}

# Every output and log of the reference is in the case's out/, byte for
# byte, and nothing else is.
same_as_reference() {
  on hub diff -r "$work/$1/reference/out" "$mnt/$1/out" >&2
}

# only_whole_files CASE [--leftovers]: every file in the case's out/ is a
# whole output or log of the reference: nothing is there half written, nor
# under a name of its own; with --leftovers, hidden temporary files
# (hidden, their names holding .fitsfloat-tmp-) may be there too. Run on the hub, in one process.
only_whole_files() {
  on hub bash -c "$(declare -f only_whole_here); only_whole_here \"\$@\"" only_whole_files \
    "$work/$1/reference/out" "$mnt/$1/out" "${2:-}"
}

only_whole_here() {
  local ref=$1 out=$2 leftovers=$3 file status=0
  while IFS= read -r -d '' file; do
    file=${file#"$out/"}
    if [ "$leftovers" = --leftovers ] && [[ ${file##*/} == .* && $file == *.fitsfloat-tmp-* ]]; then
      continue
    elif [ ! -f "$ref/$file" ]; then
      echo "FAIL: out/$file is no output or log of the batch" >&2
      status=1
    elif ! cmp -s "$ref/$file" "$out/$file"; then
      echo "FAIL: out/$file differs from the whole batch's (half written?)" >&2
      status=1
    fi
  done < <(find "$out" -mindepth 1 -print0)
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

# Waits until every task of array JOB has ended (at most $2 s, 60 unless
# given).
wait_array() {
  poll $((${2:-60} * 10)) array_ended "$1" ||
    fail "array $1 did not end: $(client squeue -h -j "$1" 2>&1)"
}

# Ends every job a failed case left, held or not, so that the next case
# starts on idle nodes.
clear_jobs() {
  client scancel --full --signal=KILL --user=root 2>/dev/null
  client scancel --user=root 2>/dev/null
  poll 300 no_jobs || fail "jobs are left: $(client squeue -h 2>&1)"
}

# The pids of every process of the cluster's jobs, on both nodes: those in
# the nodes' namespaces but their slurmd, slurmstepd and file system
# client.
job_pids() {
  local node pid
  for node in n1 n2; do
    for pid in $(ip netns pids "$MFS_NETNS-$node" 2>/dev/null); do
      case $(cat "/proc/$pid/comm" 2>/dev/null) in
        slurmd | slurmstepd | mfsmount | "") ;;
        *) echo "$pid" ;;
      esac
    done
  done
}

# The node of process PID.
node_of() {
  local name
  name=$(ip netns identify "$1" 2>/dev/null) && echo "${name##*-}"
}

# How many processes of the case have come to freeze_writes.so's hold
# (on NODE alone when given).
frozen_count() {
  local mark count=0
  for mark in "$work/marks/$1"/frozen.*; do
    [ -e "$mark" ] || continue
    [ -z "${2:-}" ] || [ "$(node_of "${mark##*.}")" = "$2" ] || continue
    count=$((count + 1))
  done
  echo "$count"
}

frozen() { (($(frozen_count "$1") > 0)); }

# Whether a process of the case on each node is held.
frozen_on_both() { (($(frozen_count "$1" n1) > 0 && $(frozen_count "$1" n2) > 0)); }

# Submits the array of case CASE's script (sbatch options after CASE)
# without waiting for it, with freeze_writes.so holding the processes of
# FREEZE_TASK's task (every task when empty) in the middle of writing an
# output, and waits until one is held there (until COND CASE holds when
# given). Sets `job`.
submit_frozen() {
  local case_name=$1
  shift
  job=$(LD_PRELOAD=$work/freeze_writes.so FREEZE_DIR=$work/marks/$case_name \
    in_case "$case_name" sbatch --parsable "$@") || return 1
  job=${job%%;*}
  poll 300 "${COND:-frozen}" "$case_name" ||
    fail "the tasks did not come to the middle of an output" || return 1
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
  prepare_case page "raw frames" "${names[@]}" || return 1
  [ "$(cat "$dir/reference/status")" = 0 ] || fail "the reference batch failed" || return 1

  local status=0
  submit_and_wait page --array=0-3 --cpus-per-task="$cpus" --output='task-%a-%N.out' \
    convert.sh || status=$?
  ((status == 0)) || fail "the array ended with $status" || return 1
  same_as_reference page || fail "the array's outputs differ from one batch's" || return 1
  local outputs
  outputs=$(on hub bash -c 'cd "$0" && cat task-*.out' "$mnt/page") || return 1
  # Each name converted by one task alone, none skipped: shares that
  # overlapped would leave the same outputs.
  ! grep -q skipped <<<"$outputs" || fail "a task skipped files" || return 1
  local converted
  converted=$(sed -n 's/^\([0-9]*\) converted, .*/\1/p' <<<"$outputs" |
    awk '{ n += $1 } END { print n + 0 }')
  ((converted == ${#names[@]})) ||
    fail "the tasks converted $converted files in all, not ${#names[@]}" || return 1
  local nodes
  nodes=$(on hub bash -c 'cd "$0" && ls task-*.out' "$mnt/page" | sed 's/.*-\(n[12]\)\.out$/\1/' |
    sort -u | tr '\n' ' ')
  [ "$nodes" = "n1 n2 " ] || fail "the tasks ran on ${nodes:-no node}, not on n1 and n2"
}

# The list of cases 2, 3 and 4 in work/CASE/raw: images under names with
# spaces, and with BROKEN a broken one, which fails, and fails again when
# retried. Sets `frames`.
stop_inputs() {
  local case_name=$1 broken=${2:-} dir=$work/$1 i
  mkdir -p "$dir/raw" || return 1
  frames=()
  for i in 00 01 02 03 04 05 06 07 08 09 10 11; do
    "$build/fitsgen" "$dir/raw/frame $i.fits" || return 1
    frames+=("raw/frame $i.fits")
  done
  if [ -n "$broken" ]; then
    head -c 5000 "$dir/raw/frame 00.fits" >"$dir/raw/broken frame.fits"
    frames=("${frames[@]:0:5}" "raw/broken frame.fits" "${frames[@]:5}")
  fi
  prepare_case "$case_name" raw "${frames[@]}" || return 1
  [ "$(cat "$dir/reference/status")" = "${broken:-0}" ] ||
    fail "the reference batch did not end with ${broken:-0}" || return 1
}

# 2. SIGKILL to every process of the array while it converts, then the
# same script again.
case_kill() {
  local frames job
  stop_inputs kill 1 || return 1
  FREEZE_TASK=0 submit_frozen kill --array=0-3 --cpus-per-task="$cpus" \
    --output='killed-%a.out' convert.sh || return 1
  # shellcheck disable=SC2046 # one word per pid
  kill -KILL $(job_pids) 2>/dev/null
  wait_array "$job" || return 1
  if same_as_reference kill 2>/dev/null; then
    fail "every output was whole before the kill" || return 1
  fi

  local status=0
  submit_and_wait kill --array=0-3 --cpus-per-task="$cpus" --output='again-%a.out' \
    convert.sh || status=$?
  ((status == 1)) || fail "the array submitted again ended with $status, not 1" || return 1
  same_as_reference kill || fail "after the kill the outputs differ from one batch's"
}

# 3. Task 0 cancelled by Slurm while it converts. The shells of the job
# ignore SIGTERM, so that the batch's own status is the task's; the
# script's #SBATCH lines are given on the command line.
case_cancel() {
  local frames job
  stop_inputs cancel 1 || return 1
  on hub tee "$mnt/cancel/cancelled.sh" >/dev/null <<'EOF' || return 1
#!/bin/bash
trap '' TERM
bash ./convert.sh
status=$?
echo "$status" >"status-$SLURM_ARRAY_TASK_ID"
exit "$status"
EOF
  FREEZE_TASK=0 submit_frozen cancel --array=0-3 --cpus-per-task="$cpus" \
    --output='cancelled-%a.out' cancelled.sh || return 1
  client scancel "${job}_0" || return 1
  wait_array "$job" || return 1
  local end
  end=$(on hub cat "$mnt/cancel/status-0" 2>/dev/null)
  [ "$end" = 143 ] || fail "the cancelled task's batch ended with '$end', not 143" || return 1
  end=$(task_end "${job}_0")
  [ "$end" = "CANCELLED 143:0" ] || fail "Slurm tells of the cancelled task: '$end'" || return 1
  only_whole_files cancel || return 1
  if same_as_reference cancel 2>/dev/null; then
    fail "every output was whole before the cancel" || return 1
  fi

  # As the page says: the task run again goes on where it stopped.
  local status=0
  submit_and_wait cancel --array=0 --cpus-per-task="$cpus" --output='again-%a.out' \
    convert.sh || status=$?
  same_as_reference cancel || fail "task 0 run again did not finish the outputs"
}

# 4. Node n1 lost while every task is held in the middle of an output, the
# tasks on n2 let go once it is. The tasks may be requeued: each run of a
# task tells its node, its restart count and the batch's exit status.
case_lost_node() {
  local frames job
  stop_inputs lost || return 1
  on hub tee "$mnt/lost/requeued.sh" >/dev/null <<'EOF' || return 1
#!/bin/bash
bash ./convert.sh
status=$?
echo "$(hostname) ${SLURM_RESTART_COUNT:-0} $status" >>"runs-$SLURM_ARRAY_TASK_ID"
exit "$status"
EOF
  local release=$work/marks/lost/release
  FREEZE_RELEASE=$release COND=frozen_on_both submit_frozen lost --array=0-3 --requeue \
    --cpus-per-task="$cpus" --output='lost-%a.out' requeued.sh || return 1
  "$here/moosefs.sh" lose "$fs" n1 || return 1
  touch "$release"
  [ -n "$("$here/moosefs.sh" locks "$fs" n1)" ] ||
    fail "the lost node holds no lock at the master" || return 1
  # Down some 10 s after, then requeued, its tasks run on n2.
  wait_array "$job" 90 || return 1
  local runs
  runs=$(on hub bash -c 'cd "$0" && for f in runs-*; do sed "s/^/${f#runs-} /" "$f"; done' \
    "$mnt/lost") || return 1
  echo "$runs" | grep -q '^[0-3] n2 1 ' || fail "no task was requeued onto n2: $runs" ||
    return 1
  ! echo "$runs" | grep -v ' 0$' >/dev/null || fail "a task's batch failed: $runs" || return 1
  only_whole_files lost --leftovers || return 1
  on hub bash -c 'cd "$0/out" && ls' "$mnt/lost" | diff <(cd "$work/lost/reference/out" && ls) - ||
    fail "the outputs after the lost node are not one batch's" || return 1
  [ -n "$("$here/moosefs.sh" locks "$fs" n1)" ] ||
    fail "the lost node's locks were gone before the array ended: nothing lingered" ||
    return 1
  # Once the lost node's session is gone at the master, the script again
  # removes what it left.
  "$here/moosefs.sh" forget "$fs" n1 || return 1
  local status=0
  submit_and_wait lost --array=0-3 --cpus-per-task="$cpus" --output='again-%a.out' \
    convert.sh || status=$?
  ((status == 0)) || fail "the array submitted again ended with $status" || return 1
  same_as_reference lost || fail "the lost node's leftovers were not removed"
}

cc -shared -fPIC -O2 -o "$work/freeze_writes.so" "$here/freeze_writes.c" -ldl -lpthread || exit 1
"$here/moosefs.sh" start "$fs" >/dev/null || exit 1
# shellcheck source=/dev/null
. "$fs/moosefs.env"
mnt=$MFS_MOUNT
"$here/cluster.sh" start "$cluster" "$fs" || exit 1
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
# Two CPUs a task where the nodes have them, whatever the page asks: a task
# asking for more than a node has would wait for ever.
cpus=$(node_cpus)
((cpus >= 2)) && cpus=2 || cpus=1

failed=0
for case in case_page case_kill case_cancel case_lost_node; do
  start=$SECONDS
  if "$case"; then
    echo "ok: $case ($((SECONDS - start)) s)"
  else
    echo "FAILED: $case" >&2
    echo "----- the page's job script" >&2
    cat "$work/convert.sh" >&2
    on hub bash -c 'for out in "$0"/*/*.out; do
      [ -f "$out" ] && { echo "----- $out"; cat "$out"; }; done' "$mnt" >&2
    show_logs
    clear_jobs
    failed=1
  fi
done
exit $failed
