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

# shellcheck source=tests/cluster/common.sh
. "$(dirname "$0")/common.sh"

action=${1:?usage: cluster.sh start DIR | stop DIR}
dir=${2:?usage: cluster.sh start DIR | stop DIR}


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


# Two ports in a row from $1 up that no TCP socket of this machine uses, in
# any state (ss tells; else only those that nothing answers at), below the
# range the system hands out for connections: a real cluster here, or
# another test's, keeps its own.
free_ports() {
  local used="" port
  if command -v ss >/dev/null 2>&1; then
    used=$(ss -Htan | awk '{ sub(/.*:/, "", $4); print $4 }' | sort -u)
  fi
  for ((port = $1; port < 32766; port++)); do
    if ! grep -qx -e "$port" -e "$((port + 1))" <<<"$used" &&
      ! (: </dev/tcp/127.0.0.1/$port) 2>/dev/null &&
      ! (: </dev/tcp/127.0.0.1/$((port + 1))) 2>/dev/null; then
      echo "$port $((port + 1))"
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

  # The node as slurmd sees it: a CPU count alone disagrees with the
  # sockets and cores slurmd finds, and the node is then refused.
  local node ports from=$((10000 + $$ % 10000 * 2))
  node=$(slurmd -C | head -n 1) || return 1
  export SLURM_CONF="$dir/slurm.conf"
  # A port taken between the choice and the daemon's bind ends the daemon:
  # then again on others. From a place of this process's own, so that two
  # clusters started at once seldom try the same ones.
  for _ in 1 2 3; do
    ports=$(free_ports "$from") || return 1
    write_conf "${ports% *}" "${ports#* }" "$node"
    start_daemons && return 0
    # Nothing of theirs to keep; slurmd, its controller gone, would take
    # long to end on SIGTERM.
    stop_daemons KILL slurmd slurmctld
    rm -f "$dir"/run/slurm*.pid
    from=$((${ports#* } + 1))
  done
  echo "cluster.sh: slurmctld and slurmd did not start" >&2
  show_logs
  return 1
}

# Writes slurm.conf for the controller's port $1 and the node's $2, the node
# being the line $3 of slurmd -C. slurmctld takes no other name of this
# machine for its own than hostname -s.
write_conf() {
  cat >"$dir/slurm.conf" <<EOF
ClusterName=fitsfloat-test
SlurmctldHost=$(hostname -s)
SlurmctldPort=$1
SlurmdPort=$2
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
$3 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
}

# Starts slurmctld and slurmd and waits until the node is idle; fails as
# soon as either has ended.
start_daemons() {
  # Both fork into the background once ready; their pid files name them.
  slurmctld -f "$SLURM_CONF" && slurmd -f "$SLURM_CONF" || return 1
  local i
  for ((i = 0; i < 100; i++)); do
    daemon_alive slurmctld && daemon_alive slurmd || return 1
    node_idle && return 0
    sleep 0.1
  done
  echo "cluster.sh: the node did not become idle within 10 s" >&2
  client sinfo -N >&2
  return 1
}

daemon_alive() {
  local pid
  pid=$(cat "$dir/run/$1.pid" 2>/dev/null) && alive "$pid"
}

# Asked for at most 2 s, as slurmctld may end on a port taken just after
# it was seen alive.
node_idle() {
  local state
  state=$(timeout 2 sinfo -h -N -o %t 2>/dev/null) && [ "$state" = idle ]
}


# stop_daemons SIGNAL NAME...: ends the daemons named, in turn, by the pids
# in their pid files, and waits until each is gone: SIGNAL, and SIGKILL after
# 10 s. Fails when one stays.
stop_daemons() {
  local signal=$1 name file pid status=0
  shift
  for name in "$@"; do
    file=$dir/run/$name.pid
    [ "$name" = munged ] && file=$dir/munge/munged.pid
    pid=$(cat "$file" 2>/dev/null) || continue
    alive "$pid" || continue
    kill -"$signal" "$pid"
    if ! poll 100 eval "! alive $pid"; then
      echo "cluster.sh: $name ($pid) did not end on SIG$signal; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
      poll 50 eval "! alive $pid"
    fi
    if alive "$pid"; then
      echo "cluster.sh: $name ($pid) is still running" >&2
      status=1
    fi
  done
  return $status
}

stop() {
  export SLURM_CONF="$dir/slurm.conf"
  # Jobs left by a test that failed: their processes are ended by slurmd,
  # as a cancelled job's are, before slurmd itself.
  if daemon_alive slurmctld && daemon_alive slurmd; then
    client scancel --full --signal=KILL --user=root 2>/dev/null
    client scancel --user=root 2>/dev/null
    poll 100 no_jobs || echo "cluster.sh: jobs are left: $(client squeue -h 2>&1)" >&2
  fi
  # slurmd first, so that it does not count its controller's end as a fault;
  # munged last, as both talk to it until they are gone.
  stop_daemons TERM slurmd slurmctld munged && rm -rf "$dir"
}

case $action in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: cluster.sh start DIR | stop DIR" >&2
    exit 2
    ;;
esac
