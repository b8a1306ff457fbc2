/*
 * Add files each exchange's cost into parallel sample vectors. Summarize reduces those vectors
 * into an ExchangeRow through bench::Summarize.
 */
#include "row_samples.h"

#include <cstddef>

namespace kesmzn::bench {

void RowSamples::Add(const ThreadCost& cost, double floorMs, bool syscallsCounted) {
    wall.push_back(cost.wallMs);
    // Wall time beyond the floor: 12.5 ms against a 10 ms floor gives 2.5.
    overhead.push_back(cost.wallMs - floorMs);
    // A counted exchange feeds only calls; an uncounted one feeds cpu, waits and bareWaits
    // together, so those three keep equal lengths for the loop below.
    if (syscallsCounted) {
        calls.push_back(cost.syscalls);
    } else {
        cpu.push_back(cost.cpuUs);
        waits.push_back(cost.waits);
        // What as many bare waits of the same mean length cost this thread meanwhile.
        bareWaits.push_back(BareWaitsLike(cost));
    }
}

bool RowSamples::Summarize(ExchangeRow& row, double floorMs) const {
    if (wall.empty()) return false;
    row.samples = static_cast<int>(wall.size());
    row.wallMs = bench::Summarize(wall);
    row.floorMs = floorMs;
    row.overheadMs = bench::Summarize(overhead);
    row.cpuUs = bench::Summarize(cpu);
    row.waits = bench::Summarize(waits).median;
    row.bareWaitUs = bench::Summarize(bareWaits).median;
    std::vector<double> lessWaits;
    // For example, 300 us of CPU with 2 waits at 80 us each leaves 140 us.
    for (std::size_t i = 0; i < cpu.size(); ++i) lessWaits.push_back(cpu[i] - waits[i] * bareWaits[i]);
    row.cpuLessWaitsUs = bench::Summarize(lessWaits);
    // With no counted exchange, every field is -1, which the tables print as "-".
    row.syscalls = calls.empty() ? Summary{-1, -1, -1, -1} : bench::Summarize(calls);
    return true;
}

void SetCounters(benchmark::State& state, const ExchangeRow& row) {
    state.counters["floor_ms"] = row.floorMs;
    state.counters["over_ms"] = row.overheadMs.median;
    state.counters["cpu_us"] = row.cpuUs.median;
    state.counters["cpu_less_waits_us"] = row.cpuLessWaitsUs.median;
    state.counters["syscalls"] = row.syscalls.median;
    state.counters["bytes_in"] = static_cast<double>(row.bytesIn);
}

}  // namespace kesmzn::bench
