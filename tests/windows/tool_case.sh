#!/usr/bin/env bash
# One run of kesmzn.exe under Wine, as a user at the Windows console would run it, checked for its exit
# status and its output:
#
#   tool_case.sh WINE EXE STATUS text REGEX ARGS...   standard output and error together match REGEX
#   tool_case.sh WINE EXE STATUS json FILTER ARGS...  each line of standard output is JSON, and jq's
#                                                    FILTER over all of them (-s) is true
#
# The prefix comes from ctest's environment (WINEPREFIX); the working folder holds KESMZN01.int.
set -uo pipefail

(($# >= 5)) || { echo "usage: $0 WINE EXE STATUS text|json CHECK ARGS..." >&2; exit 2; }
wine=$1 exe=$2 expected=$3 kind=$4 check=$5
shift 5
[[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set (ctest sets it)" >&2; exit 2; }

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
timeout 120 "$wine" "$exe" "$@" >"$out" 2>"$err" </dev/null
status=$?

show() {
  echo "kesmzn.exe $* -> exit $status"
  echo "--- standard output:"; cat "$out"
  echo "--- standard error:"; cat "$err"
}

if [[ $status != "$expected" ]]; then
  show "$@"
  echo "FAILED: exit status $status, expected $expected"
  exit 1
fi
case $kind in
  text)
    # Lines end in CR LF at the Windows console.
    if ! cat "$out" "$err" | tr -d '\r' | grep -q -E -- "$check"; then
      show "$@"
      echo "FAILED: no line matches $check"
      exit 1
    fi ;;
  json)
    if ! jq -e -s "$check" "$out" >/dev/null; then
      show "$@"
      echo "FAILED: the JSON lines do not satisfy $check"
      exit 1
    fi ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
show "$@"
