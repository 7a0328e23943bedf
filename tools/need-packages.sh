#!/bin/sh
# need-packages.sh PACKAGE...: makes sure the Debian packages named are
# installed before anything is configured. As root it installs the missing
# ones; otherwise it fails with one line naming the command that would.
# The question is asked of dpkg for each package the Makefile lists, not of
# whatever this machine's compilers happen to find.
set -u

if ! command -v dpkg-query >/dev/null 2>&1; then
  # Not Debian: the names mean nothing here, and CMake says what it lacks.
  exit 0
fi

missing=""
for package in $(printf '%s\n' "$@" | sort -u); do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) || status=""
  [ "$status" = installed ] || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "*** missing Debian packages; install them first: sudo apt-get install$missing" >&2
  exit 1
fi
echo "installing:$missing"
apt_get="apt-get -o DPkg::Lock::Timeout=300"
export DEBIAN_FRONTEND=noninteractive

# Packages such as slurmd and munge start their daemons from their install
# scripts unless invoke-rc.d is told no: a policy-rc.d that answers 101
# ("forbidden") for the length of the install, and then the machine's own
# again, or none. The cluster test starts the daemons it needs itself.
policy=/usr/sbin/policy-rc.d
saved=""
if [ -e "$policy" ]; then
  saved=$(mktemp "$policy.saved.XXXXXX") && cp -p "$policy" "$saved" || exit 1
fi
restore_policy() {
  if [ -n "$saved" ]; then
    mv -f "$saved" "$policy"
  else
    rm -f "$policy"
  fi
}
trap restore_policy EXIT
trap 'exit 1' HUP INT TERM
printf '#!/bin/sh\n# Written by need-packages.sh for the length of an install.\nexit 101\n' >"$policy" &&
  chmod 755 "$policy" || exit 1

# shellcheck disable=SC2086 # one word per package
if ! { $apt_get update -qq && $apt_get install -y -qq $missing; }; then
  echo "*** could not install$missing" >&2
  exit 1
fi
