#!/usr/bin/env bash
# What a simulated panel received, from its own log (one line per line on the wire, "SECONDS RX LINE"
# or "SECONDS TX LINE", control bytes escaped as \r and \n): the frames the driver really sent.
#
#   panel_log.sh LOG fixed|regex PATTERN exactly|at-least COUNT
#
# Counts the received lines that begin with PATTERN (a fixed string, or an extended regular expression)
# and compares the count. Exit 0 when it holds; otherwise the count and the last lines received.
set -euo pipefail

if (($# != 5)); then
  echo "usage: $0 LOG fixed|regex PATTERN exactly|at-least COUNT" >&2
  exit 2
fi
log=$1 kind=$2 pattern=$3 compare=$4 expected=$5
[[ -f $log ]] || { echo "no panel log $log: the panels did not run" >&2; exit 1; }

case $kind in
  fixed) count=$(grep -c -F -- " RX $pattern" "$log" || true) ;;
  regex) count=$(grep -c -E -- " RX $pattern" "$log" || true) ;;
  *) echo "fixed or regex, not $kind" >&2; exit 2 ;;
esac
case $compare in
  exactly) ((count == expected)) && held=1 || held=0 ;;
  at-least) ((count >= expected)) && held=1 || held=0 ;;
  *) echo "exactly or at-least, not $compare" >&2; exit 2 ;;
esac

if ((held)); then
  echo "$log: $count lines received $pattern ($compare $expected)"
  exit 0
fi
echo "$log: $count lines received $pattern, expected $compare $expected; the last lines received:"
grep -F ' RX ' "$log" | tail -n 20 || true
exit 1
