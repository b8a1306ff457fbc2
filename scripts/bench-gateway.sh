#!/usr/bin/env bash
# kesmzn serve's latencies and CPU time against their floors (docs/BENCHMARKS.md): builds the program,
# the driver and the panel simulator in build/ when needed, then runs bench/gateway_bench.py (about four
# minutes). --smoke: one sample of a few rows, a few seconds; --samples N: samples a row (20).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake -S . -B build
cmake --build build -j2 --target kesmzn kesmzn_driver kesmzn-panel
exec python3 bench/gateway_bench.py "$@" build
