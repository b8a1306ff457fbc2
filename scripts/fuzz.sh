#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (build folder build-rel-fuzz) and runs each for a bounded time as a ctest test of label fuzz
# (fuzz/CMakeLists.txt lists the targets and says how each runs), on its seed corpus in
# fuzz/corpus/<target> and on what earlier runs found (build-rel-fuzz/corpus/<target>). A crash, a
# sanitizer report, a broken check or a hang fails the script; the input is left in
# build-rel-fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [--build-only] [seconds per target, default 3] [target...]
#   --build-only: builds the targets and runs none (the test command builds them in the background)
#   scripts/fuzz.sh                       every target, 3 s each (the test command's run)
#   scripts/fuzz.sh 3600 fuzz_unsolicited one target for an hour
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
if [[ ${1:-} == --build-only ]]; then
  build_only=1
  shift
fi
seconds=${1:-3}
shift || true
build=build-rel-fuzz
targets=("$@")

# Line tables only: a report still names every file and line.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESMZN_FUZZ=ON \
  -DKESMZN_SANITIZE=address,undefined -DKESMZN_TESTS=OFF -DKESMZN_WERROR=ON -DKESMZN_FUZZ_SECONDS="$seconds" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]:-fuzz_targets}" >"$build/build.log" 2>&1; then
  tail -n 80 "$build/build.log"
  echo "build in $build failed (whole log: $build/build.log)" >&2
  exit 1
fi
((build_only)) && exit 0

# The targets named, or every one: each test is named as its target.
select=()
if ((${#targets[@]})); then
  select=(-R "^($(IFS='|'; echo "${targets[*]}"))\$")
fi
echo "fuzzing for ${seconds} s each"
if ! ctest --test-dir "$build/fuzz" -L fuzz "${select[@]}" -j"$(nproc)" --output-on-failure --no-tests=error; then
  echo "fuzz: FAILED (inputs in $build/artifacts/, whole output in $build/fuzz/Testing/Temporary/LastTest.log)" >&2
  exit 1
fi
