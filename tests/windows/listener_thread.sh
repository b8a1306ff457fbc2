#!/usr/bin/env bash
# How the driver asks for its listener's thread, seen in Wine's relay trace: through the C runtime's
# _beginthreadex with a stack of 32768 bytes and STACK_SIZE_PARAM_IS_A_RESERVATION (0x10000), so that
# the size is the thread's whole reservation, not only its first commit. (Wine itself reserves at least
# 1 MiB for any thread, so the reservation a Windows process would get cannot be read back here.)
#
#   listener_thread.sh WINE HOST EVENTS
#
# HOST is kesmzn_win_host.exe, run as "HOST listener EVENTS driver.log" in the current folder; EVENTS
# leads to a panel that sends events, so the listener also has to run and acknowledge them.
set -euo pipefail
# shellcheck source=relay.sh
source "$(dirname "$0")/relay.sh"

if (($# != 3)); then
  echo "usage: $0 WINE HOST EVENTS" >&2
  exit 2
fi
wine=$1 host=$2 port=$3
relay_check "$wine"
relay_restrict "$wine" 'msvcrt._beginthreadex' _beginthreadex

trace=$PWD/relay.log
status=0
WINEDEBUG=-all,+relay timeout 240 "$wine" "$host" listener "$port" driver.log >host.out 2>"$trace" || status=$?
cat host.out
if ((status != 0)); then
  relay_program_failed "$status" "$trace"
  exit 1
fi

# "0024:Call msvcrt._beginthreadex(00000000,00008000,6bd41230,6bd5e7a0,00010000,00000000) ret=6bd412ff":
# the calls that ask for a 32768-byte stack are the driver's (the host's own threads take the default).
calls=$(grep -i -E ':call msvcrt\._beginthreadex\(' "$trace" | tr -d '\r' || true)
if [[ -z $calls ]]; then
  echo "no _beginthreadex call traced at all: the relay trace did not work ($trace)"
  exit 1
fi
listener=""
while IFS= read -r call; do
  arguments=${call#*(}
  arguments=${arguments%%)*}
  IFS=, read -r _ size _ _ flags _ <<<"$arguments"
  if ((16#$size == 32768)); then
    listener=$call
    if ((16#$flags & 0x10000)); then
      echo "the listener's thread: a stack of 32768 bytes, as its reservation: $call"
      exit 0
    fi
  fi
done <<<"$calls"
if [[ -n $listener ]]; then
  echo "the listener's thread asks for 32768 bytes without STACK_SIZE_PARAM_IS_A_RESERVATION: $listener"
else
  echo "no thread was asked for with a stack of 32768 bytes; the calls traced:"
  echo "$calls"
fi
exit 1
