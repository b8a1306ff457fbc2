#!/usr/bin/env bash
# Installs the Debian packages named as arguments that this machine lacks; does nothing when every one
# is there. Both set-up commands of the README call it. apt's own progress lines show, so that a long
# install on a fresh machine is seen to move.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]} (apt-get update, then apt-get install)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
else
  echo "all there: $*"
fi
