#!/bin/sh
# gate.sh MAKE DEB-DIR: every test, run from the top of the tree by
# `make test` once its packages are installed; MAKE runs each step's target,
# with warnings errors. First the checks of the tree itself: the layers
# (tools/check-layers.sh) and the scripts (shellcheck). Then the Debian
# packages in DEB-DIR, whose build is the gate's native build: dh_auto_test
# runs its unit and end-to-end tests, lintian judges the packages and
# autopkgtest tests the package installed. Then the Windows build, its tests
# under wine and the native build's end-to-end tests against its programs;
# the sanitizers' build, every test again, which then fuzzes each target for
# a while; and the native build's fitsfloat-batch as job arrays of a real
# Slurm cluster. (`make check` is the quick loop: a build of its own.)
set -eu
make="$1 --no-print-directory"
# shellcheck source=tools/package-common.sh
. tools/package-common.sh
debian_names "$2"
tools/check-layers.sh
shellcheck -S warning tools/*.sh tests/cluster/*.sh tests/package/*.sh
$make package-test PACKAGE_WERROR=ON
$make windows-test WERROR=ON POSIX_BUILD="$deb_build_dir"
$make sanitize WERROR=ON
$make fuzz FUZZ_SECONDS=24 WERROR=ON
$make cluster-run CLUSTER_BUILD="$deb_build_dir"
