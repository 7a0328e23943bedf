#!/bin/sh
# Checks what a user gets: the installed layout of a build, the manual page,
# and the Debian package, unpacked and run on the sample image.
#   tests/package/check_package.sh BUILD-DIR PACKAGE.deb
set -eu
build=$1
package=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "*** $*" >&2
  exit 1
}

# The files of the program, as paths under the prefix.
expected="bin/fitsfloat
share/doc/fitsfloat/README.md
share/doc/fitsfloat/changelog.gz
share/doc/fitsfloat/copyright
share/doc/fitsfloat/sample16.fit
share/man/man1/fitsfloat.1.gz"

echo "checking the manual page"
warnings=$(man --warnings -l "$source/doc/fitsfloat.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page gives warnings: $warnings"

echo "checking cmake --install"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "cmake --install gave:
$installed"
gzip -dc "$scratch/prefix/share/man/man1/fitsfloat.1.gz" | cmp -s - "$source/doc/fitsfloat.1" ||
  fail "the installed manual page is not doc/fitsfloat.1"

echo "checking $package"
listed=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the package holds:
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

# The unpacked program converts the sample image it ships with.
dpkg-deb -x "$package" "$scratch/root"
mkdir "$scratch/run"
cp "$scratch/root/usr/share/doc/fitsfloat/sample16.fit" "$scratch/run/"
(cd "$scratch/run" && printf 'sample16.fit\nsample32.fit\n' | setsid -w "$scratch/root/usr/bin/fitsfloat") ||
  fail "the packaged program did not convert the sample image"
head -c 30 "$scratch/run/sample32.fit" | grep -q '^SIMPLE  =                    T' ||
  fail "the packaged program wrote no FITS file"
[ $(($(wc -c < "$scratch/run/sample32.fit") % 2880)) -eq 0 ] ||
  fail "the packaged program's output is not whole blocks"
grep -q 'BITPIX  =                  -32' "$scratch/run/sample32.fit" ||
  fail "the packaged program's output is not BITPIX -32"

# Errors fail the check; warnings are shown.
echo "running lintian"
lintian --fail-on error "$package"
echo "the package is fine: $(basename "$package"), depends on $depends"
