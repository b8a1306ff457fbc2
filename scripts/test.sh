#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test. Installs what the tests need and a
# fresh machine may lack (Debian packages, only when missing). docs/TEST-TIME.md says where the time
# goes.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
phase() { printf '\n== test.sh [%d min %02d s] %s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)) "$*"; }

source scripts/packages.sh
bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}" \
  "${kesmzn_test_build_packages[@]}" "${kesmzn_fuzz_packages[@]}" "${kesmzn_bench_packages[@]}" \
  "${kesmzn_package_packages[@]}"

# What only runs, the tests' peers (Mosquitto, mbpoll, ...) and the guest's and the Windows run's
# packages (QEMU, Wine, 32-bit Wine, mingw-w64: minutes on a fresh machine), is installed in the
# background while the build runs; the tests wait for it.
later_packages_log=$(mktemp -t kesmzn-later-packages.XXXXXX)
{
  bash scripts/ensure-packages.sh "${kesmzn_test_peer_packages[@]}" "${kesmzn_uart_packages[@]}" \
    "${kesmzn_windows_build_packages[@]}" "${kesmzn_windows_test_packages[@]}" &&
    if ((EUID == 0)); then bash scripts/wine32.sh install build-win32/wine32; fi
} >"$later_packages_log" 2>&1 &
later_packages=$!
trap 'kill "$later_packages" 2>/dev/null || true' EXIT

phase "the build, warnings as errors"
# Line tables only (-g1): every failure still names its file and line, and the full debug information,
# which no test reads, makes each file take about 40% longer to compile.
# The benchmark is built here too (the same options as scripts/bench.sh's own folder, whose second
# build of the driver would be waste); its smoke check, one exchange of each kind, not timed, is a test
# of this build (label bench, docs/BENCHMARKS.md).
cmake -S . -B build -DKESMZN_WERROR=ON -DKESMZN_TESTS=ON -DKESMZN_BENCH=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j"$(nproc)"

# The sanitizer and fuzz builds need nothing of the runs before them: they are made in the background
# while the tests below wait on pseudo-terminals, timers and a guest more than they compute. The
# AddressSanitizer build, the longest, comes first (nice 10); the ThreadSanitizer and fuzz builds take
# what is left (nice 19).
asan_log=build/asan-build.log
others_log=build/tsan-fuzz-builds.log
windows_log=build/windows-build.log
phase "the sanitizer and fuzz builds start in the background (logs: $asan_log, $others_log)"
nice -n 10 bash scripts/sanitize.sh --build-only asan >"$asan_log" 2>&1 &
asan_build=$!
nice -n 19 bash -c 'bash scripts/sanitize.sh --build-only tsan && bash scripts/fuzz.sh --build-only' >"$others_log" 2>&1 &
other_builds=$!
windows_build=""
trap 'kill "$asan_build" "$other_builds" "$later_packages" $windows_build 2>/dev/null || true' EXIT

# A background build that failed: the end of its log, and the run ends.
wait_for_build() {
  if ! wait "$1"; then
    tail -n 80 "$2"
    echo "test.sh: a background build failed (whole log: $2)" >&2
    exit 1
  fi
}

phase "waiting for the packages that only run"
if ! wait "$later_packages"; then
  tail -n 20 "$later_packages_log"
  echo "test.sh: the background install failed (above); trying once more in the foreground" >&2
  bash scripts/ensure-packages.sh "${kesmzn_test_peer_packages[@]}" "${kesmzn_windows_build_packages[@]}" \
    "${kesmzn_windows_test_packages[@]}"
fi
rm -f "$later_packages_log"

# The UART tests boot a guest: they run after, on their own (below).
phase "every test of the build"
# Most tests wait on pseudo-terminals and timers: twice as many as there are cores keep the cores busy.
ctest --test-dir build -j"$((2 * $(nproc)))" --output-on-failure -LE uart

# The driver on the 8250 serial ports of a small Linux guest under QEMU (docs/RELIABILITY.md).
phase "the UART guest"
bash scripts/uart-test.sh

phase "waiting for the AddressSanitizer build"
wait_for_build "$asan_build" "$asan_log"

# The Windows programs are compiled (mingw-w64, nice 19) while the tests under AddressSanitizer mostly
# wait: the cores they leave idle build them. Wine runs them afterwards.
phase "the Windows build starts in the background (log: $windows_log)"
nice -n 19 bash scripts/windows-build.sh >"$windows_log" 2>&1 &
windows_build=$!

# The same tests under sanitizers, then every fuzz target for a few seconds (docs/RELIABILITY.md).
phase "the tests under AddressSanitizer (the ThreadSanitizer, fuzz and Windows builds go on beside them)"
bash scripts/sanitize.sh asan
phase "waiting for the ThreadSanitizer and fuzz builds"
wait_for_build "$other_builds" "$others_log"
phase "the tests under ThreadSanitizer"
bash scripts/sanitize.sh tsan
phase "the fuzz targets"
# The randomized check after them from a seed of its own, fixed so that the test command gives the same
# verdict on the same code; scripts/fuzz.sh alone draws a new seed each run.
KESMZN_MODEL_SEED=${KESMZN_MODEL_SEED:-3301} bash scripts/fuzz.sh

# The Windows DLLs and kesmzn.exe, tested under Wine, the 32-bit ones through QEMU (docs/WINDOWS.md);
# the script's own build step finds them built.
phase "waiting for the Windows build"
wait_for_build "$windows_build" "$windows_log"
trap - EXIT
phase "the Windows DLLs and kesmzn.exe under Wine"
bash scripts/windows-test.sh
phase "all passed"
