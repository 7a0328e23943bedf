# shellcheck shell=bash
# What the cluster scripts share; sourced by each (bash).

# built TEST WHY BUILD PROGRAM...: BUILD as an absolute path, once TEST is
# found to run as root (WHY tells what needs it) and BUILD to hold each
# PROGRAM; else says which is not so, and fails.
built() {
  local test=$1 why=$2 build program
  if [ "$(id -u)" != 0 ]; then
    echo "$test: run as root: $why" >&2
    return 1
  fi
  build=$(cd "$3" && pwd) || return 1
  shift 3
  for program in "$@"; do
    if [ ! -x "$build/$program" ]; then
      echo "$test: $build/$program is missing" >&2
      return 1
    fi
  done
  echo "$build"
}

# Waits, at most about `limit` tenths of a second, until the command given
# succeeds.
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

# A client command, given at most 10 s: one waits much longer for a
# controller that has gone.
client() { timeout 10 "$@"; }

# Whether the cluster holds no job, running or pending.
no_jobs() {
  local left
  left=$(client squeue -h -o %i 2>/dev/null) && [ -z "$left" ]
}

# Whether process $1 runs. A daemon that has ended may stay a zombie here,
# where no init reaps it.
alive() {
  local stat
  [ -n "$1" ] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# dead PID: whether process PID has ended.
dead() { ! alive "$1"; }

# Whether every process named has ended.
all_dead() {
  local pid
  for pid in "$@"; do
    alive "$pid" && return 1
  done
  return 0
}

# end_processes SIGNAL PID...: sends SIGNAL to each process and waits until
# all have ended: SIGKILL to those left after 10 s. Fails when one stays.
end_processes() {
  local signal=$1 pid
  shift
  all_dead "$@" && return 0
  kill -"$signal" "$@" 2>/dev/null
  poll 100 all_dead "$@" && return 0
  for pid in "$@"; do
    alive "$pid" || continue
    echo "$(basename "$0"): $(cat "/proc/$pid/comm" 2>/dev/null) ($pid) did not end on" \
      "SIG$signal; killing it" >&2
    kill -KILL "$pid" 2>/dev/null
  done
  poll 50 all_dead "$@" && return 0
  echo "$(basename "$0"): processes $* are still running" >&2
  return 1
}
