#!/usr/bin/env bash
# Builds the benchmark (RelWithDebInfo, the build the project ships, in build-bench/) and prints its
# tables: each exchange against simulated panels on paced pseudo-terminals, with its floor, CPU time
# and system calls; a libmodbus RTU client measured the same way as the reference; many instances at
# once; idle instances (docs/BENCHMARKS.md reads them).
#   bash scripts/bench.sh            the full run (a few minutes)
#   bash scripts/bench.sh --smoke    checks only that it builds and runs (CI; well under a minute): the
#                                    ctest test of label bench
# Further arguments of a full run go to build-bench/kesmzn-bench (--iterations N, --benchmark_filter=REGEX ...).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
bash scripts/ensure-packages.sh "${kesmzn_build_packages[@]}" "${kesmzn_serve_packages[@]}" "${kesmzn_bench_packages[@]}"

# The system-call counters open the raw_syscalls tracepoint by its id, which tracefs shows: mount it
# where a fresh machine has not (root only; without it the benchmark runs and leaves those columns empty).
if [[ ! -e /sys/kernel/tracing/events/raw_syscalls/sys_enter/id && -d /sys/kernel/tracing && $EUID -eq 0 ]]; then
  mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null || true
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESMZN_BENCH=ON -DKESMZN_TESTS=OFF -DKESMZN_WERROR=ON >/dev/null
cmake --build build-bench -j2 --target kesmzn-bench >/dev/null

if [[ "${1:-}" == "--smoke" ]]; then
  # Not timed: one exchange of each kind, so that a broken benchmark shows in CI. The check is the ctest
  # test of label bench (bench/CMakeLists.txt).
  ctest --test-dir build-bench/bench -L bench --output-on-failure --no-tests=error >build-bench/smoke.txt 2>&1 ||
    { cat build-bench/smoke.txt; exit 1; }
  echo "bench smoke: ok"
  exit 0
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg)"
build-bench/kesmzn-bench "$@"
