#!/bin/sh
# check-deb-build-log.sh LOG: the log of dpkg-buildpackage (`make package`)
# shows every object compiled and linked with the hardening flags
# dpkg-buildflags gives (blhc), and no warning: the package's build does not
# make warnings errors, so that a newer compiler's cannot stop it, and so
# they are looked for here.
set -u
log=$1
status=0

# --all: bindnow and PIE too, which hardening=+all asks for. The build is
# verbose (every command is in the log), but make's progress lines of a
# parallel build come apart from their commands, which blhc would take for a
# build that hides them.
if ! blhc --all --debian --ignore-line '\[ *[0-9]+%\] Building CXX object .*' "$log"; then
  echo "*** blhc: the build log above lacks hardening flags" >&2
  status=1
fi

# GCC's "FILE:LINE:COLUMN: warning:", CMake's "CMake Warning", and the
# packaging tools' own (dpkg-shlibdeps, dh_*).
warnings=$(grep -E -e ':[0-9]+:[0-9]+: warning:' -e '^CMake Warning' \
  -e '^dpkg-[a-z]+: warning:' -e '^dh_[a-z_]+: warning:' "$log")
if [ -n "$warnings" ]; then
  echo "*** the package build gave warnings:" >&2
  echo "$warnings" >&2
  status=1
fi
[ "$status" = 0 ] && echo "the build log has the hardening flags and no warning"
exit "$status"
