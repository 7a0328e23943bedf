#!/bin/sh
# Checks what a user gets: the installed layout of a build, the manual pages,
# and the Debian package, unpacked, its two programs run on the sample image.
#   tests/package/check_package.sh BUILD-DIR PACKAGE.deb
# `make package-test` gives it the build dpkg-buildpackage made the package
# from, and runs the package's own tests (debian/tests) before.
set -eu
build=$1
package=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

. "$source/tests/package/float_image.sh"

# The files of the programs, as paths under the prefix.
expected="bin/fitsfloat
bin/fitsfloat-batch
share/doc/fitsfloat/README.md
share/doc/fitsfloat/changelog.gz
share/doc/fitsfloat/copyright
share/doc/fitsfloat/sample16.fit
share/man/man1/fitsfloat-batch.1.gz
share/man/man1/fitsfloat.1.gz"
# The package's documents are debhelper's: README compressed, the Debian
# changelog beside upstream's, debian/copyright; and its lintian overrides.
packaged="bin/fitsfloat
bin/fitsfloat-batch
share/doc/fitsfloat/README.md.gz
share/doc/fitsfloat/changelog.Debian.gz
share/doc/fitsfloat/changelog.gz
share/doc/fitsfloat/copyright
share/doc/fitsfloat/sample16.fit
share/lintian/overrides/fitsfloat
share/man/man1/fitsfloat-batch.1.gz
share/man/man1/fitsfloat.1.gz"
pages="fitsfloat.1 fitsfloat-batch.1"

echo "checking the manual pages"
for page in $pages; do
  warnings=$(man --warnings -l "$source/doc/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page $page gives warnings: $warnings"
done

echo "checking cmake --install"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "cmake --install gave:
$installed"
for page in $pages; do
  gzip -dc "$scratch/prefix/share/man/man1/$page.gz" | cmp -s - "$source/doc/$page" ||
    fail "the installed manual page $page is not doc/$page"
done

echo "checking $package"
listed=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | LC_ALL=C sort)
[ "$listed" = "$packaged" ] || fail "the package holds:
$listed"
depends=$(dpkg-deb -f "$package" Depends)
# The C library is found by the packaging tools; cfitsio and zlib, which the
# program loads while it runs, must be declared by hand.
for library in libc6 libcfitsio10 zlib1g; do
  case $depends in
    *$library*) ;;
    *) fail "the package does not depend on $library: '$depends'" ;;
  esac
done

# The unpacked programs convert the sample image the package ships, each in
# a directory of its own under the same names, into out/sample16.fit: the
# batch's output and log must be the single run's, byte for byte.
dpkg-deb -x "$package" "$scratch/root"
programs=$scratch/root/usr/bin
for run in single batch; do
  mkdir -p "$scratch/$run/out"
  cp "$scratch/root/usr/share/doc/fitsfloat/sample16.fit" "$scratch/$run/"
done
(cd "$scratch/single" && printf 'sample16.fit\nout/sample16.fit\n' | setsid -w "$programs/fitsfloat") ||
  fail "the packaged fitsfloat did not convert the sample image"
output=$scratch/single/out/sample16.fit
check_float_image "$output" "the packaged fitsfloat"
(cd "$scratch/batch" && setsid -w "$programs/fitsfloat-batch" -q -o out sample16.fit) ||
  fail "the packaged fitsfloat-batch did not convert the sample image"
cmp "$output" "$scratch/batch/out/sample16.fit" ||
  fail "the packaged fitsfloat-batch's output is not fitsfloat's"
cmp "$scratch/single/FITS-LOG.txt" "$scratch/batch/out/sample16.fit.log" ||
  fail "the packaged fitsfloat-batch's log is not fitsfloat's"
# The upstream version, without the Debian revision.
version=$(dpkg-deb -f "$package" Version)
version=${version%-*}
[ "$("$programs/fitsfloat-batch" --version)" = "fitsfloat-batch $version" ] ||
  fail "fitsfloat-batch --version does not say $version"

# lintian has judged the package already, in `make package`.
echo "the package is fine: $(basename "$package"), depends on $depends"
