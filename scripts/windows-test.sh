#!/usr/bin/env bash
# The Windows tests. Builds both DLLs and the Windows test programs (scripts/windows-build.sh), then
# runs ctest in both Windows builds: build-win32 checks the 32-bit DLLs as files (this machine's kernel
# cannot run 32-bit programs); build-win64 checks the 64-bit ones and runs the test programs under
# Wine against simulated panels, its fixtures setting up the Wine prefix, the panels and the COM ports
# (tests/windows/CMakeLists.txt, docs/WINDOWS.md).
#
#   scripts/windows-test.sh [--panel PATH]
#     --panel PATH  the panel simulator (default build/kesmzn-panel, built in the native build when
#                   missing)
#
# Installs wine64 and the mingw-w64 cross compilers when missing. Fails when any test fails, and when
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

bash scripts/ensure-packages.sh wine64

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
  bash scripts/ensure-packages.sh cmake g++ libcli11-dev libgtest-dev libgmock-dev
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)" --target kesmzn-panel >/dev/null
fi
# The Wine tests' fixture starts the panels from this program.
cmake -S . -B build-win64 -DKESMZN_PANEL="$(realpath "$panel")" >/dev/null

status=0
step "ctest: the 32-bit DLLs"
ctest --test-dir build-win32 --output-on-failure --no-tests=error || status=1
step "ctest: the 64-bit DLLs, and the test programs under Wine"
ctest --test-dir build-win64 --output-on-failure --no-tests=error || status=1

if ((status)); then
  echo "windows-test: FAILED ($((SECONDS - started)) s); the Wine run's files are in build-win64/wine-test/"
  exit 1
fi
echo "windows-test: passed ($((SECONDS - started)) s)"
