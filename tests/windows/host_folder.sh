#!/usr/bin/env bash
# kesmzn.exe and kesmzn.dll copied into a host's folder, beside a zubpro.dll that exports only the four
# services a host lends its drivers: the program must end with one message that names the controls it
# lacks and says to run it from its own folder, the status of a set-up failure (1), and no crash
# report of Wine's.
#
#   host_folder.sh WINE FOLDER HOST_ZUBPRO DEST ARGS...
#     FOLDER       the unpacked zip's folder (its kesmzn.exe and kesmzn.dll are copied)
#     HOST_ZUBPRO  the stand-in for the host's zubpro.dll
#     DEST         the host's folder, made afresh
set -uo pipefail

(($# >= 5)) || { echo "usage: $0 WINE FOLDER HOST_ZUBPRO DEST ARGS..." >&2; exit 2; }
wine=$1 folder=$2 host_zubpro=$3 dest=$4
shift 4
rm -rf "$dest" && mkdir -p "$dest" || exit 1
cp "$folder/kesmzn.exe" "$folder/kesmzn.dll" "$dest/" || exit 1
cp "$host_zubpro" "$dest/zubpro.dll" || exit 1
cd "$dest" || exit 1

output=$(timeout 120 "$wine" "$dest/kesmzn.exe" "$@" 2>&1 </dev/null)
status=$?
# Lines end in CR LF at the Windows console.
text=$(tr -d '\r' <<<"$output" | sed '/^[[:space:]]*$/d')

fail() {
  echo "kesmzn.exe $* beside the host's zubpro.dll -> exit $status"
  echo "--- output:"
  echo "$text"
  echo "FAILED: $failure"
  exit 1
}
failure=""
if [[ $status != 1 ]]; then
  failure="exit status $status, expected 1 (the driver's set-up failed)"
elif grep -qiE 'unhandled|exception|backtrace|^wine: ' <<<"$text"; then
  failure="Wine reported a crash"
elif [[ $(grep -c . <<<"$text") != 1 ]]; then
  failure="the output is not one line"
elif ! grep -q "own folder" <<<"$text"; then
  failure="the message does not say to run kesmzn.exe from its own folder"
else
  for name in ZubSetLogFile ZubSetLogMask ZubSetTickMs ZubFindClient ZubStopClient; do
    grep -qw "$name" <<<"$text" || { failure="the message does not name $name"; break; }
  done
fi
[[ -z $failure ]] || fail "$@"
echo "kesmzn.exe $* beside the host's zubpro.dll -> exit $status"
echo "$text"
