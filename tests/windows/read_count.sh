#!/usr/bin/env bash
# How many ReadFile calls one block read of 255 zones makes under Wine, and whether that stays within
# a limit:
#
#   read_count.sh WINE HOST PORT LIMIT
#
# HOST is kesmzn_win_host.exe, run as "HOST block255 PORT driver.log" in the current folder; PORT leads
# to a simulated panel of 255 zones, paced as a real line. The count comes from Wine's relay trace,
# restricted to ReadFile by the prefix's registry (HKCU\Software\Wine\Debug, RelayInclude; a trace of
# every call would be huge and slow down the read it counts). The host writes a marker line with its
# thread id to standard error right before and right after its one block read; the trace goes to the
# same stream, every line headed by the id of the calling thread. Counted: the calls of that thread
# between the two markers, which are those of the block read alone (ColdStart's come before, the
# listener's and other processes' are on other threads), a call nested in another counted once.
#
# Leaves relay.log (the trace and the markers) and driver.log in the current folder. Exit 0 when the
# host's case held and the count is 1 to LIMIT; no call at all means the trace did not work.
set -euo pipefail
# shellcheck source=relay.sh
source "$(dirname "$0")/relay.sh"

if (($# != 4)); then
  echo "usage: $0 WINE HOST PORT LIMIT" >&2
  exit 2
fi
wine=$1 host=$2 port=$3 limit=$4
relay_check "$wine"
relay_restrict "$wine" 'KERNEL32.ReadFile;KERNELBASE.ReadFile' ReadFile

trace=$PWD/relay.log
status=0
WINEDEBUG=-all,+relay timeout 240 "$wine" "$host" block255 "$port" driver.log 2>"$trace" || status=$?

# Prints "COUNT" then the counted calls, or "none BEGIN END" when a marker is missing.
result=$(awk '
  function lower_line() { return tolower($0) }
  # The host writes its lines in text mode: CR LF.
  { sub(/\r$/, "") }
  /kesmzn-block-read-begin thread / { tid = tolower($NF); on = 1; began = 1; next }
  /kesmzn-block-read-end thread / { on = 0; ended = 1; next }
  on && index(lower_line(), tid ":call ") == 1 && lower_line() ~ /^[0-9a-f]+:call (kernel32|kernelbase)\.readfile\(/ {
    # The first calls are listed, enough to see what each read asked for.
    if (depth++ == 0 && ++count <= 10) calls = calls "\n  " $0
  }
  on && index(lower_line(), tid ":ret ") == 1 && lower_line() ~ /^[0-9a-f]+:ret +(kernel32|kernelbase)\.readfile\(/ {
    if (depth > 0) depth--
  }
  END {
    if (!began || !ended) { print "none " began + 0 " " ended + 0; exit }
    print count + 0 calls (count > 10 ? "\n  ... and " count - 10 " more" : "")
  }' "$trace")
count=${result%%$'\n'*}

if [[ $count != none* ]]; then
  echo "ReadFile calls during one block read of 255 zones: $count (limit $limit)${result#"$count"}"
fi
if ((status != 0)); then
  relay_program_failed "$status" "$trace"
  exit 1
fi
if [[ $count == none* ]]; then
  echo "the block read's markers are not both in $trace (begin, end seen: ${count#none })"
  exit 1
fi
if ((count == 0)); then
  echo "no ReadFile call traced at all: the relay trace did not work ($trace)"
  exit 1
fi
if ((count > limit)); then
  echo "more than $limit ReadFile calls for one block read"
  exit 1
fi
