#!/bin/sh
# Checks the Windows zip as a user gets it: its files, its texts in Windows'
# form, programs that need no DLL a plain Windows lacks, and, unpacked and run
# under wine, both programs converting the sample image it ships alike.
#   tests/package/check_windows_zip.sh WINDOWS-BUILD-DIR ZIP
# The build's wine-run starts the programs; `make windows-test` keeps its
# wine server running meanwhile, which saves each start most of its time.
set -eu
build=$(cd "$1" && pwd)
zip=$2
name=$(basename "$zip" .zip)
version=${name#fitsfloat-}
version=${version%-win64}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

. "$(dirname "$0")/float_image.sh"

echo "checking $zip"
expected="$name/CFITSIO-LICENSE.txt
$name/LICENSE.txt
$name/README.txt
$name/fitsfloat-batch.exe
$name/fitsfloat.exe
$name/sample16.fit"
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the zip holds:
$listed"
unzip -q "$zip" -d "$scratch"
folder=$scratch/$name

# The texts are the project's, every line ended by CR LF; the README starts
# with the UTF-8 mark. It opens with what a Windows user does with the zip:
# the folder it unpacks to, fitsfloat.exe at a command prompt, a batch into
# out; the project's README follows whole.
source=$(cd "$(dirname "$0")/../.." && pwd)
for text in README.txt LICENSE.txt; do
  awk '!/\r$/ { exit 1 }' "$folder/$text" || fail "$text has a line not ended by CR LF"
  sed '1s/^\xef\xbb\xbf//; s/\r$//' "$folder/$text" > "$scratch/$text"
done
cmp -s "$scratch/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt is not LICENSE"
readme_lines=$(wc -l < "$source/README.md")
tail -n "$readme_lines" "$scratch/README.txt" | cmp -s - "$source/README.md" ||
  fail "README.txt does not end with README.md"
head -n "-$readme_lines" "$scratch/README.txt" > "$scratch/windows.txt"
for said in "It holds one folder, $name." "       fitsfloat.exe" \
  "       fitsfloat-batch.exe -o out *.fits" "cmd"; do
  grep -q -F -e "$said" "$scratch/windows.txt" || fail "README.txt does not open with '$said'"
done
[ "$(head -n 1 "$scratch/windows.txt")" = "fitsfloat for Windows" ] ||
  fail "README.txt opens with '$(head -n 1 "$scratch/windows.txt")'"
# cfitsio's notice, which its license asks every copy to carry.
tar -xzOf "$source/third_party/cfitsio_4.2.0.orig.tar.gz" cfitsio-4.2.0/License.txt \
  > "$scratch/cfitsio-license"
sed 's/\r$//' "$folder/CFITSIO-LICENSE.txt" | cmp -s - "$scratch/cfitsio-license" ||
  fail "CFITSIO-LICENSE.txt is not cfitsio's License.txt"
[ "$(head -c 3 "$folder/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
  fail "README.txt does not start with the UTF-8 mark"

# Linked -static, the programs need Windows' own DLLs only: none of the
# compiler's (libstdc++, libgcc, winpthread) and no zlib.
system_dlls=" kernel32.dll msvcrt.dll advapi32.dll user32.dll "
for program in fitsfloat fitsfloat-batch; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$program.exe" |
    sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
  case $dlls in
    *kernel32.dll*) ;;
    *) fail "no imports read from $program.exe: '$dlls'" ;;
  esac
  for dll in $dlls; do
    case $system_dlls in
      *" $dll "*) ;;
      *) fail "$program.exe needs $dll, which Windows does not have" ;;
    esac
  done
done

# Each program in a directory of its own under the same names, converting
# the sample into out/sample16.fit: the batch's output and log must be the
# single run's, byte for byte. The batch converts it under a CJK name as
# well, which only its manifest's code page, kept in the stripped program,
# lets it take. Their messages go to files: wine's services, started with
# the first program, would hold a pipe open.
for run in single batch; do
  mkdir -p "$scratch/$run/out"
  cp "$folder/sample16.fit" "$scratch/$run/"
done
cp "$folder/sample16.fit" "$scratch/batch/星雲.fit"
(cd "$scratch/single" && printf 'sample16.fit\nout/sample16.fit\n' |
  setsid -w "$build/wine-run" "$folder/fitsfloat.exe" >../single.txt 2>&1) ||
  fail "the zip's fitsfloat.exe did not convert the sample image: $(cat "$scratch/single.txt")"
output=$scratch/single/out/sample16.fit
check_float_image "$output" "the zip's fitsfloat.exe"
(cd "$scratch/batch" &&
  setsid -w "$build/wine-run" "$folder/fitsfloat-batch.exe" -q -o out sample16.fit 星雲.fit \
    </dev/null >../batch.txt 2>&1) ||
  fail "the zip's fitsfloat-batch.exe did not convert the sample image: $(cat "$scratch/batch.txt")"
cmp "$output" "$scratch/batch/out/sample16.fit" ||
  fail "the zip's fitsfloat-batch.exe's output is not fitsfloat.exe's"
cmp "$scratch/single/FITS-LOG.txt" "$scratch/batch/out/sample16.fit.log" ||
  fail "the zip's fitsfloat-batch.exe's log is not fitsfloat.exe's"
cmp "$output" "$scratch/batch/out/星雲.fit" ||
  fail "the zip's fitsfloat-batch.exe's output of 星雲.fit is not fitsfloat.exe's"
sed 's|sample16\.fit|星雲.fit|g' "$scratch/single/FITS-LOG.txt" |
  cmp - "$scratch/batch/out/星雲.fit.log" ||
  fail "the zip's fitsfloat-batch.exe's log of 星雲.fit is not fitsfloat.exe's with that name"
"$build/wine-run" "$folder/fitsfloat-batch.exe" --version </dev/null >"$scratch/version.txt" 2>&1 ||
  fail "fitsfloat-batch.exe --version failed"
[ "$(tr -d '\r' < "$scratch/version.txt")" = "fitsfloat-batch $version" ] ||
  fail "fitsfloat-batch.exe --version does not say $version: $(cat "$scratch/version.txt")"
echo "the Windows zip is fine: $(basename "$zip")"
