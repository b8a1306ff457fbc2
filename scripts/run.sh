#!/usr/bin/env bash
# The main job: builds the driver, the kesmzn command and the simulated panel kesmzn-panel, and runs its demo on a panel simulated
# in-process. Installs the Debian packages the build needs when they are missing. Each step says what
# it does, and the package installer and the build show their own progress lines: a first run on a
# fresh machine takes minutes. KESMZN_BUILD_DIR names another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KESMZN_BUILD_DIR:-build}

step() { printf '\n== run.sh step %s of 3: %s\n' "$1" "$2"; }

source scripts/packages.sh
step 1 "the Debian packages the build needs (${kesmzn_build_packages[*]} ${kesmzn_serve_packages[*]}), installed if missing"
bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}"

# A folder configured before keeps its settings (a test build stays one); a new one skips the tests.
if [[ -f $build/CMakeCache.txt ]]; then
  step 2 "building the driver, the kesmzn command and the simulated panel kesmzn-panel in $build"
else
  step 2 "configuring $build, then building the driver, the kesmzn command and kesmzn-panel (the first build takes a few minutes)"
  cmake -S . -B "$build" -DKESMZN_TESTS=OFF
fi
cmake --build "$build" -j"$(nproc)" --target kesmzn_driver kesmzn kesmzn-panel

step 3 "the demo on a panel simulated in-process: $build/kesmzn demo $*"
exec "$build/kesmzn" demo "$@"
