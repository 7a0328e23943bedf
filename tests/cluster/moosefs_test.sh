#!/bin/bash
# moosefs_test.sh BUILD_DIR [CASE...]: BUILD_DIR's fitsfloat-batch and
# fitsfloat on a real distributed file system, a MooseFS mounted by two
# nodes, n1 and n2, each through its own client (moosefs.sh starts it, and
# stops it however the test ends). Run as root. Every result is compared
# byte for byte with one batch over the same list on the local disk:
#   lost_node    a node is lost in the middle of a batch, its client and its
#                batch killed: -n on the other node ends with 0 and the
#                outputs of a clean run while the dead node's locks linger,
#                what cannot be removed yet hidden;
#   shares       --share=0/2 on n1 with --share=1/2 on n2 make one batch;
#   kill_resume  the batch on n1 killed with SIGKILL in the middle of its
#                outputs, -n on n2 finishes them and removes every leftover;
#   overlap      two batches over one list into one folder, one held in the
#                middle of its files while the other runs, with and without
#                -n; both started at once; two whose claims on the folder
#                cross, and three: every batch ends with 0, -n converts
#                nothing again that was finished before both started, and
#                nothing else is left in the folder;
#   quota        a quota that fills, of files and of bytes: exit 1 with the
#                system's words, no part of an output under a name, and -n
#                finishes once the quota is lifted;
#   no_locks     flock failing with ENOSYS (no_locks.so): both programs
#                convert as with locks, the batch shared across the nodes and
#                killed and resumed;
#   expired      once the lost node's session is gone at the master, and its
#                locks with it, a batch removes what it left.
# Every case after lost_node runs while the lost node's locks linger, until
# expired. The CASEs named run alone, in this order (expired only after
# lost_node).
# The lost node's session is removed by mfscli, as an administrator does;
# MOOSEFS_SESSION_EXPIRY=wait waits for it to end by itself instead, which
# MooseFS does SESSION_SUSTAIN_TIME (60 s) after the node went, and never in
# the master's first 120 s.
# The middle of an output is found with freeze_writes.c, built here with cc.
set -u

if [ $# -lt 1 ]; then
  echo "usage: moosefs_test.sh BUILD_DIR [CASE...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/cluster/common.sh
. "$here/common.sh"
build=$(built moosefs_test.sh "it makes namespaces and mounts" "$1" fitsfloat-batch fitsfloat \
  fitsgen) || exit 1
shift
cases=(lost_node shares kill_resume overlap quota no_locks expired)
if [ $# -gt 0 ]; then
  chosen=()
  for case in "${cases[@]}"; do
    [[ " $* " == *" $case "* ]] && chosen+=("$case")
  done
  ((${#chosen[@]} == $#)) || { echo "moosefs_test.sh: the cases are ${cases[*]}" >&2 && exit 2; }
  [[ " $* " != *" expired "* || " $* " == *" lost_node "* ]] ||
    { echo "moosefs_test.sh: expired follows lost_node" >&2 && exit 2; }
  cases=("${chosen[@]}")
fi
export PATH=$build:$PATH

work=$(mktemp -d "${TMPDIR:-/tmp}/fitsfloat-moosefs.XXXXXX") || exit 1
# The daemons run as mfs, which must reach their folders in there.
chmod 755 "$work" || exit 1
fs=$work/fs
mfs=$here/moosefs.sh
cleanup() {
  "$mfs" stop "$fs" || echo "moosefs_test.sh: the file system did not stop" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "FAIL: $*" >&2
  return 1
}

on() { "$mfs" on "$fs" "$@"; }

# in_case NODE CASE COMMAND...: runs COMMAND on NODE in the case's folder.
in_case() {
  local node=$1 case_dir=$mnt/$2
  shift 2
  on "$node" bash -c 'cd "$0" && exec "$@"' "$case_dir" "$@"
}

# convert NODE CASE [VAR=VALUE...] OPTION...: the batch over the case's
# list into its out/, its standard error kept in work/CASE.NODE.err; ended
# after 120 s.
convert() {
  local node=$1 case_name=$2
  shift 2
  local vars=()
  while [ $# -gt 0 ] && [[ $1 =~ ^[A-Z_]+= ]]; do
    vars+=("$1")
    shift
  done
  timeout -k 5 120 "$mfs" on "$fs" "$node" bash -c 'cd "$0" && exec "$@"' "$mnt/$case_name" \
    env "${vars[@]}" fitsfloat-batch --files-from=frames.list -0 -o out "$@" \
    2>>"$work/$case_name.$node.err"
}

# A FITS image of W x H 16-bit samples of random values, unsigned by BZERO,
# at FILE.
make_fits() {
  local file=$1 width=$2 height=$3 card
  {
    for card in "SIMPLE  =                    T" "BITPIX  =                   16" \
      "NAXIS   =                    2" "$(printf 'NAXIS1  = %20d' "$width")" \
      "$(printf 'NAXIS2  = %20d' "$height")" "BZERO   =              32768.0" \
      "BSCALE  =                  1.0" "OBJECT  = 'random field'" "END"; do
      printf '%-80s' "$card"
    done
    printf '%*s' $((2880 - 9 * 80)) ''
    head -c $((width * height * 2)) /dev/urandom
    head -c $(((2880 - width * height * 2 % 2880) % 2880)) /dev/zero
  } >"$file"
}

# The inputs, in work/raw and on the file system's raw/, listed in
# work/frames.list; and work/reference/out, one batch over the list on the
# local disk, run in work/reference where raw/ is a link, as in every case.
prepare() {
  local i names=()
  mkdir -p "$work/raw" "$work/reference" "$work/marks" || return 1
  for ((i = 0; i < 24; i++)); do
    make_fits "$work/raw/frame $(printf %02d "$i").fits" $((40 + i * 37 % 190)) \
      $((30 + i * 53 % 170)) || return 1
    names+=("raw/frame $(printf %02d "$i").fits")
  done
  frame_count=${#names[@]}
  printf '%s\0' "${names[@]}" >"$work/frames.list"
  ln -s ../raw "$work/reference/raw" && cp "$work/frames.list" "$work/reference/" || return 1
  (cd "$work/reference" && fitsfloat-batch -q --files-from=frames.list -0 -o out) ||
    fail "the reference batch failed" || return 1
  on hub cp -r "$work/raw" "$mnt/raw"
}

# A case's folder on the file system: raw/, a link to the inputs, and the
# list.
new_case() {
  on hub bash -c 'mkdir "$0" && ln -s ../raw "$0/raw" && cp "$1" "$0/"' "$mnt/$1" \
    "$work/frames.list" && mkdir -p "$work/marks/$1"
}

# check_out CASE [--leftovers] [--failed]: every file in the case's out/ is
# a whole output or log of the reference, byte for byte, and every one of
# them is there. --leftovers allows hidden temporary files beside them
# (hidden, their names holding .fitsfloat-tmp-); --failed allows files missing, and the log of
# a failed file, which holds an ERROR: line, where its output is not.
# Run on the hub, in one process.
check_out() {
  on hub bash -c "$(declare -f check_out_here); check_out_here \"\$@\"" check_out \
    "$work/reference/out" "$mnt/$1/out" "${@:2}"
}

check_out_here() {
  local ref=$1 out=$2 leftovers=0 failed=0 status=0 path name
  shift 2
  for flag in "$@"; do
    case $flag in
      --leftovers) leftovers=1 ;;
      --failed) failed=1 ;;
    esac
  done
  while IFS= read -r -d '' path; do
    name=${path#"$out/"}
    if [[ ${name##*/} == .* ]]; then
      ((leftovers)) && [[ $name == *.fitsfloat-tmp-* ]] && continue
      echo "FAIL: out/$name is left there" >&2
      status=1
    elif [ ! -f "$ref/$name" ]; then
      echo "FAIL: out/$name is no output or log of the batch" >&2
      status=1
    elif cmp -s "$ref/$name" "$path"; then
      if [[ $name == *.log ]] && ! cmp -s "$ref/${name%.log}" "$out/${name%.log}"; then
        echo "FAIL: out/$name is there without its output whole" >&2
        status=1
      fi
    elif ((failed)) && [[ $name == *.log ]] && [ ! -e "$out/${name%.log}" ] &&
      grep -q 'ERROR:' "$path"; then
      :
    else
      echo "FAIL: out/$name differs from a clean run's: $(stat -c %s "$path") bytes," \
        "not $(stat -c %s "$ref/$name")" >&2
      status=1
    fi
  done < <(find "$out" -mindepth 1 -print0)
  if ((!failed)); then
    for path in "$ref"/*; do
      [ -e "$out/${path##*/}" ] || { echo "FAIL: out/${path##*/} is missing" >&2 && status=1; }
    done
  fi
  return $status
}

# Whether the case's out/ is exactly the reference's.
same_as_reference() { on hub diff -r "$work/reference/out" "$mnt/$1/out" >&2; }

# How many processes have come to freeze_writes.so's hold, whose marks
# are in folder $1: held at a write, or with KIND flocked at a lock.
frozen_count() {
  local found=("$1/${2:-frozen}".*)
  [ -e "${found[0]}" ] && echo ${#found[@]} || echo 0
}

# frozen DIR N [KIND]: whether N processes whose marks are in DIR are held.
frozen() { (($(frozen_count "$1" "${3:-}") >= $2)); }

# Whether a process of process group $1 runs.
group_runs() {
  local stat fields
  for stat in /proc/[0-9]*/stat; do
    read -r fields <"$stat" 2>/dev/null || continue
    # pid (comm) state ppid pgrp ...: comm may hold spaces.
    read -r -a fields <<<"${fields##*) }"
    [ "${fields[2]}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}

# held NODE CASE JOBS AFTER [VAR=VALUE...] OPTION...: starts the batch of
# the case on NODE, JOBS workers, in a session of its own, each of them held
# in the middle of the output after its first AFTER; waits until all are
# held (HOLDS of its processes when set, at a lock with KIND=flocked), their
# marks in MARKS (work/marks/CASE unless set). Sets `held_pid`, the batch's,
# which leads its process group.
held() {
  local node=$1 case_name=$2 jobs=$3 after=$4
  shift 4
  local vars=()
  while [ $# -gt 0 ] && [[ $1 =~ ^[A-Z_]+= ]]; do
    vars+=("$1")
    shift
  done
  setsid "$mfs" on "$fs" "$node" bash -c 'cd "$0" && exec "$@"' "$mnt/$case_name" \
    env LD_PRELOAD="$work/freeze_writes.so${preload:+ $preload}" \
    FREEZE_DIR="${MARKS:-$work/marks/$case_name}" \
    FREEZE_AFTER="$after" "${vars[@]}" fitsfloat-batch --files-from=frames.list -0 -o out \
    -j "$jobs" "$@" 2>>"$work/$case_name.$node.err" &
  held_pid=$!
  local marks=${MARKS:-$work/marks/$case_name}
  poll 300 frozen "$marks" "${HOLDS:-$jobs}" "${KIND:-}" ||
    fail "$(frozen_count "$marks" "${KIND:-}") of ${HOLDS:-$jobs} processes came to their hold"
}

# wait_held PID: the exit status of held batch PID, once it has ended; it is
# killed if it has not within 120 s.
wait_held() {
  if ! poll 1200 dead "$1"; then
    kill -KILL -- "-$1" 2>/dev/null
    fail "the batch held before did not end within 120 s once let go"
  fi
  wait "$1"
}

# Kills the held batch's process group, as SIGKILL to a job does, and waits
# until every process of it has ended.
kill_held() {
  kill -KILL -- "-$held_pid" 2>/dev/null
  poll 100 eval "! group_runs $held_pid" || fail "the killed batch's processes did not end" ||
    return 1
  wait "$held_pid" 2>/dev/null
  return 0
}

case_lost_node() {
  local status=0
  lose_node || status=1
  # The node comes back, with a client and a session of its own.
  "$mfs" mount "$fs" n1 || status=1
  return $status
}

lose_node() {
  new_case lost || return 1
  held n1 lost 4 2 || return 1
  "$mfs" lose "$fs" n1 || return 1
  wait "$held_pid" 2>/dev/null
  [ -n "$("$mfs" locks "$fs" n1)" ] || fail "the lost node holds no lock at the master" ||
    return 1
  local status=0
  convert n2 lost -n -j 4 || status=$?
  ((status == 0)) || fail "-n on n2 ended with $status after n1 was lost" || return 1
  check_out lost --leftovers || return 1
  # The outputs the lost node was writing: hidden, not yet removable.
  leftovers=$(on hub find "$mnt/lost/out" -name '.*' | wc -l)
  ((leftovers > 0)) || fail "the lost node left nothing for a later batch to remove" || return 1
  [ -n "$("$mfs" locks "$fs" n1)" ] ||
    fail "the lost node's locks were gone before -n ended: nothing lingered"
}

case_shares() {
  new_case shares || return 1
  local first second status1=0 status2=0
  convert n1 shares --share=0/2 &
  first=$!
  convert n2 shares --share=1/2 &
  second=$!
  wait "$first" || status1=$?
  wait "$second" || status2=$?
  ((status1 == 0 && status2 == 0)) ||
    fail "the shares ended with $status1 and $status2" || return 1
  same_as_reference shares || fail "the two shares differ from one batch" || return 1
}

case_kill_resume() {
  new_case kill || return 1
  held n1 kill 3 1 || return 1
  kill_held || return 1
  if same_as_reference kill 2>/dev/null; then
    fail "every output was whole before the kill" || return 1
  fi
  local status=0
  convert n2 kill -n || status=$?
  ((status == 0)) || fail "-n on n2 ended with $status after the kill" || return 1
  same_as_reference kill || fail "after the kill and -n the outputs differ" || return 1
}

# The inode of every output and log in the case's out/, by name.
inodes() { on hub bash -c 'cd "$0" && stat -c "%i %n" -- *' "$mnt/$1/out"; }

# One batch on n1 held in the middle of its files (options $2...) while one
# on n2 runs over the same list with options $1 to its end; then the first
# goes on. Both must end with 0.
overlap_round() {
  local options=$1 status=0 release=$work/marks/overlap/release
  shift
  rm -f "$release" "$work"/marks/overlap/frozen.*
  # shellcheck disable=SC2086 # one word per option
  held n1 overlap 2 1 FREEZE_RELEASE="$release" "$@" || return 1
  # shellcheck disable=SC2086
  convert n2 overlap $options || status=$?
  touch "$release"
  ((status == 0)) || fail "the batch on n2 ended with $status beside the held one" || return 1
  wait_held "$held_pid" || status=$?
  ((status == 0)) || fail "the held batch on n1 ended with $status" || return 1
}

case_overlap() {
  new_case overlap || return 1
  # 1. Into an empty folder, without -n.
  overlap_round "" || return 1
  same_as_reference overlap || fail "two batches at once differ from one" || return 1
  # 2. With -n, where 14 files of the 24 were finished before both
  # started: those are not converted again.
  local before
  on hub bash -c 'cd "$0" && rm -f -- *[0369].fits *[0369].fits.log' "$mnt/overlap/out" || return 1
  before=$(inodes overlap) || return 1
  overlap_round "-n" -n || return 1
  same_as_reference overlap || fail "two batches with -n at once differ from one" || return 1
  local after
  after=$(inodes overlap) || return 1
  local changed
  changed=$(comm -23 <(sort <<<"$before") <(sort <<<"$after"))
  [ -z "$changed" ] || fail "files finished before both batches were converted again:" \
    "$changed" || return 1
  # 3. Both started at once with -n into an empty folder, as a resubmitted
  # array meets the first.
  on hub rm -rf "$mnt/overlap/out" || return 1
  local first second status1=0 status2=0
  convert n1 overlap -n &
  first=$!
  convert n2 overlap -n &
  second=$!
  wait "$first" || status1=$?
  wait "$second" || status2=$?
  ((status1 == 0 && status2 == 0)) ||
    fail "two batches with -n started at once ended with $status1 and $status2" || return 1
  same_as_reference overlap || fail "two batches with -n started at once differ from one" ||
    return 1
  # 4. Two starting at once: the first has marked its claim on the folder
  # and not yet locked the mark when the second, cleaning the folder, finds
  # the mark unlocked and takes its lock. The first then goes on, and the
  # second after it.
  local holds=$work/marks/overlap
  on hub rm -rf "$mnt/overlap/out" && rm -f "$holds"/* 2>/dev/null
  mkdir -p "$holds/second" || return 1
  KIND=flocked HOLDS=1 held n1 overlap 2 0 FREEZE_WRITES=no FREEZE_FLOCK=before \
    FREEZE_FLOCK_RELEASE="$holds/release" -n || return 1
  first=$held_pid
  KIND=flocked HOLDS=1 MARKS=$holds/second held n2 overlap 2 0 FREEZE_WRITES=no \
    FREEZE_FLOCK=after FREEZE_FLOCK_RELEASE="$holds/release-second" -n || return 1
  second=$held_pid status1=0 status2=0
  touch "$holds/release"
  wait_held "$first" || status1=$?
  touch "$holds/release-second"
  wait_held "$second" || status2=$?
  ((status1 == 0 && status2 == 0)) ||
    fail "two batches that claimed the folder at once ended with $status1 and $status2" ||
    return 1
  same_as_reference overlap || fail "two batches that claimed the folder at once differ from" \
    "one" || return 1
  # 5. Three: the first has marked its claim and not yet locked the mark
  # when the second runs from its start to its end; then the first is held
  # in the middle of an output while the third runs, then let go.
  on hub rm -rf "$mnt/overlap/out" && rm -f "$holds"/* 2>/dev/null
  KIND=flocked HOLDS=1 held n1 overlap 1 0 FREEZE_FLOCK=before \
    FREEZE_FLOCK_RELEASE="$holds/release" FREEZE_RELEASE="$holds/release-writes" || return 1
  first=$held_pid status1=0 status2=0
  convert n2 overlap -n || status2=$?
  touch "$holds/release"
  poll 300 frozen "$holds" 1 || fail "the first batch came to no output" || return 1
  convert n2 overlap -n || status2=$?
  touch "$holds/release-writes"
  wait_held "$first" || status1=$?
  ((status1 == 0 && status2 == 0)) ||
    fail "of three batches at once, the first ended with $status1, the others with $status2" ||
    return 1
  same_as_reference overlap || fail "three batches at once differ from one"
}

# Whether NODE can write and flush 64 KiB into the case's out/, as it cannot
# while the quota is full.
can_write() {
  in_case "$1" "$2" bash -c 'dd if=/dev/zero of=out/.probe bs=64k count=1 conv=fsync \
    status=none 2>/dev/null && rm -f out/.probe'
}

# quota_round CASE OPTION...: the quota given by mfssetquota's OPTIONs on
# the case's out/ fills while the batch on n1 runs; then it is lifted and
# -n on n2 finishes.
quota_round() {
  local case_name=$1 status=0
  shift
  new_case "$case_name" && in_case hub "$case_name" mkdir out &&
    on hub mfssetquota "$@" "$mnt/$case_name/out" >/dev/null || return 1
  convert n1 "$case_name" -j 2 || status=$?
  ((status == 1)) || fail "the batch ended with $status, not 1, as the quota filled" || return 1
  grep -q 'Disk quota exceeded' "$work/$case_name.n1.err" ||
    fail "no file failed with the system's words" || return 1
  check_out "$case_name" --failed || return 1
  on hub mfsdelquota -a -A "$mnt/$case_name/out" >/dev/null &&
    poll 50 can_write n2 "$case_name" || fail "the quota was not lifted" || return 1
  status=0
  convert n2 "$case_name" -n || status=$?
  ((status == 0)) || fail "-n ended with $status once the quota was lifted" || return 1
  same_as_reference "$case_name" || fail "-n after the quota differs from one batch"
}

case_quota() {
  # Inodes: the 25th file made fails at once. Length: the writes go on
  # into the client's cache, and the quota is met when they are flushed.
  local half
  half=$(($(du -s --apparent-size -B1 "$work/reference/out" | cut -f1) / 2))
  quota_round quota-inodes -I "$frame_count" || return 1
  quota_round quota-length -L "$half"
}

case_no_locks() {
  cc -shared -fPIC -O2 -o "$work/no_locks.so" "$here/no_locks.c" -ldl && new_case nolocks ||
    return 1
  local first second status1=0 status2=0
  convert n1 nolocks LD_PRELOAD="$work/no_locks.so" --share=0/2 &
  first=$!
  convert n2 nolocks LD_PRELOAD="$work/no_locks.so" --share=1/2 &
  second=$!
  wait "$first" || status1=$?
  wait "$second" || status2=$?
  ((status1 == 0 && status2 == 0)) ||
    fail "the shares without locks ended with $status1 and $status2" || return 1
  same_as_reference nolocks || fail "the shares without locks differ from one batch" ||
    return 1

  # The program for one file, asked its two names.
  local answers="raw/frame 03.fits"$'\n'"single.fits"$'\n'
  (cd "$work/reference" && fitsfloat <<<"$answers" >/dev/null) || fail "fitsfloat failed locally" ||
    return 1
  status1=0
  in_case n1 nolocks env LD_PRELOAD="$work/no_locks.so" fitsfloat <<<"$answers" >/dev/null \
    2>"$work/nolocks.single.err" || status1=$?
  ((status1 == 0)) || fail "fitsfloat without locks ended with $status1:" \
    "$(cat "$work/nolocks.single.err")" || return 1
  on hub cmp "$work/reference/single.fits" "$mnt/nolocks/single.fits" &&
    on hub cmp "$work/reference/FITS-LOG.txt" "$mnt/nolocks/FITS-LOG.txt" ||
    fail "fitsfloat without locks wrote other files than with them" || return 1

  # Killed and resumed: whatever a writer that cannot be told alive left
  # stays hidden.
  on hub rm -rf "$mnt/nolocks/out" || return 1
  preload=$work/no_locks.so held n1 nolocks 2 1 || return 1
  kill_held || return 1
  status1=0
  convert n2 nolocks LD_PRELOAD="$work/no_locks.so" -n || status1=$?
  ((status1 == 0)) || fail "-n without locks ended with $status1 after a kill" || return 1
  check_out nolocks --leftovers
}

# Whether the lost node's locks are gone.
no_locks_left() { [ -z "$("$mfs" locks "$fs" n1)" ]; }

case_expired() {
  if [ "${MOOSEFS_SESSION_EXPIRY:-}" = wait ]; then
    poll 2000 no_locks_left || fail "the lost node's session did not end within 200 s" || return 1
  else
    "$mfs" forget "$fs" n1 && no_locks_left || fail "the lost node's session is still there" ||
      return 1
  fi
  local status=0
  convert n2 lost -n || status=$?
  ((status == 0)) || fail "-n ended with $status once the lost node's locks were gone" ||
    return 1
  same_as_reference lost || fail "the lost node's leftovers were not removed"
}

cc -shared -fPIC -O2 -o "$work/freeze_writes.so" "$here/freeze_writes.c" -ldl -lpthread || exit 1
start=$SECONDS
"$mfs" start "$fs" >/dev/null || exit 1
echo "ok: the file system started ($((SECONDS - start)) s)"
mnt=$fs/mnt
preload=""
prepare || exit 1

failed=0
for case in "${cases[@]}"; do
  start=$SECONDS
  if "case_$case"; then
    echo "ok: $case ($((SECONDS - start)) s)"
  else
    echo "FAILED: $case" >&2
    for err in "$work"/*.err; do
      [ -s "$err" ] && { echo "----- ${err##*/}" >&2; tail -n 20 "$err" >&2; }
    done
    failed=1
  fi
  rm -f "$work"/*.err
done
start=$SECONDS
"$mfs" stop "$fs" || failed=1
echo "ok: the file system stopped ($((SECONDS - start)) s)"
exit $failed
