// The samples of one exchange row as its loop takes them, and the row's summaries made from them: the
// driver's rows and the reference rows are measured and summed up the same way.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "probes.h"
#include "tables.h"

namespace kesmzn::bench {

struct RowSamples {
    std::vector<double> wall, overhead, cpu, waits, bareWaits, calls;

    // One exchange: system calls when they were counted for it, its CPU time and waits otherwise (a
    // counter makes waits dearer).
    void Add(const ThreadCost& cost, double floorMs, bool syscallsCounted);

    // Fills the row's sample count, wall time, floor, overhead, CPU, waits and system calls. False when
    // no exchange was sampled.
    bool Summarize(ExchangeRow& row, double floorMs) const;
};

// The row's figures as Google Benchmark counters.
void SetCounters(benchmark::State& state, const ExchangeRow& row);

}  // namespace kesmzn::bench
