#!/bin/bash
# usage: cluster.sh start DIR FS | stop DIR | client DIR COMMAND...
#
# A Slurm cluster of two nodes, the nodes n1 and n2 of the MooseFS that
# moosefs.sh started in FS, every file of it under DIR: slurmctld in FS's
# hub, a slurmd on each node in the node's namespaces, where the shared file
# system is mounted for its jobs, and one munged in this machine's
# namespaces that serves them all through its socket file. Run as root
# (slurmd starts jobs as their users).
#   start DIR FS  starts the daemons; the nodes are idle when it returns.
#   stop DIR      ends the jobs left and every daemon that start began, by
#                 their pids, waits until they are gone, and removes DIR;
#                 safe after a start that failed half way, and more than once.
#                 Before FS is stopped: a node lost since (moosefs.sh lose)
#                 has no slurmd left to stop.
#   client DIR COMMAND...  runs a client command (sbatch, squeue, ...) in
#                 the hub, with SLURM_CONF set, in the current folder as the
#                 hub sees it. SLURM_CONF is never set in this machine's own
#                 namespace, whose routes know nothing of the cluster's
#                 addresses.
# A node is lost as moosefs.sh loses it: its slurmd, its jobs and its client
# killed. slurmctld marks it DOWN some 10 s later, and requeues its jobs
# that allow it (sbatch --requeue) onto the other node.
set -u

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/cluster/common.sh
. "$here/common.sh"

usage() {
  sed -n '2s/^# //p' "$0" >&2
  exit 2
}

action=${1:-}
dir=${2:-}
[ -n "$action" ] && [ -n "$dir" ] || usage
# Its files are named in configuration files, read from other folders.
[[ $dir == /* ]] || dir=$PWD/$dir

say() { echo "cluster.sh: $*" >&2; }

# The MooseFS the cluster runs on, and its names.
load_fs() {
  fs=$(cat "$dir/fs" 2>/dev/null) && [ -f "$fs/moosefs.env" ] || return 1
  # shellcheck source=/dev/null
  . "$fs/moosefs.env"
}

# on NODE COMMAND...: COMMAND on a node of the file system, or its hub.
on() { "$here/moosefs.sh" on "$fs" "$@"; }

# A client command in the hub, given at most 10 s: one waits much longer
# for a controller that has gone.
hub_client() { timeout 10 "$here/moosefs.sh" on "$fs" hub env SLURM_CONF="$dir/slurm.conf" "$@"; }

show_logs() {
  local log
  for log in "$dir"/log/*; do
    [ -f "$log" ] || continue
    echo "----- $log" >&2
    tail -n 40 "$log" >&2
  done
}

start() {
  local fs_dir=$1
  if [ -e "$dir/slurm.conf" ]; then
    say "$dir holds a cluster already"
    return 1
  fi
  mkdir -p "$dir"/{state,spool/n1,spool/n2,run,log,munge} || return 1
  # What stop may remove.
  : >"$dir/made-by-cluster.sh" || return 1
  (cd "$fs_dir" && pwd) >"$dir/fs" && load_fs ||
    { say "no file system of moosefs.sh in $fs_dir" && return 1; }
  # munged refuses a key or log that other users could reach, and a socket
  # in a directory they cannot enter.
  chown munge:munge "$dir/munge" && chmod 755 "$dir/munge" || return 1
  runuser -u munge -- dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 \
    status=none && chmod 400 "$dir/munge/munge.key" || return 1
  runuser -u munge -- munged --socket="$dir/munge/munge.socket" \
    --key-file="$dir/munge/munge.key" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" || {
    say "munged did not start"
    cat "$dir/munge/munged.log" >&2 2>/dev/null
    return 1
  }
  # Each node as slurmd sees this machine: a CPU count alone disagrees with
  # the sockets and cores slurmd finds, and the node is then refused.
  local resources
  resources=$(slurmd -C | sed -n '1s/^NodeName=[^ ]* //p') || return 1
  write_conf "$resources"
  start_daemons && return 0
  show_logs
  return 1
}

# Writes slurm.conf for nodes of resources $1, as slurmd -C tells them.
# slurmctld takes no other name of this machine for its own than
# hostname -s; the hub shares this machine's.
write_conf() {
  cat >"$dir/slurm.conf" <<EOF
ClusterName=fitsfloat-test
SlurmctldHost=$(hostname -s)($MFS_NET.254)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
# A requeued job waits for its credential's end, 120 s unless told.
AuthInfo=socket=$dir/munge/munge.socket,cred_expire=5
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobRequeue=1
MpiDefault=none
# No gap between waves of an array's tasks, and a requeued task started
# within a second.
SchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1
# A node that no longer answers is DOWN some 10 s later.
SlurmdTimeout=5
MessageTimeout=2
# sbatch --wait then asks every 2 s rather than after 2, 10 and 42 s, and
# scontrol still shows an ended job's state for these seconds.
MinJobAge=5
# A stopped job's processes get SIGKILL this long after its SIGTERM.
KillWait=5
NodeName=n1 NodeAddr=$MFS_NET.1 NodeHostname=n1 $1 State=UNKNOWN
NodeName=n2 NodeAddr=$MFS_NET.2 NodeHostname=n2 $1 State=UNKNOWN
# Each task on the node least loaded, so that an array spreads over both.
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP LLN=YES
EOF
}

# Whether both nodes are idle, asked for at most 2 s, as slurmctld may
# end on a port taken just after it was seen alive.
nodes_idle() {
  local states
  states=$(timeout 2 "$here/moosefs.sh" on "$fs" hub env SLURM_CONF="$dir/slurm.conf" \
    sinfo -h -N -o %t 2>/dev/null) && [ "$(echo $states)" = "idle idle" ]
}

# Starts daemon NAME on NODE in the foreground of a session of its own
# (options after NODE); its pid goes to DIR/run/NAME.pid.
start_daemon() {
  local name=$1 node=$2
  shift 2
  setsid "$here/moosefs.sh" on "$fs" "$node" "$@" -D -f "$dir/slurm.conf" </dev/null \
    >>"$dir/log/$name.out" 2>&1 &
  echo $! >"$dir/run/$name.pid"
}

# Starts slurmctld and the slurmds and waits until both nodes are idle;
# fails as soon as one has ended.
start_daemons() {
  start_daemon slurmctld hub slurmctld &&
    start_daemon slurmd-n1 n1 slurmd -N n1 &&
    start_daemon slurmd-n2 n2 slurmd -N n2 || return 1
  local i name
  for ((i = 0; i < 150; i++)); do
    for name in slurmctld slurmd-n1 slurmd-n2; do
      alive "$(cat "$dir/run/$name.pid")" || { say "$name has ended" && return 1; }
    done
    nodes_idle && return 0
    sleep 0.1
  done
  say "the nodes did not become idle within 15 s"
  hub_client sinfo -N >&2
  return 1
}

no_jobs_left() {
  local left
  left=$(hub_client squeue -h -o %i 2>/dev/null) && [ -z "$left" ]
}

stop() {
  [ -e "$dir/made-by-cluster.sh" ] || return 0
  local status=0 pids=() name pid
  if load_fs; then
    # Jobs left by a test that failed: their processes are ended by their
    # slurmd, as a cancelled job's are, before slurmd itself.
    if alive "$(cat "$dir/run/slurmctld.pid" 2>/dev/null)"; then
      hub_client scancel --full --signal=KILL --user=root 2>/dev/null
      hub_client scancel --user=root 2>/dev/null
      poll 100 no_jobs_left || say "jobs are left: $(hub_client squeue -h 2>&1)"
    fi
  fi
  # The slurmds first, so that they do not count their controller's end as
  # a fault; munged last, as they all talk to it until they are gone.
  for name in slurmd-n1 slurmd-n2; do
    pid=$(cat "$dir/run/$name.pid" 2>/dev/null) && pids+=("$pid")
  done
  end_processes TERM "${pids[@]}" || status=1
  pid=$(cat "$dir/run/slurmctld.pid" 2>/dev/null) && { end_processes TERM "$pid" || status=1; }
  pid=$(cat "$dir/munge/munged.pid" 2>/dev/null) && { end_processes TERM "$pid" || status=1; }
  ((status == 0)) && rm -rf "$dir"
  return $status
}

case $action in
  start)
    [ $# -eq 3 ] || usage
    start "$3"
    ;;
  stop)
    [ $# -eq 2 ] || usage
    stop
    ;;
  client)
    [ $# -ge 3 ] || usage
    load_fs || { say "no cluster in $dir" && exit 1; }
    shift 2
    "$here/moosefs.sh" on "$fs" hub env SLURM_CONF="$dir/slurm.conf" "$@"
    ;;
  *) usage ;;
esac
