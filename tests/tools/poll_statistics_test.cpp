// Poll statistics from reads at chosen times: the time without an answer is every span from a failed
// read to the next answer, and an outage still under way at the end counts up to the end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/poll_statistics.h"

namespace kesmzn::tool {
namespace {

using namespace std::chrono_literals;
using Clock = PollStatistics::Clock;

struct Read {
    int startMs;
    int endMs;
    bool answered;
};

// Feeds the reads in order, then closes at endMs any outage still open, as the tool does when it
// stops. Only differences from the default origin matter.
PollStatistics StatisticsOf(const std::vector<Read>& reads, int endMs) {
    const Clock::time_point origin{};
    PollStatistics statistics;
    for (const Read& read : reads) {
        CountRead(statistics, read.answered, origin + std::chrono::milliseconds(read.startMs),
                  origin + std::chrono::milliseconds(read.endMs));
    }
    CloseSilentSpan(statistics, origin + std::chrono::milliseconds(endMs));
    return statistics;
}

TEST(ToolPollStatistics, TimeWithoutAnAnswerRunsFromTheFirstFailedReadToTheNextAnswer) {
    const struct {
        const char* label;
        std::vector<Read> reads;
        int endMs;
        // Traced: a span opens at a failed read's send and closes at the end of the next answer.
        // In "one failure", 100 to 2250 is 2150. In "two outages", 0 to 1150 and 2000 to 4130 give
        // 3280, the longer 2130. In "still out", 100 to the end at 9100 is 9000.
        long withoutMs;
        long longestMs;
    } cases[] = {
        {"all answered", {{0, 50, true}, {100, 160, true}}, 200, 0, 0},
        {"one failure between answers", {{0, 50, true}, {100, 2100, false}, {2200, 2250, true}}, 3000, 2150, 2150},
        {"two failures in a row are one span", {{0, 2000, false}, {2100, 4100, false}, {5000, 5040, true}}, 6000, 5040, 5040},
        {"two outages", {{0, 1000, false}, {1100, 1150, true}, {2000, 4000, false}, {4100, 4130, true}}, 5000, 3280, 2130},
        {"still out at the end", {{0, 50, true}, {100, 2100, false}}, 9100, 9000, 9000},
    };
    for (const auto& each : cases) {
        const PollStatistics statistics = StatisticsOf(each.reads, each.endMs);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(statistics.withoutAnswer).count(), each.withoutMs)
            << each.label;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(statistics.longestWithoutAnswer).count(), each.longestMs)
            << each.label;
        // Each CountRead call adds one sent read, and each is counted as answered or failed.
        EXPECT_EQ(statistics.sent, each.reads.size()) << each.label;
        EXPECT_EQ(statistics.answered + statistics.failed, statistics.sent) << each.label;
    }
}

TEST(ToolPollStatistics, TextAndJsonShowResponseTimesOfAnsweredReadsOnly) {
    // The answered reads took 40, 60 and 50 ms, hence 40/50/60. The failed read leaves no response
    // time, but its span from 100 to 2260 gives the 2160 ms that the text rounds to 2.2 s.
    PollStatistics statistics = StatisticsOf({{0, 40, true}, {100, 2100, false}, {2200, 2260, true}, {3000, 3050, true}}, 4000);
    statistics.reconnects = 1;
    EXPECT_EQ(StatisticsText(statistics),
              "4 reads sent, 3 answered, 1 failed (25.0% failed)\n"
              "response time min/avg/max 40.0/50.0/60.0 ms\n"
              "1 reconnect, 2.2 s without an answer (longest 2.2 s)\n");
    const auto json = nlohmann::json::parse(StatisticsJson(statistics));
    EXPECT_EQ(json["responseMs"], nlohmann::json::parse(R"({"min":40.0,"avg":50.0,"max":60.0})"));
    EXPECT_EQ(json["withoutAnswerMs"], 2160);
    EXPECT_EQ(json["reconnects"], 1);

    // With no answer there are no response times: the text says so, and the JSON holds null rather
    // than zeros.
    const PollStatistics none = StatisticsOf({{0, 2000, false}}, 2000);
    EXPECT_NE(StatisticsText(none).find("response time: no read was answered"), std::string::npos) << StatisticsText(none);
    EXPECT_TRUE(nlohmann::json::parse(StatisticsJson(none))["responseMs"].is_null());
}

// Each read's attempts: a read answered at its third attempt is two retries, one given up is nine.
// Where nothing counts them (the gateway's figures) they are left out rather than shown as none.
TEST(ToolPollStatistics, AttemptsAndRetriesWhereTheyAreCounted) {
    PollStatistics statistics = StatisticsOf({{0, 40, true}, {100, 200, true}, {300, 2300, false}}, 2400);
    // Until AddAttempts is called, no attempts line or key is written.
    EXPECT_EQ(StatisticsText(statistics).find("attempt"), std::string::npos);
    EXPECT_FALSE(nlohmann::json::parse(StatisticsJson(statistics)).contains("attempts"));
    // Retries are attempts less one per read: 0 + 2 + 9 = 11 of 14. The outage from 300 to 2400
    // shows as 2.1 s.
    for (const int attempts : {1, 3, 10}) AddAttempts(statistics, attempts);
    EXPECT_EQ(StatisticsText(statistics),
              "3 reads sent, 2 answered, 1 failed (33.3% failed)\n"
              "14 attempts, 11 of them retries\n"
              "response time min/avg/max 40.0/70.0/100.0 ms\n"
              "0 reconnects, 2.1 s without an answer (longest 2.1 s)\n");
    const auto json = nlohmann::json::parse(StatisticsJson(statistics));
    EXPECT_EQ(json["attempts"], 14);
    EXPECT_EQ(json["retries"], 11);
}

}  // namespace
}  // namespace kesmzn::tool
