// kesmzn serve's health figures, for an operator to graph: the panel's reads as kesmzn poll counts
// them, the port's returns, the writes clients asked for, the events journaled and waiting, and the
// Modbus masters connected. Each thread counts what it sees; a snapshot takes them all at one moment,
// for PREFIX/stats and the Modbus input registers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "serve/serve_line_counts.h"
#include "serve/serve_state.h"
#include "text/poll_statistics.h"

namespace kesmzn::tool::serve {

// What the threads count, under SharedStatistics::mutex.
struct GatewayCounts {
    PollStatistics reads;              // every zone and mode read the panel loop sent
    std::uint64_t eventsJournaled = 0;  // events written to the journal since the start
    std::uint64_t writesDone = 0;       // write requests (an MQTT set, a Modbus 06 or 16) the panel took
    std::uint64_t writesRefused = 0;    // write requests answered with a refusal, whatever the cause
    std::uint64_t modbusMasters = 0;    // connected now
};

struct SharedStatistics {
    std::mutex mutex;
    GatewayCounts counts;
    Clock::time_point started = Clock::now();
    std::string version;  // the program's, as --version gives it
    // Counted apart, by the panel loop; none: no counts.
    SharedLineCounts* lineCounts = nullptr;
    // The messages in the journal now, not yet acknowledged by the broker. Empty without MQTT.
    std::function<std::size_t()> journalWaiting;
};

// One moment's figures.
struct GatewayFigures {
    PollStatistics reads;  // a span without an answer still under way counted up to the moment
    LineCounts lines;
    std::uint64_t eventsJournaled = 0;
    std::uint64_t eventsWaiting = 0;
    std::uint64_t writesDone = 0;
    std::uint64_t writesRefused = 0;
    std::uint64_t modbusMasters = 0;
    std::chrono::seconds uptime{0};
};

// One read of the panel loop, from start to end.
void CountPanelRead(SharedStatistics& statistics, bool answered, Clock::time_point start, Clock::time_point end);

// The port's returns so far (LinkKeeper::reconnects).
void SetReconnects(SharedStatistics& statistics, unsigned long reconnects);

// A write request answered: taken by the panel (done) or refused.
void CountWrite(SharedStatistics& statistics, bool done);

void CountJournaledEvent(SharedStatistics& statistics);

// A Modbus master connected, or gone.
void CountMaster(SharedStatistics& statistics, bool connected);

// Every figure at now. The shared counts stay as they are: a span without an answer under way goes on.
GatewayFigures TakeFigures(SharedStatistics& statistics, Clock::time_point now);

// PREFIX/stats: the fields of StatisticsJson and of AddLineCounts, then the gateway's own, the version
// and the time:
// {"sent":120,"answered":118,"failed":2,"responseMs":{"min":48.1,"avg":50.3,"max":61.0},"reconnects":0,
//  "withoutAnswerMs":4100,"longestWithoutAnswerMs":4100,"events":3,"lateReplies":0,"strayAcks":0,
//  "otherLines":0,"eventsJournaled":3,"eventsWaiting":0,"writesDone":2,"writesRefused":1,"modbusMasters":1,
//  "uptimeS":125,"version":"1.0.0","time":"2026-12-13T09:41:20.412+01:00"}
std::string FiguresJson(const GatewayFigures& figures, const std::string& version, const std::string& time);

}  // namespace kesmzn::tool::serve
