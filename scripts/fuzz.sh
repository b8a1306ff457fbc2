#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (build folder build-rel-fuzz) and runs each for a bounded time as a ctest test of label fuzz
# (fuzz/CMakeLists.txt lists the targets and says how each runs), on its seed corpus in
# fuzz/corpus/<target> and on what earlier runs found (build-rel-fuzz/corpus/<target>). A crash, a
# sanitizer report, a broken check or a hang fails the script; the input is left in
# build-rel-fuzz/artifacts/.
#
#
# Then the randomized check of the driver against simulated panels (tests/reliability/model_check_test.cpp)
# runs longer than in the tests, from a new seed each time (KESMZN_MODEL_SEED chooses one): its four
# shards side by side, each drawing new cases for the seconds given (at least 50), from the plain
# build's program (build/, configured and built here when it is not there). A finding fails the script;
# each names its case, which the test replays (KESMZN_MODEL_REPLAY, tests/reliability/model_check_test.cpp).
#
# Usage: scripts/fuzz.sh [--build-only] [seconds per target, default 3] [target...]
#   --build-only: builds the targets and runs none (the test command builds them in the background)
#   scripts/fuzz.sh                       every target, 3 s each, and the check for 50 s (the test
#                                         command's run)
#   scripts/fuzz.sh 3600 fuzz_unsolicited one target for an hour
#   scripts/fuzz.sh 1800 model            the check alone, for half an hour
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
targets=()
run_model=$(($# == 0))
for target in "$@"; do
  if [[ $target == model ]]; then run_model=1; else targets+=("$target"); fi
done

fuzzing=$((${#targets[@]} > 0 || $# == 0))  # not when the check alone is asked for

if ((fuzzing)); then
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
fi
((build_only)) && exit 0

# The targets named, or every one: each test is named as its target.
select=()
if ((${#targets[@]})); then
  select=(-R "^($(IFS='|'; echo "${targets[*]}"))\$")
fi
if ((fuzzing)); then
  echo "fuzzing for ${seconds} s each"
  if ! ctest --test-dir "$build/fuzz" -L fuzz "${select[@]}" -j"$(nproc)" --output-on-failure --no-tests=error; then
    echo "fuzz: FAILED (inputs in $build/artifacts/, whole output in $build/fuzz/Testing/Temporary/LastTest.log)" >&2
    exit 1
  fi
fi
((run_model)) || exit 0

# The plain build's options, as the test command configures it.
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DKESMZN_WERROR=ON -DKESMZN_TESTS=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
fi
logs=$build/model
mkdir -p "$logs"
cmake --build build -j"$(nproc)" --target model_check_tests >"$logs/build.log" 2>&1 ||
  { tail -n 80 "$logs/build.log"; echo "build of model_check_tests failed (whole log: $logs/build.log)" >&2; exit 1; }
model_seconds=$((seconds > 50 ? seconds : 50))
model_seed=${KESMZN_MODEL_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "model check: seed $model_seed, 4 shards of ${model_seconds} s side by side (logs: $logs/)"
pids=()
for shard in 0 1 2 3; do
  KESMZN_MODEL_SEED=$model_seed KESMZN_MODEL_SECONDS=$model_seconds \
    build/model_check_tests --gtest_filter="*/$shard" >"$logs/shard$shard.log" 2>&1 &
  pids+=($!)
done
failed=0
for shard in 0 1 2 3; do
  if ! wait "${pids[$shard]}"; then
    failed=1
    cat "$logs/shard$shard.log"
  fi
  grep -h '^model check, seed' "$logs/shard$shard.log" || true
done
if ((failed)); then
  echo "model check: FAILED with seed $model_seed (each finding above names its case; replay one with KESMZN_MODEL_REPLAY=<case> build/model_check_tests --gtest_filter='*/0')" >&2
  exit 1
fi
