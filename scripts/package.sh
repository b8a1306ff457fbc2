#!/usr/bin/env bash
# Builds the Debian package kesmzn_<version>_amd64.deb with CPack's DEB generator, from a build folder
# (build/, the test command's, by default) and the objects already built there: what the package takes
# is built only where it is not yet, and stripped on its way into the package. Prints the package's
# path on its last line.
#
# Usage: scripts/package.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

source scripts/packages.sh
bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}" "${kesmzn_package_packages[@]}" >&2

# A folder of its own when there is none yet: the programs and libraries alone, no tests.
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESMZN_TESTS=OFF >&2
fi
cmake --build "$build" -j"$(nproc)" --target kesmzn_installed >&2

build=$(cd "$build" && pwd)
rm -rf "$build/package"
(cd "$build" && cpack --config CPackConfig.cmake) >&2
packages=("$build"/package/kesmzn_*_amd64.deb)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
  echo "package.sh: cpack made no kesmzn_*_amd64.deb in $build/package" >&2
  exit 1
fi
echo "${packages[0]}"
