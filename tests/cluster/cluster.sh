#!/bin/bash
# cluster.sh start DIR | stop DIR: a single-node Slurm cluster of this
# machine, every file of it under DIR: munged with its own key and socket,
# slurmctld and slurmd with their own slurm.conf, state, spool, pid and log
# files. Run as root (slurmd starts jobs as their users). After start,
# SLURM_CONF=DIR/slurm.conf points the client commands at it; the node is
# idle when start returns. stop ends the daemons that start began, by the pids
# in their pid files, waits until they are gone, and removes DIR; it is safe
# to call after a start that failed half way, and more than once.
set -u

action=${1:?usage: cluster.sh start DIR | stop DIR}
dir=${2:?usage: cluster.sh start DIR | stop DIR}

# Waits on a daemon's event by polling, at most about `limit` tenths of a
# second.
poll() {
  local limit=$1
  shift
  local i
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

show_logs() {
  local log
  for log in "$dir"/log/*; do
    [ -f "$log" ] || continue
    echo "----- $log" >&2
    tail -n 40 "$log" >&2
  done
}

# A daemon that has ended may stay a zombie here, where no init reaps it.
alive() {
  local stat
  [ -n "$1" ] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The first port from $1 up that nothing on this machine listens at: a real
# cluster here, or another test's, keeps its own.
free_port() {
  local port
  for ((port = $1; port < $1 + 200; port++)); do
    if ! (: </dev/tcp/127.0.0.1/$port) 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

start() {
  if [ -e "$dir/slurm.conf" ]; then
    echo "cluster.sh: $dir holds a cluster already" >&2
    return 1
  fi
  mkdir -p "$dir"/{state,spool,run,log,munge} || return 1
  # munged refuses a key or log that other users could reach, and a socket
  # in a directory they cannot enter.
  chown munge:munge "$dir/munge" && chmod 755 "$dir/munge" || return 1
  runuser -u munge -- dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 \
    status=none && chmod 400 "$dir/munge/munge.key" || return 1
  runuser -u munge -- munged --socket="$dir/munge/munge.socket" \
    --key-file="$dir/munge/munge.key" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" || {
    echo "cluster.sh: munged did not start" >&2
    cat "$dir/munge/munged.log" >&2 2>/dev/null
    return 1
  }

  local host node ctld_port node_port
  host=$(hostname -s)
  # The node as slurmd sees it: a CPU count alone disagrees with the
  # sockets and cores slurmd finds, and the node is then refused.
  node=$(slurmd -C | head -n 1)
  ctld_port=$(free_port 26817) && node_port=$(free_port $((ctld_port + 1))) || return 1
  cat >"$dir/slurm.conf" <<EOF
ClusterName=fitsfloat-test
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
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
MpiDefault=none
# No gap between waves of an array's tasks.
SchedulerParameters=batch_sched_delay=0
# sbatch --wait then asks every 2 s rather than after 2, 10 and 42 s, and
# scontrol still shows an ended job's state for these seconds.
MinJobAge=5
# A stopped job's processes get SIGKILL this long after its SIGTERM.
KillWait=5
$node State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$dir/slurm.conf"
  # Both fork into the background once ready; their pid files name them.
  slurmctld -f "$SLURM_CONF" || { show_logs; return 1; }
  slurmd -f "$SLURM_CONF" || { show_logs; return 1; }
  if ! poll 100 node_idle; then
    echo "cluster.sh: the node did not become idle within 10 s" >&2
    sinfo -N >&2
    show_logs
    return 1
  fi
}

node_idle() {
  local state
  state=$(sinfo -h -N -o %t 2>/dev/null) && [ "$state" = idle ]
}

no_jobs() {
  local jobs
  jobs=$(squeue -h -o %i 2>/dev/null) && [ -z "$jobs" ]
}

stop() {
  local name file pid pids=()
  # Jobs left by a test that failed: their processes are ended by slurmd,
  # as a cancelled job's are, before slurmd itself.
  if [ -e "$dir/run/slurmctld.pid" ]; then
    export SLURM_CONF="$dir/slurm.conf"
    scancel --full --signal=KILL --user=root 2>/dev/null
    scancel --user=root 2>/dev/null
    poll 100 no_jobs || echo "cluster.sh: jobs are left: $(squeue -h 2>&1)" >&2
  fi
  # slurmd first, so that it does not count its controller's end as a fault;
  # munged last, as both talk to it until they are gone.
  for name in slurmd slurmctld munged; do
    file=$dir/run/$name.pid
    [ "$name" = munged ] && file=$dir/munge/munged.pid
    pid=$(cat "$file" 2>/dev/null) || continue
    alive "$pid" || continue
    kill -TERM "$pid"
    if ! poll 100 eval "! alive $pid"; then
      echo "cluster.sh: $name ($pid) did not end on SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
      poll 50 eval "! alive $pid"
    fi
    pids+=("$pid")
  done
  for pid in "${pids[@]}"; do
    if alive "$pid"; then
      echo "cluster.sh: process $pid is still running" >&2
      return 1
    fi
  done
  rm -rf "$dir"
}

case $action in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: cluster.sh start DIR | stop DIR" >&2
    exit 2
    ;;
esac
