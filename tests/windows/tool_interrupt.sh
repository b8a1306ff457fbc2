#!/usr/bin/env bash
# Ctrl-C ends kesmzn.exe's poll in order under Wine: its statistics, then exit status 130. Wine turns
# the SIGINT into the console's Ctrl-C event, as the Windows console does for the key.
#
#   tool_interrupt.sh WINE EXE ARGS...
set -uo pipefail

(($# >= 3)) || { echo "usage: $0 WINE EXE ARGS..." >&2; exit 2; }
wine=$1 exe=$2
shift 2
[[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set (ctest sets it)" >&2; exit 2; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$wine" "$exe" "$@" >"$out" 2>&1 </dev/null &
pid=$!
# Interrupted once it has read twice.
for _ in $(seq 300); do
  (($(grep -c ' = ' "$out") >= 2)) && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$pid" 2>/dev/null
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "FAILED: kesmzn.exe $* did not end within 30 s of Ctrl-C"
  cat "$out"
  exit 1
fi
wait "$pid"
status=$?
cat "$out"
[[ $status == 130 ]] || { echo "FAILED: exit status $status after Ctrl-C, expected 130"; exit 1; }
grep -q -E '^[0-9]+ reads sent, [0-9]+ answered' "$out" || { echo "FAILED: no statistics after Ctrl-C"; exit 1; }
echo "ended by Ctrl-C with its statistics, exit 130"
