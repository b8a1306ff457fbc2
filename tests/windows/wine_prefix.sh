#!/usr/bin/env bash
# The Wine prefix the Windows test programs run in ($WINEPREFIX, in the build folder). The setup of
# ctest's prefix fixture boots it, its cleanup stops what still runs in it:
#
#   wine_prefix.sh boot WINE WINESERVER
#   wine_prefix.sh stop WINESERVER
#
# boot makes the prefix when it has not been booted yet (the first boot takes a quarter of a minute;
# later runs reuse it: delete the folder for a fresh one), then runs one program in it, so that a
# machine where Wine cannot run fails here, saying why. The environment comes from ctest: WINEPREFIX,
# WINEDEBUG=-all and the DLL overrides that keep Wine from offering Mono and Gecko, no DISPLAY.
set -euo pipefail

usage() {
  echo "usage: $0 boot WINE WINESERVER | stop WINESERVER" >&2
  exit 2
}

[[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set (ctest sets it)" >&2; exit 2; }
(($# >= 2)) || usage

case $1 in
  boot)
    (($# == 3)) || usage
    wine=$2 wineserver=$3
    if [[ -z $wine || $wine == *NOTFOUND || ! -x $wine ]]; then
      echo "Wine not found ('$wine'): the Windows test programs cannot run. Install it" \
        "(bash scripts/ensure-packages.sh wine64) and configure this build folder again." >&2
      exit 1
    fi
    if [[ -z $wineserver || $wineserver == *NOTFOUND || ! -x $wineserver ]]; then
      echo "wineserver not found ('$wineserver'): install Wine and configure this build folder again." >&2
      exit 1
    fi
    stamp=$WINEPREFIX/.kesmzn-booted
    log=$WINEPREFIX.boot.log
    if [[ ! -f $stamp ]]; then
      # A prefix without the stamp is one whose boot did not finish: start again from nothing.
      rm -rf "$WINEPREFIX"
      mkdir -p "$(dirname "$WINEPREFIX")"
      started=$SECONDS
      if ! timeout 300 "$wine" wineboot --init >"$log" 2>&1; then
        echo "Wine could not boot a prefix in $WINEPREFIX:" >&2
        cat "$log" >&2
        exit 1
      fi
      timeout 120 "$wineserver" -w
      touch "$stamp"
      echo "booted a new Wine prefix in $WINEPREFIX in $((SECONDS - started)) s"
    fi
    # cmd.exe is Wine's own: it needs nothing of ours, so a failure here is Wine's.
    output=$(timeout 120 "$wine" cmd.exe /c echo wine-runs 2>&1) || true
    if [[ $output != *wine-runs* ]]; then
      echo "Wine cannot run Windows programs on this machine (prefix $WINEPREFIX):" >&2
      echo "$output" >&2
      exit 1
    fi
    echo "$("$wine" --version 2>/dev/null || true) runs programs in $WINEPREFIX"
    ;;
  stop)
    (($# == 2)) || usage
    wineserver=$2
    [[ -x $wineserver ]] || exit 0
    # Stops every process of this prefix; fails only when there was no server left to stop.
    timeout 30 "$wineserver" -k 2>/dev/null || true
    ;;
  *) usage ;;
esac
