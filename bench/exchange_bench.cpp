// Each exchange on one instance: wall time against its floor, the calling thread's CPU time and
// system calls. The listener's pass runs on the calling thread too (its thread never ticks here), so
// its cost is that thread's alone; the simulated panel's threads are never counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "kesmzn.h"
#include "kesmzn_sim/frame.h"
#include "plan.h"
#include "probes.h"
#include "rig.h"
#include "row_samples.h"
#include "tables.h"

namespace kesmzn::bench {

namespace {

using namespace std::chrono_literals;

constexpr int kModeKind = 1;
constexpr int kZoneKind = 2;

// Two event lines with recognised codes, as the panel sends them.
std::string TwoEvents() { return kesmzn::sim::BuildFrame("A000010020") + kesmzn::sim::BuildFrame("A100020030"); }

int RunOnce(Rig& rig, Exchange exchange, int iteration) {
    std::uint16_t values[kesmzn::sim::kMaxZones + 1] = {};
    TagIoData tag{};
    tag.name = "bench";
    tag.values = values;
    switch (exchange) {
    case Exchange::ModeRead:
        tag.kind = kModeKind;
        tag.number = 3;
        return rig.Request(KES_REQUEST_SINGLE_READ, &tag);
    case Exchange::ZoneRead:
        tag.kind = kZoneKind;
        tag.number = 7;
        return rig.Request(KES_REQUEST_SINGLE_READ, &tag);
    case Exchange::ModeWrite:
        tag.kind = kModeKind;
        tag.number = 4;
        values[1] = static_cast<std::uint16_t>(1 + iteration % 9);
        return rig.Request(KES_REQUEST_SINGLE_WRITE, &tag);
    case Exchange::ZoneWrite:
        tag.kind = kZoneKind;
        tag.number = 5;
        values[1] = static_cast<std::uint16_t>(1 + iteration % 2);
        return rig.Request(KES_REQUEST_SINGLE_WRITE, &tag);
    case Exchange::BlockRead:
        tag.kind = kZoneKind;
        tag.number = 1;
        tag.blockSize = static_cast<std::int32_t>(rig.config().zones);
        return rig.Request(KES_REQUEST_BLOCK_READ, &tag);
    case Exchange::ListenerPass:
        rig.ListenerPass();
        return 0;
    }
    return 1;
}

// Sends the two event lines and waits until they are in the driver's receive queue: their time on the
// wire and a margin (the panel publishes its byte counts a turn late, so they cannot tell).
void PutEventsOnTheLine(Rig& rig, const std::string& events, const Line& line) {
    rig.panel().SendRaw(events);
    const double wireMs = line.paced ? static_cast<double>(events.size()) * 10000.0 / line.baud : 0.0;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wireMs + 20.0));
}

void RunExchange(benchmark::State& state, Line line, Exchange exchange, unsigned zones) {
    Rig& rig = SharedRig({line.baud, line.paced, zones});
    if (!rig.started()) {
        state.SkipWithError("ColdStart failed");
        return;
    }
    const std::string events = TwoEvents();
    RowSamples samples;
    const bool counting = SyscallCounting();
    ExchangeRow row;
    row.line = LineName(line);
    row.exchange = ExchangeName(exchange, zones);
    double floorMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        std::uint64_t straysBefore = 0;
        if (exchange == Exchange::ListenerPass) {
            straysBefore = rig.panel().Stats().strayAcks;
            PutEventsOnTheLine(rig, events, line);
        }
        rig.panel().ClearLog();
        // Odd iterations count system calls, even ones measure CPU time (a counter makes waits dearer).
        const bool countThisOne = counting && iteration % 2 == 1;
        const ThreadMark begin = Begin(countThisOne);
        const int result = RunOnce(rig, exchange, iteration);
        const ThreadMark end = End();
        const ThreadCost cost = Cost(begin, end);
        state.SetIterationTime(cost.wallMs / 1000.0);
        if (result != 0) {
            state.SkipWithError("the exchange failed");
            break;
        }

        std::size_t ack = 0, reply = 0, out = 0;
        if (exchange == Exchange::ListenerPass) {
            // Both events acknowledged, or the pass did not do its work.
            const bool acked = rig.panel().WaitFor([&](const kesmzn::sim::Stats& s) { return s.strayAcks >= straysBefore + 2; }, 2s);
            if (!acked) {
                state.SkipWithError("the pass did not acknowledge both events");
                break;
            }
            reply = events.size();
            out = 2 * 9;
        } else {
            int sent = 0;
            for (const auto& entry : rig.panel().Log()) {
                if (entry.direction == kesmzn::sim::Direction::Received) {
                    out += entry.bytes.size();
                } else if (sent++ == 0) {
                    ack = entry.bytes.size();
                } else {
                    reply += entry.bytes.size();
                }
            }
        }
        const double byteFloor = ExchangeFloorMs(exchange, line.paced ? line.baud : 0, ack, reply);
        floorMs = byteFloor;
        row.bytesOut = out;
        row.bytesIn = ack + reply;
        samples.Add(cost, byteFloor, countThisOne);
        ++iteration;
    }
    if (!samples.Summarize(row, floorMs)) return;
    AddRow(row);
    SetCounters(state, row);
}

}  // namespace

std::string LineName(const Line& line) { return line.paced ? std::to_string(line.baud) : std::string("unpaced"); }

void RegisterExchangeBenchmarks(const Plan& plan) {
    struct Case {
        Exchange exchange;
        unsigned zones;
        const char* name;
    };
    static const Case kCases[] = {
        {Exchange::ModeRead, 16, "mode_read"},         {Exchange::ZoneRead, 16, "zone_read"},
        {Exchange::ModeWrite, 16, "mode_write"},       {Exchange::ZoneWrite, 16, "zone_write"},
        {Exchange::BlockRead, 16, "block_read_16"},    {Exchange::BlockRead, 255, "block_read_255"},
        {Exchange::ListenerPass, 16, "listener_pass_2_events"},
    };
    for (const Line& line : plan.lines) {
        for (const Case& c : kCases) {
            const std::string name = "exchange/" + LineName(line) + "/" + c.name;
            benchmark::RegisterBenchmark(name.c_str(), RunExchange, line, c.exchange, c.zones)
                ->Iterations(plan.iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace kesmzn::bench
