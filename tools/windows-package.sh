#!/bin/sh
# windows-package.sh WINDOWS-BUILD: zips what a Windows user downloads from
# the programs of the Windows build in WINDOWS-BUILD, run from the top of the
# tree (`make windows-package`): WINDOWS-BUILD/fitsfloat-VERSION-win64.zip,
# one folder of both programs stripped of their debugging information (a
# tenth of their size), the README, opened by what a Windows user does with
# the zip (doc/windows-readme.txt), the licenses and the sample image. The
# texts are Windows text files: a .txt opens in Notepad on any Windows, where
# a .md has no program, and CR LF and README's UTF-8 mark keep an older
# Notepad from showing one long line or the wrong characters.
set -eu
build=$1
. tools/package-common.sh
folder=$build/package/$windows_name
zip=$build/$windows_name.zip
rm -rf "$build/package" "$zip"
mkdir -p "$folder"
for program in fitsfloat fitsfloat-batch; do
  x86_64-w64-mingw32-strip -o "$folder/$program.exe" "$build/$program.exe"
done
{
  printf '\357\273\277'
  sed "s/fitsfloat-VERSION-win64/$windows_name/" doc/windows-readme.txt | cat - README.md |
    sed 's/$/\r/'
} >"$folder/README.txt"
sed 's/$/\r/' LICENSE >"$folder/LICENSE.txt"
# cfitsio, linked into both programs, asks for its notice in every copy.
tar -xzOf third_party/cfitsio_4.2.0.orig.tar.gz cfitsio-4.2.0/License.txt | sed 's/$/\r/' \
  >"$folder/CFITSIO-LICENSE.txt"
cp examples/sample16.fit "$folder/"
absolute_zip=$(cd "$build" && pwd)/$windows_name.zip
(cd "$build/package" && zip -q -r -X -9 "$absolute_zip" "$windows_name")
echo "made $zip"
