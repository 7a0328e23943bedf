#!/bin/sh
# check-layers.sh: fails if a source file of src/ includes a header of a
# folder on its own layer or above it. The layers, lowest first; the mains
# (src/*.cc) stand above the batch, and the tests' shared fakes above all.
set -u
cd "$(dirname "$0")/../src"
rank() {
  case $1 in
    base) echo 0 ;; console) echo 1 ;; platform) echo 2 ;; fits) echo 3 ;; convert) echo 4 ;;
    header | input | log) echo 5 ;; image) echo 6 ;; hdu) echo 7 ;; run) echo 8 ;;
    batch) echo 9 ;; main) echo 10 ;; testing) echo 11 ;;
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
    elif [ "$folder" = main ] && [ "$target" = image ]; then
      # A main reaches the decompressor's child through its one call.
      echo "src/$file includes image/: a main calls what it needs below" >&2
      status=1
    elif [ "$to" -ge "$from" ]; then
      echo "src/$file includes $target/, which is not below $folder/" >&2
      status=1
    fi
  done
done
exit $status
