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
# shellcheck disable=SC2086 # one word per package
if ! { $apt_get update -qq && $apt_get install -y -qq $missing; }; then
  echo "*** could not install$missing" >&2
  exit 1
fi
