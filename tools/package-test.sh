#!/bin/sh
# package-test.sh DEB-DIR: tests the packages package.sh built in DEB-DIR,
# run from the top of the tree (`make package-test`): their own tests
# (debian/tests) by autopkgtest on this machine (its null runner: the
# package is installed here, and removed again only by hand), then the
# installed layout of `cmake --install` of the build they were made from and
# the .deb's files (tests/package/check_package.sh).
set -eu
. tools/package-common.sh
debian_names "$1"
autopkgtest --output-dir "$1/autopkgtest" "$deb_changes" -- null
tests/package/check_package.sh "$deb_build_dir" "$deb_package"
