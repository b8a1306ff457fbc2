#!/usr/bin/env bash
# The simulated panels the Windows test programs talk to, each on a pseudo-terminal of its own. The
# setup of ctest's panels fixture starts them, its cleanup stops them:
#
#   panels.sh start PROGRAM DIR NAME OPTIONS [NAME OPTIONS]...
#   panels.sh stop DIR
#
# start runs PROGRAM (kesmzn-panel of the native build) once for each NAME, with OPTIONS (one word,
# split at blanks), and leaves in DIR: NAME, a link to its pseudo-terminal; NAME.log, every line it
# received and sent; NAME.pid; NAME.out, its device and, once stopped, its summary. It waits for each
# panel to give its device. Panels of an earlier run still recorded in DIR are stopped first.
# stop stops the panels recorded in DIR by their process ids and prints their summaries.
set -euo pipefail

usage() {
  echo "usage: $0 start PROGRAM DIR NAME OPTIONS [NAME OPTIONS]... | stop DIR" >&2
  exit 2
}

# Whether pid is still the panel started for DIR/NAME (and not a process that got its id since).
is_our_panel() {
  local pid=$1 link=$2 state command
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [[ $state != Z ]] || return 1
  command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ $command == *" --link $link "* ]]
}

stop_panels() {
  local dir=$1 pid_file pid name link
  for pid_file in "$dir"/*.pid; do
    [[ -f $pid_file ]] || continue
    name=$(basename "$pid_file" .pid)
    link=$dir/$name
    pid=$(<"$pid_file")
    if [[ $pid =~ ^[0-9]+$ ]] && is_our_panel "$pid" "$link"; then
      kill -TERM "$pid" 2>/dev/null || true
      # It ends its loop and writes its summary within a moment; a panel that hangs is killed.
      for _ in $(seq 100); do is_our_panel "$pid" "$link" || break; sleep 0.1; done
      if is_our_panel "$pid" "$link"; then
        echo "the $name panel (pid $pid) did not stop on SIGTERM: killed"
        kill -KILL "$pid" 2>/dev/null || true
      fi
      echo "$name: $(tail -n 1 "$dir/$name.out" 2>/dev/null)"
    fi
    rm -f "$pid_file"
  done
}

(($# >= 2)) || usage
case $1 in
  start)
    (($# >= 5 && ($# - 3) % 2 == 0)) || usage
    program=$2 dir=$3
    shift 3
    if [[ ! -x $program ]]; then
      echo "no panel simulator at $program: build it in the native build" \
        "(cmake --build build --target kesmzn-panel; scripts/windows-test.sh does)" >&2
      exit 1
    fi
    mkdir -p "$dir"
    stop_panels "$dir"
    while (($#)); do
      name=$1
      read -ra options <<<"$2"
      shift 2
      rm -f "$dir/$name.log" "$dir/$name.out" "$dir/$name.err"
      # --duration ends it on its own should the run be killed before its cleanup.
      "$program" --link "$dir/$name" --log "$dir/$name.log" --quiet --duration 1800 "${options[@]}" \
        </dev/null >"$dir/$name.out" 2>"$dir/$name.err" &
      echo $! >"$dir/$name.pid"
      for _ in $(seq 200); do
        [[ -s $dir/$name.out ]] && break
        is_our_panel "$(<"$dir/$name.pid")" "$dir/$name" || break
        sleep 0.1
      done
      if [[ ! -s $dir/$name.out || ! -L $dir/$name ]]; then
        echo "the $name panel did not start: $(cat "$dir/$name.err")" >&2
        stop_panels "$dir"
        exit 1
      fi
      echo "$name panel: $dir/$name -> $(head -n 1 "$dir/$name.out") (kesmzn-panel ${options[*]})"
    done
    ;;
  stop)
    (($# == 2)) || usage
    stop_panels "$2"
    ;;
  *) usage ;;
esac
