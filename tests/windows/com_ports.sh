#!/usr/bin/env bash
# The COM ports of the Wine prefix, mapped to the simulated panels' pseudo-terminals:
#
#   com_ports.sh map WINE WINESERVER COMn=LINK...   the setup of ctest's COM ports fixture
#   com_ports.sh check COMn LINK                      COMn still leads to the device LINK points at
#
# A port is a link in the prefix's dosdevices folder (com1 -> /dev/pts/3). Wine's mount manager
# rewrites those links at every start for the serial devices it finds (with /dev/ttyS0 present, com1
# goes back to /dev/ttyS0, and the driver would talk to that), unless the registry key
# HKLM\Software\Wine\Ports names the device of the port: the key holds the mapping, the links follow
# it. So map writes the key, lets the prefix stop so that its next start reads it, and writes the
# links. check, after the programs ran, shows that the mapping held.
set -euo pipefail

usage() {
  echo "usage: $0 map WINE WINESERVER COMn=LINK... | check COMn LINK" >&2
  exit 2
}

[[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set (ctest sets it)" >&2; exit 2; }
(($# >= 1)) || usage

# The pseudo-terminal a panel's link points at.
device_of() {
  [[ -L $1 ]] || { echo "no panel link at $1: is the panel running?" >&2; exit 1; }
  realpath "$1"
}

case $1 in
  map)
    (($# >= 4)) || usage
    wine=$2 wineserver=$3
    shift 3
    declare -A devices=()
    for mapping in "$@"; do
      [[ $mapping =~ ^(COM[0-9]+)=(.+)$ ]] || usage
      devices[${BASH_REMATCH[1]}]=$(device_of "${BASH_REMATCH[2]}")
    done
    dir=$(dirname "$WINEPREFIX")
    {
      printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
      for com in "${!devices[@]}"; do printf '"%s"="%s"\n' "$com" "${devices[$com]}"; done
    } >"$dir/com_ports.reg"
    if ! (cd "$dir" && timeout 120 "$wine" regedit /S com_ports.reg) >"$dir/com_ports.log" 2>&1; then
      echo "regedit could not write the COM ports into the prefix:" >&2
      cat "$dir/com_ports.log" >&2
      exit 1
    fi
    timeout 120 "$wineserver" -w
    for com in "${!devices[@]}"; do
      ln -sfn "${devices[$com]}" "$WINEPREFIX/dosdevices/${com,,}"
      echo "$com -> ${devices[$com]}"
    done
    ;;
  check)
    (($# == 3)) || usage
    com=$2
    expected=$(device_of "$3")
    target=$(readlink "$WINEPREFIX/dosdevices/${com,,}" || true)
    if [[ $target != "$expected" ]]; then
      echo "$com led to ${target:-nothing}, not to $expected ($3)"
      exit 1
    fi
    echo "$com led to $expected ($3)"
    ;;
  *) usage ;;
esac
