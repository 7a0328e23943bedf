#!/bin/sh
# windows-test.sh WINDOWS-BUILD JOBS: the Windows tests under wine, run from
# the top of the tree (`make windows-test`) once the windows preset's build
# (WINDOWS-BUILD) and its zip are made: its ctest tests, JOBS at a time (the
# unit tests built for Windows, and a POSIX build's end-to-end and console
# dialogue tests run against the programs), then the zip's programs on the
# sample image (tests/package/check_windows_zip.sh). The wine server is kept
# running meanwhile and stopped at the end, however the tests went.
set -u
build=$1
jobs=$2
. tools/package-common.sh
"$build/wine-run" --start || exit 1
status=0
ctest --preset windows -j "$jobs" || status=$?
tests/package/check_windows_zip.sh "$build" "$build/$windows_name.zip" || status=1
"$build/wine-run" --stop
exit $status
