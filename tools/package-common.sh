# shellcheck shell=sh disable=SC2034 # the names are for the scripts that source this
# What the package scripts share, sourced from the top of the tree: the
# version, the names of the Debian and Windows packages, and the tree's
# commit as it is.

# The version CMakeLists.txt's project() gives.
version=$(sed -n 's/^project(fitsfloat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# What a Windows user downloads: one folder of that name, zipped.
windows_name=fitsfloat-$version-win64

# debian_names DEB-DIR: sets the names of the Debian packages made in the
# work area DEB-DIR, from debian/changelog's first entry: the orig tarball,
# the source tree unpacked from it, and what dpkg-buildpackage leaves beside
# that tree; and deb_build_dir, debhelper's build directory in that tree, of
# the host's GNU type as dpkg-architecture tells it.
debian_names() {
  deb_version=$(sed -n '1s/^fitsfloat (\([^)]*\)).*/\1/p' debian/changelog)
  deb_upstream_version=${deb_version%%-*}
  deb_arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
  deb_source_dir=$1/fitsfloat-$deb_upstream_version
  orig_tarball=$1/fitsfloat_$deb_upstream_version.orig.tar.gz
  deb_package=$1/fitsfloat_${deb_version}_$deb_arch.deb
  deb_changes=$1/fitsfloat_${deb_version}_$deb_arch.changes
  deb_dsc=$1/fitsfloat_$deb_version.dsc
  deb_host=$(dpkg-architecture -qDEB_HOST_GNU_TYPE) ||
    { echo "*** dpkg-architecture cannot tell the host's GNU type" >&2; return 1; }
  deb_build_dir=$deb_source_dir/obj-$deb_host
}

# tree_commit: prints the commit of the tree's tracked files as they are,
# uncommitted changes included (HEAD when there are none). git stash create
# makes it without touching the tree, the index or any branch, under a name
# of its own where git has none configured.
tree_commit() {
  commit=$(git -c user.name=fitsfloat -c user.email=fitsfloat@localhost stash create) || return
  echo "${commit:-HEAD}"
}
