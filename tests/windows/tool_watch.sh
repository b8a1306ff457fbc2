#!/usr/bin/env bash
# kesmzn.exe watch on Wine's console in a tmux window: the grid of zones drawn, the arrows select zone
# 003, 2 alone writes nothing, a arms writes and 2 then sets it, the view shows it set, and q quits
# with exit status 0.
#
#   tool_watch.sh WINE EXE PORT
set -uo pipefail

(($# == 3)) || { echo "usage: $0 WINE EXE PORT" >&2; exit 2; }
wine=$1 exe=$2 port=$3
[[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set (ctest sets it)" >&2; exit 2; }
command -v tmux >/dev/null || { echo "FAILED: tmux is not installed (apt-get install tmux)"; exit 1; }

socket=kesmzn-wine-watch-$$
status_file=$(mktemp)
rm -f "$status_file"
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -f "$status_file"' EXIT
tmux -L "$socket" new-session -d -x 110 -y 30 \
  "WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all '$wine' '$exe' watch --port $port --interval 500; echo \$? >'$status_file'; sleep 60"

screen() { tmux -L "$socket" capture-pane -p -t 0; }
# Waits up to 30 s for the screen to show REGEX.
wait_for() {
  for _ in $(seq 300); do
    screen | grep -q -E -- "$1" && return 0
    sleep 0.1
  done
  echo "FAILED: the view never showed $1; it shows:"
  screen
  exit 1
}

wait_for "^kesmzn watch +port $port"
wait_for "read at [0-9:]+"
wait_for "\\[001:[0-9]\\]"
tmux -L "$socket" send-keys -t 0 Right Right
wait_for "\\[003:[0-9]\\]"
tmux -L "$socket" send-keys -t 0 2
wait_for "003 = 2 not written: writes are disarmed"
tmux -L "$socket" send-keys -t 0 a
wait_for "WRITES ARMED"
tmux -L "$socket" send-keys -t 0 2
wait_for "003 = 2 written"
wait_for "\\[003:2\\]"
screen
tmux -L "$socket" send-keys -t 0 q
for _ in $(seq 300); do [[ -s $status_file ]] && break; sleep 0.1; done
[[ -s $status_file ]] || { echo "FAILED: the view did not end on q"; screen; exit 1; }
status=$(<"$status_file")
[[ $status == 0 ]] || { echo "FAILED: exit status $status after q, expected 0"; exit 1; }
echo "drawn, zone 003 set from the keys once armed, ended on q with exit status 0"
