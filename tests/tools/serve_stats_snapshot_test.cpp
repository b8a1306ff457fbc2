// kesmzn serve's health figures in-process: a snapshot counts an outage still under way up to its
// moment without ending it, and PREFIX/stats carries every figure under its agreed name.
#include <gtest/gtest.h>

#include <chrono>

#include "serve/serve_stats.h"

namespace kesmzn::tool::serve {
namespace {

using namespace std::chrono_literals;

// Truncates toward zero to whole milliseconds, so the expected figures below are exact integers.
long Ms(Clock::duration span) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()); }

// Going by the figures, an outage runs from the start of the failing read to the end of the next
// answered read. The earlier one is 2540 − 1000 = 1540 ms.
TEST(ServeStatistics, AnOutageUnderWayCountsUpToEachSnapshotAndEndsOnlyAtTheNextAnswer) {
    SharedStatistics statistics;
    const Clock::time_point t0 = statistics.started;
    // Answered first, so no time without an answer is counted before the failure at 1 s.
    CountPanelRead(statistics, true, t0, t0 + 50ms);
    // An earlier outage of 1.5 s, then one that begins at 3 s and is still under way.
    CountPanelRead(statistics, false, t0 + 1000ms, t0 + 2000ms);
    CountPanelRead(statistics, true, t0 + 2500ms, t0 + 2540ms);
    // This failure opens the outage still under way, counted from 3000 ms.
    CountPanelRead(statistics, false, t0 + 3000ms, t0 + 4000ms);

    const struct {
        const char* moment;
        Clock::duration at;
        long withoutMs;
        long longestMs;
        // Whole seconds, cut rather than rounded: a snapshot at 6500 ms gives 6.
        long uptimeS;
    } snapshots[] = {
        {"shorter than the earlier outage", 4000ms, 1540 + 1000, 1540, 4},
        {"longer than the earlier outage", 6500ms, 1540 + 3500, 3500, 6},
        // A later snapshot: the first did not end the outage in the shared counts.
        {"later still", 9000ms, 1540 + 6000, 6000, 9},
    };
    for (const auto& each : snapshots) {
        // Every snapshot reads the same shared statistics, so taking one must leave the open
        // outage open for the next.
        const GatewayFigures figures = TakeFigures(statistics, t0 + each.at);
        EXPECT_EQ(Ms(figures.reads.withoutAnswer), each.withoutMs) << each.moment;
        EXPECT_EQ(Ms(figures.reads.longestWithoutAnswer), each.longestMs) << each.moment;
        EXPECT_EQ(figures.uptime.count(), each.uptimeS) << each.moment;
        // Sent counts answered and failed reads alike.
        EXPECT_EQ(figures.reads.sent, 4u) << each.moment;
        EXPECT_EQ(figures.reads.failed, 2u) << each.moment;
    }

    // The answer at 10 s ends it there: the snapshot after it adds nothing more.
    CountPanelRead(statistics, true, t0 + 10000ms, t0 + 10040ms);
    const GatewayFigures after = TakeFigures(statistics, t0 + 20000ms);
    // The answer ending at 10040 ms closes the outage at 10040 − 3000 = 7040 ms. This becomes both
    // the latest addition to the total and the new longest.
    EXPECT_EQ(Ms(after.reads.withoutAnswer), 1540 + 7040);
    EXPECT_EQ(Ms(after.reads.longestWithoutAnswer), 7040);
}

TEST(ServeStatistics, TheSnapshotTakesTheLineCountsTheJournalAndEveryCountOfItsOwn) {
    SharedLineCounts lines;
    lines.counts = {5, 1, 2, 3};
    SharedStatistics statistics;
    // The line counts live outside the statistics and are read through this pointer when a
    // snapshot is taken.
    statistics.lineCounts = &lines;
    std::size_t waiting = 7;
    statistics.journalWaiting = [&waiting] { return waiting; };
    CountJournaledEvent(statistics);
    CountWrite(statistics, true);
    CountWrite(statistics, false);
    CountWrite(statistics, false);
    CountMaster(statistics, true);
    CountMaster(statistics, true);
    // Two trues and one false leave modbusMasters at 1, so false takes a master away.
    CountMaster(statistics, false);
    SetReconnects(statistics, 3);

    // A snapshot at the moment of start, so no time-based figure adds anything here.
    const GatewayFigures figures = TakeFigures(statistics, statistics.started);
    EXPECT_EQ(figures.lines.events, 5u);
    EXPECT_EQ(figures.lines.other, 3u);
    EXPECT_EQ(figures.eventsJournaled, 1u);
    EXPECT_EQ(figures.eventsWaiting, 7u);
    EXPECT_EQ(figures.writesDone, 1u);
    EXPECT_EQ(figures.writesRefused, 2u);
    EXPECT_EQ(figures.modbusMasters, 1u);
    EXPECT_EQ(figures.reads.reconnects, 3u);

    waiting = 0;  // asked at each snapshot, not kept
    EXPECT_EQ(TakeFigures(statistics, statistics.started).eventsWaiting, 0u);
}

TEST(ServeStatistics, ThePayloadHasEveryFigureUnderItsNameAndNoResponseTimesBeforeAnAnswer) {
    GatewayFigures figures;
    figures.lines = {12, 1, 2, 3};
    figures.eventsJournaled = 11;
    figures.eventsWaiting = 4;
    figures.writesDone = 6;
    figures.writesRefused = 5;
    figures.modbusMasters = 2;
    figures.uptime = 3725s;
    const std::string time = "2026-12-13T09:41:20.412+01:00";
    // With no read counted, responseMs is written as null rather than as zeros.
    EXPECT_EQ(FiguresJson(figures, "1.0.0", time),
              R"({"sent":0,"answered":0,"failed":0,"responseMs":null,"reconnects":0,"withoutAnswerMs":0,)"
              R"("longestWithoutAnswerMs":0,"events":12,"lateReplies":1,"strayAcks":2,"otherLines":3,"eventsJournaled":11,)"
              R"("eventsWaiting":4,"writesDone":6,"writesRefused":5,"modbusMasters":2,"uptimeS":3725,"version":"1.0.0",)"
              R"("time":"2026-12-13T09:41:20.412+01:00"})");

    const Clock::time_point t0{};
    CountRead(figures.reads, true, t0, t0 + 48100us);
    // The average over the answered reads is (48.1 + 52.5) / 2 = 50.3 ms. The failed read does not
    // count toward it.
    CountRead(figures.reads, true, t0 + 1s, t0 + 1s + 52500us);
    CountRead(figures.reads, false, t0 + 2s, t0 + 4s);
    // Closes the span opened by the failed read at 2 s here at 5 s, giving 3000 ms for both the
    // total and the longest.
    CloseSilentSpan(figures.reads, t0 + 5s);
    figures.reads.reconnects = 1;
    const std::string json = FiguresJson(figures, "1.0.0", time);
    // Only the read figures are compared, up to where "events" begins.
    EXPECT_EQ(json.substr(0, json.find(R"(,"events")")),
              R"({"sent":3,"answered":2,"failed":1,"responseMs":{"min":48.1,"avg":50.3,"max":52.5},"reconnects":1,)"
              R"("withoutAnswerMs":3000,"longestWithoutAnswerMs":3000)");
}

}  // namespace
}  // namespace kesmzn::tool::serve
