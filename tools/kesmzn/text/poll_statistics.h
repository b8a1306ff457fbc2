// What a poll run shows at its end: reads sent and answered, how long the answers took, how often the
// port came back, and how long nothing was answered, so that an outage does not hide behind a small
// share of failed reads.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "text/json.h"

namespace kesmzn::tool {

struct PollStatistics {
    using Clock = std::chrono::steady_clock;

    unsigned long sent = 0;
    unsigned long answered = 0;
    unsigned long failed = 0;
    // The frames the driver sent for the reads: it tries each up to ten times, so a line that loses
    // frames shows here and not in the reads answered. Only where they are counted (AddAttempts).
    bool countsAttempts = false;
    unsigned long attempts = 0;
    unsigned long retries = 0;  // attempts after the first of each read
    Clock::duration fastest = Clock::duration::max();  // of the answered reads
    Clock::duration slowest{0};
    Clock::duration answering{0};  // all answered reads together
    unsigned long reconnects = 0;
    Clock::duration withoutAnswer{0};  // from the first failed read to the next answer, all such spans
    Clock::duration longestWithoutAnswer{0};
    std::optional<Clock::time_point> silentSince;  // a span under way: when its first failed read began
};

// One read that began at start and ended at end.
void CountRead(PollStatistics& statistics, bool answered, PollStatistics::Clock::time_point start,
               PollStatistics::Clock::time_point end);

// The attempts the driver made for one read.
void AddAttempts(PollStatistics& statistics, int attempts);

// Ends a span without an answer that is still under way, at now.
void CloseSilentSpan(PollStatistics& statistics, PollStatistics::Clock::time_point now);

// The response times of the answered reads, in milliseconds; nothing before the first answer.
struct ResponseTimes {
    double fastestMs = 0;
    double averageMs = 0;
    double slowestMs = 0;
};
std::optional<ResponseTimes> ResponseTimesMs(const PollStatistics& statistics);

// The lines after the heading:
//   6 reads sent, 5 answered, 1 failed (16.7% failed)
//   17 attempts, 11 of them retries (where attempts are counted)
//   response time min/avg/max 48.1/50.3/61.0 ms
//   1 reconnect, 3.5 s without an answer (longest 3.5 s)
std::string StatisticsText(const PollStatistics& statistics);

// {"sent":6,"answered":5,"failed":1,"attempts":17,"retries":11,"responseMs":{"min":48.1,"avg":50.3,"max":61.0},"reconnects":1,
//  "withoutAnswerMs":3500,"longestWithoutAnswerMs":3500}
std::string StatisticsJson(const PollStatistics& statistics);

// The same fields added to an object under way, for a message that carries more.
void AddStatistics(JsonObject& object, const PollStatistics& statistics);

}  // namespace kesmzn::tool
