# shellcheck shell=bash
# What cluster.sh and slurm_test.sh share; sourced by both (bash).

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
