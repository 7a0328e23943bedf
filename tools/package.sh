#!/bin/sh
# package.sh DEB-DIR JOBS WERROR: builds the Debian source and binary
# packages in DEB-DIR, as a Debian maintainer builds them, run from the top
# of the tree (`make package`). The orig tarball is the tree's tracked files,
# uncommitted changes included, without debian/ and without third_party/
# (the Windows build's cfitsio, which Debian has as a package of its own);
# dpkg-buildpackage builds with JOBS and runs the native tests
# (DEB_BUILD_OPTIONS=nocheck skips them), with warnings errors if WERROR is
# ON. Its log must then show the hardening flags and no warning, and lintian
# find nothing that debian/ does not explain.
set -eu
dir=$1
jobs=$2
werror=$3
. tools/package-common.sh
debian_names "$dir"

if [ "$version" != "$deb_upstream_version" ]; then
  echo "*** CMakeLists.txt says version $version, debian/changelog $deb_version:" \
    "a release needs both, and a debian/changelog entry for $version-1" \
    "(dch -v $version-1)" >&2
  exit 1
fi
rm -rf "$dir"
mkdir -p "$dir"
tree=$(tree_commit)
git archive --format=tar --prefix="fitsfloat-$deb_upstream_version/" "$tree" -- . \
  ':(exclude)debian' ':(exclude)third_party' | gzip -9 -n >"$orig_tarball"
tar -xzf "$orig_tarball" -C "$dir"
git archive --format=tar "$tree" debian | tar -xf - -C "$deb_source_dir"

# The log is kept for the checks below, and shown as the build goes.
(
  cd "$deb_source_dir"
  {
    status=0
    DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" FITSFLOAT_WERROR=$werror \
      dpkg-buildpackage -us -uc 2>&1 || status=$?
    echo "$status" >../build.status
  } | tee ../build.log
  exit "$(cat ../build.status)"
)
tools/check-deb-build-log.sh "$dir/build.log"
lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
  "$deb_dsc" "$deb_changes" "$deb_package"
