# shellcheck shell=sh
# What the package checks share, sourced by them: their way to fail, and what
# a converted sample must look like.

fail() {
  echo "*** $*" >&2
  exit 1
}

# check_float_image FILE WHO: FILE, written by WHO, is a FITS image of 32-bit
# floats in whole 2880-byte blocks.
check_float_image() {
  head -c 30 "$1" | grep -q '^SIMPLE  =                    T' || fail "$2 wrote no FITS file"
  [ $(($(wc -c < "$1") % 2880)) -eq 0 ] || fail "$2's output is not whole blocks"
  grep -q 'BITPIX  =                  -32' "$1" || fail "$2's output is not BITPIX -32"
}
