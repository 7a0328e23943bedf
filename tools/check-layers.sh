#!/bin/sh
# check-layers.sh: fails unless src/ keeps the two rules of its layout.
# - Layers: a source file of src/ includes headers of its own folder and of
#   folders below it only. The layers, lowest first, are in rank() below; the
#   mains (src/*.cc) stand above the batch, and the tests' shared fakes above
#   all.
# - A main includes only what it calls: every header of src/ that a main
#   includes declares, at its top level, a name the main's own code uses (a
#   function, type, alias or constant; clang-format starts each such
#   declaration at the start of a line). A header a main needs only for
#   what another header brings along, or no longer needs at all, fails.
set -u
cd "$(dirname "$0")/../src" || exit 1
rank() {
  case $1 in
    base) echo 0 ;; console) echo 1 ;; platform) echo 2 ;; fits) echo 3 ;; convert) echo 4 ;;
    header | log) echo 5 ;; input) echo 6 ;; image) echo 7 ;; hdu) echo 8 ;; run) echo 9 ;;
    batch) echo 10 ;; main) echo 11 ;; testing) echo 12 ;;
    *) echo unknown ;;
  esac
}
status=0
for file in *.cc */*.h */*.cc; do
  [ -f "$file" ] || continue
  case $file in */*) folder=${file%%/*} ;; *) folder=main ;; esac
  from=$(rank "$folder")
  for target in $(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
    [ "$target" = "$folder" ] && continue
    to=$(rank "$target")
    if [ "$from" = unknown ] || [ "$to" = unknown ]; then
      echo "src/$file: src/$folder or src/$target has no layer in $0" >&2
      status=1
    elif [ "$to" -ge "$from" ]; then
      echo "src/$file includes $target/, which is not below $folder/" >&2
      status=1
    fi
  done
done

# The names HEADER declares at its top level, one a line: what follows
# class, struct, union, enum or using, else the last word before the first
# of ( = ; [ {. Comments, preprocessor lines, namespaces, templates' heads
# and indented lines (members, continuations) declare none.
declared() {
  sed -n -E \
    -e '/^(\/\/|#|namespace|}|template|[[:space:]]|$)/d' \
    -e 's/^(class|struct|union|enum( class| struct)?) ([A-Za-z_][A-Za-z0-9_]*).*/\3/p' -e t \
    -e 's/^using ([A-Za-z_][A-Za-z0-9_]*) =.*/\1/p' -e t \
    -e 's/^[^(=;[{]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *[(=;[{].*/\1/p' "$1"
}

for main in *.cc; do
  [ -f "$main" ] || continue
  # The main's own code: no includes, no comments.
  code=$(sed -e '/^#include/d' -e 's|//.*||' "$main")
  for header in $(sed -n 's|^#include "\([a-z_]*/[a-z_0-9]*\.h\)".*|\1|p' "$main"); do
    used=""
    for name in $(declared "$header"); do
      if printf '%s\n' "$code" | grep -qw -- "$name"; then
        used=$name
        break
      fi
    done
    if [ -z "$used" ]; then
      echo "src/$main includes $header but uses nothing it declares" >&2
      status=1
    fi
  done
done
exit $status
