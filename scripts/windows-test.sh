#!/usr/bin/env bash
# The Windows tests. Builds both DLLs and the Windows test programs (scripts/windows-build.sh), then
# runs ctest in both Windows builds: each checks its DLLs as files and runs the test programs under
# Wine against simulated panels, its fixtures setting up the Wine prefix, the panels and the COM ports
# (tests/windows/CMakeLists.txt, docs/WINDOWS.md). The 32-bit programs need 32-bit Wine under QEMU's
# emulator (scripts/wine32.sh); where that cannot be set up (not root, no binfmt_misc) the run says
# it skipped them, and checks the 32-bit DLLs as files only.
#
#   scripts/windows-test.sh [--panel PATH]
#     --panel PATH  the panel simulator (default build/kesmzn-panel, built in the native build when
#                   missing)
#
# Installs Wine and the mingw-w64 cross compilers when missing. Fails when any test fails, and when
# wine64 cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."

panel=build/kesmzn-panel
while (($#)); do
  case $1 in
    --panel) panel=${2:?--panel needs a path}; shift 2 ;;
    *) echo "usage: $0 [--panel PATH]" >&2; exit 2 ;;
  esac
done

started=$SECONDS
step() { printf '[%3ds] %s\n' $((SECONDS - started)) "$*"; }

# tmux and jq: the tests drive kesmzn.exe's live view and read its JSON; unzip unpacks the zips.
source scripts/packages.sh
bash scripts/ensure-packages.sh "${kesmzn_windows_test_packages[@]}"

step "building the Windows DLLs and test programs"
build_log=$(mktemp -t kesmzn-windows-build.XXXXXX)
trap 'rm -f "$build_log"' EXIT
if ! bash scripts/windows-build.sh >"$build_log" 2>&1; then
  tail -n 60 "$build_log"
  echo "windows-test: the Windows build failed" >&2
  exit 1
fi

if [[ ! -x $panel ]]; then
  if [[ $panel != build/kesmzn-panel ]]; then echo "no panel simulator at $panel" >&2; exit 2; fi
  step "building the panel simulator (native build)"
  bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}" "${kesmzn_test_packages[@]}"
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)" --target kesmzn-panel >/dev/null
fi
# 32-bit programs run through an emulator registered for this run alone, and unregistered when it ends.
step "setting up 32-bit Wine"
wine32=""
wine32_why=$(mktemp -t kesmzn-wine32.XXXXXX)
trap 'rm -f "$build_log" "$wine32_why"; bash scripts/wine32.sh remove 2>/dev/null || true' EXIT
if wine32=$(bash scripts/wine32.sh setup build-win32/wine32 2>"$wine32_why"); then
  step "32-bit Wine runs: $wine32"
else
  wine32=""
  echo "windows-test: SKIPPED the i686 programs under 32-bit Wine: $(tail -n 1 "$wine32_why")"
fi

# The Wine tests' fixtures start the panels from this program.
cmake -S . -B build-win64 -DKESMZN_PANEL="$(realpath "$panel")" >/dev/null
cmake -S . -B build-win32 -DKESMZN_PANEL="$(realpath "$panel")" -DKESMZN_WINE32="$wine32" >/dev/null

# The two runs share nothing (each build folder has its own prefix, panels, links and logs under
# wine-test/, each watch test its own tmux server) and mostly wait on Wine and the emulator: they run
# side by side, each into a log of its own that is shown whole once both have ended.
status=0
if [[ -n $wine32 ]]; then
  step "ctest, side by side: the 32-bit DLLs and the test programs under 32-bit Wine; the 64-bit ones under wine64"
else
  step "ctest, side by side: the 32-bit DLLs (as files only); the 64-bit DLLs and the test programs under wine64"
fi
win32_log=build-win32/windows-ctest.log
win64_log=build-win64/windows-ctest.log
ctest --test-dir build-win32 --output-on-failure --no-tests=error >"$win32_log" 2>&1 &
win32_run=$!
ctest --test-dir build-win64 --output-on-failure --no-tests=error >"$win64_log" 2>&1 &
win64_run=$!
# Under set -e a kill of a run that has already ended would make the trap, and so the script, fail.
trap 'kill "$win32_run" "$win64_run" 2>/dev/null || true; rm -f "$build_log" "$wine32_why"; bash scripts/wine32.sh remove 2>/dev/null || true' EXIT
wait "$win32_run" || status=1
wait "$win64_run" || status=1
trap 'rm -f "$build_log" "$wine32_why"; bash scripts/wine32.sh remove 2>/dev/null || true' EXIT
for log in "$win32_log" "$win64_log"; do
  step "ctest in ${log%%/*}:"
  cat "$log"
done

if ((status)); then
  echo "windows-test: FAILED ($((SECONDS - started)) s); the Wine runs' files are in build-win32/wine-test/ and build-win64/wine-test/"
  exit 1
fi
echo "windows-test: passed ($((SECONDS - started)) s)"
