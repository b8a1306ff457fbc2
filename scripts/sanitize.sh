#!/usr/bin/env bash
# The tests under sanitizers, each kind in a build folder of its own (every library, libzubpro
# included, built with the same sanitizer):
#   asan: AddressSanitizer with UndefinedBehaviorSanitizer and leak checks, every test
#         (build-rel-asan);
#   tsan: ThreadSanitizer, the tests where threads meet: listener passes against host requests, port
#         requests against passes and reads, many instances, the port table, a close under a read, the
#         listener thread's life (build-rel-tsan).
# Warnings are not errors here: the plain build checks them, and the sanitizers' instrumentation makes
# g++ warn inside the standard headers.
#
# Usage: scripts/sanitize.sh [--build-only] [asan] [tsan]   (both when none is named)
#   --build-only: configures and builds the folders, runs nothing (the test command builds them in the
#   background while the plain tests run, then runs this script again, whose builds are then up to date).
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
if [[ ${1:-} == --build-only ]]; then
  build_only=1
  shift
fi
kinds=("$@")
if ((${#kinds[@]} == 0)); then kinds=(asan tsan); fi
jobs=$(nproc)
# Most tests wait on pseudo-terminals and timers: twice as many as there are cores keep the cores busy.
test_jobs=$((2 * jobs))

# -O1 and line tables only (-g1), as the sanitizers' own guides advise: a report still names every
# file and line, and these instrumented builds took twice as long as the plain one with -O2 -g.
configure() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESMZN_SANITIZE="$2" -DKESMZN_TESTS=ON \
    -DKESMZN_WERROR=OFF -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
}

# The instrumented builds' warnings from inside the standard headers go to a log; its end is shown
# when the build fails.
build_logged() {
  local folder=$1
  shift
  if ! cmake --build "$folder" -j"$jobs" "$@" >"$folder/build.log" 2>&1; then
    tail -n 80 "$folder/build.log"
    echo "build in $folder failed (whole log: $folder/build.log)" >&2
    exit 1
  fi
}

run_asan() {
  local build=build-rel-asan
  configure "$build" address,undefined
  build_logged "$build"
  ((build_only)) && return
  # The Python host (label python) loads libzubpro into an interpreter that is not instrumented, which
  # the AddressSanitizer runtime refuses; the plain build runs it. The UART guest (label uart) runs there
  # only too: its program replaces read and write, as the AddressSanitizer runtime does. The leak
  # checks' suppressions (tests/lsan.supp) name the blocks that hosts keep on purpose.
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    ctest --test-dir "$build" -j"$test_jobs" --output-on-failure -LE 'python|uart'
}

run_tsan() {
  local build=build-rel-tsan
  configure "$build" thread
  # Only the programs that hold cases where threads meet (tests/CMakeLists.txt, TSAN_CASES), and of
  # them only those cases (label tsan).
  build_logged "$build" --target kesmzn_tsan_programs
  ((build_only)) && return
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$build" -j"$jobs" --output-on-failure -L tsan
}

for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) ((build_only)) || echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"; run_asan ;;
    tsan) ((build_only)) || echo "== concurrency tests under ThreadSanitizer"; run_tsan ;;
    *) echo "unknown kind: $kind (asan or tsan)" >&2; exit 2 ;;
  esac
done
