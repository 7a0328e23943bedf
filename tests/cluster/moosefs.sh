#!/bin/bash
# usage: moosefs.sh start DIR | stop DIR | on DIR NODE COMMAND... | lose DIR NODE | mount DIR NODE
#        | locks DIR NODE | forget DIR NODE
#
# A MooseFS of one master and one chunkserver, from Debian's packages,
# mounted by two nodes, n1 and n2, each through a client of its own, as
# the nodes of a cluster mount it. Run as root. Every file of it is under
# DIR, and every packet stays in network namespaces of its own:
#   hub  a network namespace with a bridge at NET.254, holding the master
#        and the chunkserver, and an admin client (quotas need one);
#   n1, n2  a network, mount and UTS namespace each, host names n1 and n2,
#        joined to the bridge by a veth at NET.1 and NET.2.
# NET is 10.79.X for an X that no route of this machine's own namespace
# covers: start claims it with an unreachable route there, so that two runs
# side by side take two, and nothing sent to it from outside the namespaces
# leaves the machine. MooseFS refuses a master in 127.0.0.0/8.
#
#   start DIR  makes DIR and starts the lot; prints where the file system
#              is mounted (DIR/mnt, the same path on every node, each in its
#              own mount namespace) and how to run a command on a node.
#              DIR/moosefs.env then holds its names as shell variables.
#   stop DIR   ends every process in the namespaces, unmounts and removes
#              every mount, namespace, veth, route and file that start made;
#              safe after a start that failed half way, and more than once.
#   on DIR NODE COMMAND...  runs COMMAND on NODE (n1, n2 or hub) in the
#              current directory (this machine's namespace has nothing
#              mounted on DIR/mnt: bash -c 'cd ...' reaches a folder there).
#   lose DIR NODE   the node goes down: every process in its network
#              namespace, its client among them, is killed with SIGKILL, and
#              its dead mount is detached. The master keeps its session, and
#              the locks its processes held, for SESSION_SUSTAIN_TIME:
#              MOOSEFS_SESSION_TIME seconds, 60 unless given, the least
#              MooseFS takes.
#   mount DIR NODE  mounts the node's client again after lose.
#   locks DIR NODE  prints the locks that the master holds for NODE's
#              sessions, one a line, as mfscli shows them.
#   forget DIR NODE  removes NODE's sessions that have lost their client,
#              and so their locks, at the master, as an administrator does
#              for a node known to be down, rather than waiting for them to
#              end. They end by themselves SESSION_SUSTAIN_TIME after the
#              client went, but never in the master's first 120 s.
#
# Trash time is 0 and the goal 1 copy, set on the root before anything is
# written: deleted files free their chunks at once.
set -u

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/cluster/common.sh
. "$here/common.sh"

usage() {
  sed -n '2,3s/^# //p' "$0" >&2
  exit 2
}

action=${1:-}
dir=${2:-}
[ -n "$action" ] && [ -n "$dir" ] || usage
# Its files are named in configuration files, read from other folders.
[[ $dir == /* ]] || dir=$PWD/$dir

say() { echo "moosefs.sh: $*" >&2; }

# The names start gave, from DIR/moosefs.env.
load() {
  [ -f "$dir/moosefs.env" ] || return 1
  # shellcheck source=/dev/null
  . "$dir/moosefs.env"
}

# The namespaces' files of NODE as nsenter's options.
ns_options() {
  local node=$1
  echo "--net=/run/netns/$MFS_NETNS-$node --mount=$dir/ns/$node.mnt"
  [ "$node" = hub ] || echo "--uts=$dir/ns/$node.uts"
}

on() {
  local node=$1
  shift
  case $node in
    hub | n1 | n2) ;;
    *) say "no node '$node': hub, n1 or n2" && return 2 ;;
  esac
  # shellcheck disable=SC2046 # one word per option, none with a space
  exec nsenter $(ns_options "$node") --wd="$PWD" -- "$@"
}

# on_node NODE COMMAND...: as `on`, in a process of its own.
on_node() { (on "$@"); }

# Whether mountinfo file $1 has the file system mounted (its type
# follows the field "-").
has_mount() {
  awk -v mnt="$MFS_MOUNT" '$5 == mnt { for (i = 7; i < NF; i++) if ($i == "-") break
                                        if ($(i + 1) ~ /^fuse/) found = 1 }
                           END { exit !found }' "$1" 2>/dev/null
}

# Whether the client of NODE, pid $2, has its file system mounted.
mounted() { alive "$2" && has_mount "/proc/$2/mountinfo"; }

# Whether the file system tells free space, through the hub's client.
has_space() {
  local free
  free=$(on_node hub df --output=avail "$MFS_MOUNT" | tail -n 1) && ((free > 0))
}

# Starts the client of NODE, in its namespaces, and waits until it has
# mounted the file system (at most 10 s).
mount_node() {
  local node=$1 pid
  # shellcheck disable=SC2046 # one word per option
  setsid nsenter $(ns_options "$node") -- mfsmount -f "$MFS_MOUNT" -H "$MFS_NET.254" \
    -o mfsnice=0 </dev/null >>"$dir/log/mfsmount-$node.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/run/mfsmount-$node.pid"
  poll 100 mounted "$node" "$pid" && return 0
  say "the client of $node did not mount the file system"
  tail -n 20 "$dir/log/mfsmount-$node.log" >&2
  return 1
}

# Whether file $1 holds a line with $2.
logged() { grep -qF -- "$2" "$1" 2>/dev/null; }

# Starts daemon NAME (mfsmaster or mfschunkserver) in the hub, in the
# foreground of a session of its own, and waits (at most 10 s) until its log,
# or the master's when given as $2, says the line $3.
start_daemon() {
  local name=$1 log=$dir/log/$2.log pid
  setsid nsenter --net="/run/netns/$MFS_NETNS-hub" -- "$name" -n -f -c "$dir/etc/$name.cfg" \
    </dev/null >"$dir/log/$name.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/run/$name.pid"
  local i
  for ((i = 0; i < 100; i++)); do
    logged "$log" "$3" && return 0
    alive "$pid" || break
    sleep 0.1
  done
  say "$name did not start"
  tail -n 20 "$dir/log/$name.log" >&2
  return 1
}

# Claims a /24 under 10.79 that no route of this namespace covers, other
# than the default one, nor lies within: the unreachable route added for it
# is the claim, as adding one that is there already fails. Then makes the
# hub's namespace, whose name holds the range; one of that name left by a
# run that was killed has the next range taken. Sets MFS_NET and MFS_NETNS.
claim_range() {
  local i x net
  for ((i = 0; i < 256; i++)); do
    x=$((($$ + i) % 256))
    net=10.79.$x
    [ -z "$(ip -4 route show table all match "$net.0/24" | grep -v '^default ')" ] &&
      [ -z "$(ip -4 route show table all root "$net.0/24")" ] || continue
    ip route add unreachable "$net.0/24" 2>/dev/null || continue
    if ip netns add "fitsfloat-$x-hub" 2>/dev/null; then
      MFS_NET=$net
      MFS_NETNS=fitsfloat-$x
      printf 'MFS_NET=%q\nMFS_NETNS=%q\n' "$MFS_NET" "$MFS_NETNS" >"$dir/claimed"
      return 0
    fi
    ip route del unreachable "$net.0/24"
  done
  say "no range 10.79.X.0/24 is free"
  return 1
}

make_namespaces() {
  local hub=$MFS_NETNS-hub node i=0
  ip -n "$hub" link set lo up &&
    ip -n "$hub" link add br0 type bridge &&
    ip -n "$hub" addr add "$MFS_NET.254/24" dev br0 &&
    ip -n "$hub" link set br0 up || return 1
  # Mount namespaces are kept by binding their files in DIR/ns, which is
  # a mount of its own for that, private, so that the bindings are seen
  # nowhere else.
  mount --bind "$dir/ns" "$dir/ns" && mount --make-private "$dir/ns" || return 1
  touch "$dir/ns/hub.mnt" && unshare --mount="$dir/ns/hub.mnt" --propagation private true ||
    return 1
  for node in n1 n2; do
    i=$((i + 1))
    ip netns add "$MFS_NETNS-$node" &&
      ip -n "$MFS_NETNS-$node" link set lo up &&
      ip -n "$hub" link add "v$node" type veth peer name eth0 netns "$MFS_NETNS-$node" &&
      ip -n "$hub" link set "v$node" master br0 up &&
      ip -n "$MFS_NETNS-$node" addr add "$MFS_NET.$i/24" dev eth0 &&
      ip -n "$MFS_NETNS-$node" link set eth0 up || return 1
    touch "$dir/ns/$node.mnt" "$dir/ns/$node.uts" &&
      unshare --mount="$dir/ns/$node.mnt" --uts="$dir/ns/$node.uts" --propagation private \
        hostname "$node" || return 1
  done
}

write_configs() {
  local session_time=${MOOSEFS_SESSION_TIME:-60}
  cat >"$dir/etc/mfsmaster.cfg" <<EOF
WORKING_USER = mfs
WORKING_GROUP = mfs
DATA_PATH = $dir/master
EXPORTS_FILENAME = $dir/etc/mfsexports.cfg
TOPOLOGY_FILENAME = $dir/etc/mfstopology.cfg
MATOML_LISTEN_HOST = $MFS_NET.254
MATOCS_LISTEN_HOST = $MFS_NET.254
MATOCL_LISTEN_HOST = $MFS_NET.254
SESSION_SUSTAIN_TIME = $session_time
NICE_LEVEL = 0
EOF
  # The admin client, in the hub, may set quotas; the nodes' may not.
  cat >"$dir/etc/mfsexports.cfg" <<EOF
$MFS_NET.254 / rw,alldirs,admin,maproot=0:0
$MFS_NET.0/24 / rw,alldirs,maproot=0:0
EOF
  : >"$dir/etc/mfstopology.cfg"
  cat >"$dir/etc/mfschunkserver.cfg" <<EOF
WORKING_USER = mfs
WORKING_GROUP = mfs
DATA_PATH = $dir/chunkserver
HDD_CONF_FILENAME = $dir/etc/mfshdd.cfg
MASTER_HOST = $MFS_NET.254
MASTER_RECONNECTION_DELAY = 1
BIND_HOST = $MFS_NET.254
CSSERV_LISTEN_HOST = $MFS_NET.254
NICE_LEVEL = 0
HDD_LEAVE_SPACE_DEFAULT = 64MiB
EOF
  echo "$dir/hdd" >"$dir/etc/mfshdd.cfg"
}

start() {
  # The daemons' configuration files and nsenter's options take it as words.
  if [[ $dir =~ [[:space:]] ]]; then
    say "DIR may hold no white space: '$dir'"
    return 1
  fi
  if ! mkdir "$dir" 2>/dev/null && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    say "$dir is there already and not empty"
    return 1
  fi
  # What stop may remove.
  : >"$dir/made-by-moosefs.sh" || return 1
  # The daemons run as mfs, which must reach their directories.
  chmod 755 "$dir" && mkdir -p "$dir"/{etc,run,log,ns,mnt,master,chunkserver,hdd} &&
    chown mfs:mfs "$dir/master" "$dir/chunkserver" "$dir/hdd" || return 1
  runuser -u mfs -- test -w "$dir/master" ||
    { say "the user mfs cannot reach $dir: each folder above it must let others in" && return 1; }
  cp /var/lib/mfs/metadata.mfs.empty "$dir/master/metadata.mfs" &&
    chown mfs:mfs "$dir/master/metadata.mfs" || return 1
  claim_range || return 1
  MFS_MOUNT=$dir/mnt
  make_namespaces || return 1
  printf 'MFS_NET=%q\nMFS_NETNS=%q\nMFS_MOUNT=%q\n' "$MFS_NET" "$MFS_NETNS" "$MFS_MOUNT" \
    >"$dir/moosefs.env"
  write_configs
  start_daemon mfsmaster mfsmaster "mfsmaster daemon initialized properly" &&
    start_daemon mfschunkserver mfsmaster "chunkserver register end" || return 1
  local node
  for node in hub n1 n2; do
    mount_node "$node" || return 1
  done
  # The chunkserver registers before it has scanned its disk: until it
  # tells its space, every write fails with ENOSPC.
  poll 100 has_space || { say "the chunkserver tells no free space" && return 1; }
  on_node hub mfssettrashtime -r 0 "$MFS_MOUNT" >/dev/null &&
    on_node hub mfssetgoal -r 1 "$MFS_MOUNT" >/dev/null || return 1
  echo "MooseFS mounted at $MFS_MOUNT on n1 and on n2 (and on hub, with admin rights)"
  echo "run a command on a node: $here/moosefs.sh on $dir n1|n2|hub COMMAND..."
}

# Kills every process in NODE's network namespace, as a node that goes down
# loses them all, and waits until they have ended (at most 5 s).
kill_node() {
  local pids pid
  pids=$(ip netns pids "$MFS_NETNS-$1" 2>/dev/null) || return 0
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086 # one word per pid
  kill -KILL $pids 2>/dev/null
  for pid in $pids; do
    poll 50 dead "$pid" || { say "process $pid of $1 did not end on SIGKILL" && return 1; }
  done
}

# Detaches the file system from NODE's mount namespace, however its client
# has ended.
detach() {
  on_node "$1" grep -q " $MFS_MOUNT " /proc/self/mountinfo || return 0
  on_node "$1" umount -l "$MFS_MOUNT"
}

lose() {
  load || { say "no file system in $dir" && return 1; }
  kill_node "$1" && detach "$1"
}

# mfscli's plain lines of data set $1 (MS: sessions, AL: locks) that name
# NODE's address (in the third field of the one, the fourth of the other).
master_says() {
  local node_ip
  case $2 in
    n1) node_ip=$MFS_NET.1 ;;
    n2) node_ip=$MFS_NET.2 ;;
    *) say "no node '$2': n1 or n2" && return 2 ;;
  esac
  on_node hub mfscli -H "$MFS_NET.254" -p -S"$1" |
    awk -F '\t' -v ip="$node_ip" '$3 == ip || $4 == ip'
}

forget() {
  local sessions session status=0
  # A session that has lost its client is shown among the inactive mounts.
  sessions=$(master_says MS "$1" | awk -F '\t' '/^inactive/ { print $2 }') || return 1
  for session in $sessions; do
    on_node hub mfscli -H "$MFS_NET.254" -CRS/"$session" >/dev/null || status=1
  done
  return $status
}

stop() {
  local status=0 node pid other
  [ -e "$dir/made-by-moosefs.sh" ] || return 0
  if [ ! -f "$dir/claimed" ]; then
    rm -rf "$dir"
    return 0
  fi
  # shellcheck source=/dev/null
  . "$dir/claimed"
  MFS_MOUNT=$dir/mnt
  # Each client ends once its file system is unmounted: first whatever
  # else runs on the nodes, which may keep the mount busy. The daemons are
  # ended all at once, as nothing they hold is kept.
  local pids=()
  for node in n1 n2 hub; do
    ip netns pids "$MFS_NETNS-$node" >/dev/null 2>&1 || continue
    pid=$(cat "$dir/run/mfsmount-$node.pid" 2>/dev/null)
    for other in $(ip netns pids "$MFS_NETNS-$node"); do
      [ "$other" = "$pid" ] || [ "$node" = hub ] || kill -KILL "$other" 2>/dev/null
    done
    if [ -e "$dir/ns/$node.mnt" ] && alive "$pid"; then
      on_node "$node" umount "$MFS_MOUNT" 2>/dev/null || on_node "$node" umount -l "$MFS_MOUNT"
      pids+=("$pid")
    fi
  done
  for name in mfschunkserver mfsmaster; do
    pid=$(cat "$dir/run/$name.pid" 2>/dev/null) && pids+=("$pid")
  done
  end_processes TERM "${pids[@]}" || status=1
  for node in n1 n2 hub; do
    kill_node "$node" || status=1
    umount "$dir/ns/$node.mnt" "$dir/ns/$node.uts" 2>/dev/null
    ip netns del "$MFS_NETNS-$node" 2>/dev/null
  done
  if grep -q " $dir/ns " /proc/self/mountinfo; then
    umount "$dir/ns" || status=1
  fi
  ip route del unreachable "$MFS_NET.0/24" 2>/dev/null
  for node in n1 n2 hub; do
    if [ -e "/run/netns/$MFS_NETNS-$node" ]; then
      say "namespace $MFS_NETNS-$node is left"
      status=1
    fi
  done
  ((status == 0)) && rm -rf "$dir"
  return $status
}

case $action in
  start)
    # A start cut short by a signal would leave what it made unrecorded:
    # it runs to its end (each of its waits is bounded), then the caller's
    # stop removes everything.
    trap '' INT TERM HUP
    if ! start; then
      stop
      exit 1
    fi
    ;;
  stop) stop ;;
  on)
    [ $# -ge 4 ] || usage
    load || { say "no file system in $dir" && exit 1; }
    shift 2
    on "$@"
    ;;
  lose)
    [ $# -eq 3 ] || usage
    lose "$3"
    ;;
  mount)
    [ $# -eq 3 ] || usage
    load || { say "no file system in $dir" && exit 1; }
    mount_node "$3"
    ;;
  locks | forget)
    [ $# -eq 3 ] || usage
    load || { say "no file system in $dir" && exit 1; }
    if [ "$action" = locks ]; then
      master_says AL "$3"
    else
      forget "$3"
    fi
    ;;
  *) usage ;;
esac
