#!/usr/bin/env bash
# The Windows zip, as an engineer gets it:
#
#   zip_folder.sh contents ZIP         it holds one folder, named as the zip, with exactly kesmzn.exe,
#                                      kesmzn.dll, zubpro.dll and README.txt
#   zip_folder.sh unpack ZIP DEST      unpacked into DEST, made afresh, with the panel's password file
#                                      KESMZN01.int added to the unpacked folder, where the tests run
set -euo pipefail

(($# >= 2)) || { echo "usage: $0 contents ZIP | unpack ZIP DEST" >&2; exit 2; }
check=$1 zip=$2
[[ -f $zip ]] || { echo "FAILED: no zip at $zip: build it first (scripts/windows-build.sh)"; exit 1; }
folder=$(basename "$zip" .zip)

case $check in
  contents)
    found=$(unzip -Z1 "$zip" | grep -v '/$' | sort | paste -sd ' ')
    expected="$folder/README.txt $folder/kesmzn.dll $folder/kesmzn.exe $folder/zubpro.dll"
    if [[ $found != "$expected" ]]; then
      echo "FAILED: $zip holds: $found"
      echo "  expected: $expected"
      exit 1
    fi
    echo "$zip: $found" ;;
  unpack)
    dest=${3:?unpack needs a folder}
    rm -rf "$dest"
    mkdir -p "$dest"
    unzip -q "$zip" -d "$dest"
    printf 'PASSWORD=1234\r\n' >"$dest/$folder/KESMZN01.int"
    echo "unpacked into $dest/$folder: $(ls "$dest/$folder" | paste -sd ' ')" ;;
  *) echo "unknown check $check" >&2; exit 2 ;;
esac
