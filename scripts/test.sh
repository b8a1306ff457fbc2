#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test. Installs what the tests need and a
# fresh machine may lack (Debian packages, only when missing). docs/TEST-TIME.md says where the time
# goes.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
phase() { printf '\n== test.sh [%d min %02d s] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

source scripts/packages.sh
bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}" "${kesmzn_test_packages[@]}" \
  "${kesmzn_fuzz_packages[@]}" "${kesmzn_bench_packages[@]}"

phase "the build, warnings as errors"
cmake -S . -B build -DKESMZN_WERROR=ON -DKESMZN_TESTS=ON
cmake --build build -j"$(nproc)"

# The sanitizer and fuzz builds need nothing of the runs before them: they are made in the background,
# at the lowest priority, while the tests below wait on pseudo-terminals, timers, a guest and Wine
# more than they compute. Their own runs come at the end, on builds that are then up to date.
background_log=build/background-builds.log
phase "the sanitizer and fuzz builds start in the background (log: $background_log)"
nice -n 19 bash -c 'bash scripts/sanitize.sh --build-only && bash scripts/fuzz.sh --build-only' >"$background_log" 2>&1 &
background=$!
trap 'kill "$background" 2>/dev/null || true' EXIT

# The UART tests boot a guest: they run after, on their own (below).
phase "every test of the build"
# Most tests wait on pseudo-terminals and timers: twice as many as there are cores keep the cores busy.
ctest --test-dir build -j"$((2 * $(nproc)))" --output-on-failure -LE uart

# The driver on the 8250 serial ports of a small Linux guest under QEMU (docs/RELIABILITY.md).
phase "the UART guest"
bash scripts/uart-test.sh

# The benchmark builds and runs: one exchange of each kind, not timed (docs/BENCHMARKS.md).
phase "the benchmark, once"
bash scripts/bench.sh --smoke

# The Windows DLLs: built with mingw-w64, both tested under Wine, the 32-bit one through QEMU (docs/WINDOWS.md).
phase "the Windows DLLs and kesmzn.exe under Wine"
bash scripts/windows-test.sh

phase "waiting for the background builds"
if ! wait "$background"; then
  tail -n 80 "$background_log"
  echo "test.sh: a sanitizer or fuzz build failed (whole log: $background_log)" >&2
  exit 1
fi
trap - EXIT

# The same tests under sanitizers, then every fuzz target for a few seconds (docs/RELIABILITY.md).
phase "the tests under sanitizers"
bash scripts/sanitize.sh
phase "the fuzz targets"
bash scripts/fuzz.sh
phase "all passed"
