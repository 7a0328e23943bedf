#!/bin/sh
# reproducible.sh REPRO-DIR JOBS: builds the binary package twice from the
# tree's tracked files (uncommitted changes included), run from the top of
# the tree (`make reproducible`): in two directories of REPRO-DIR of
# different paths, the second with its clock three days on (faketime),
# another umask, time zone and locale. Fails unless the two builds give the
# same .debs byte for byte; diffoscope tells how they differ.
set -eu
dir=$1
jobs=$2
. tools/package-common.sh
first=$dir/first
second=$dir/second-in-a-longer-path
rm -rf "$dir"
mkdir -p "$first" "$second"
tree=$(tree_commit)
for area in "$first" "$second"; do
  git archive --format=tar --prefix=fitsfloat/ "$tree" -- . ':(exclude)third_party' |
    tar -xf - -C "$area"
done

# build AREA COMMAND...: one build, its log in AREA, dpkg-buildpackage
# started by COMMAND (env with the settings, faketime).
build() {
  area=$1
  shift
  if ! (cd "$area/fitsfloat" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" "$@" \
          dpkg-buildpackage -us -uc -b >../build.log 2>&1); then
    tail -n 30 "$area/build.log"
    exit 1
  fi
}
(umask 022 && build "$first" env TZ=UTC LC_ALL=C.UTF-8)
(umask 077 && build "$second" env TZ=Asia/Tokyo LC_ALL=C faketime -f +3d)

for path in "$first"/*.deb "$first"/*.ddeb; do
  [ -e "$path" ] || continue
  deb=${path##*/}
  if cmp -s "$path" "$second/$deb"; then
    echo "reproducible: both builds gave the same $deb, sha256 $(sha256sum <"$path" | cut -c1-16)..."
  else
    diffoscope "$path" "$second/$deb" || true
    echo "*** the two builds of $deb differ" >&2
    exit 1
  fi
done
