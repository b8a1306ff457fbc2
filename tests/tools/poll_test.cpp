// poll: timestamped reads, statistics at the end, and a panel that goes away and comes back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

TEST(ToolPoll, CountedRoundsPrintOneTimestampedLineEachAndStatistics) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // Two addresses over three rounds make six reads, so six read lines and a header with four
    // statistics lines: eleven.
    const Result result = RunProgram(Kesmzn({"poll", "007", "S02", "--count", "3", "--interval", "50", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 11u) << result.out;
    for (std::size_t i = 0; i < 6; ++i) {
        // The first 25 characters are a date, a time to the millisecond and two blanks, ahead of
        // the value.
        EXPECT_TRUE(Shaped(lines[i].substr(0, 25), "9999-99-99 99:99:99.999  ")) << lines[i];
        // Each round reads 007 first, then S02. S02 answers 12, the 10 + 2 that PanelConfig gives
        // mode 2.
        EXPECT_EQ(lines[i].substr(25), i % 2 == 0 ? "007 = 1" : "S02 = 12") << lines[i];
    }
    EXPECT_EQ(lines[6], "--- PANEL (" + panel->DevicePath() + ") poll statistics ---");
    EXPECT_EQ(lines[7], "6 reads sent, 6 answered, 0 failed (0.0% failed)");
    // The simulated panel has no faults here, so every read is answered at its first attempt.
    EXPECT_EQ(lines[8], "6 attempts, 0 of them retries");
    EXPECT_EQ(lines[9].rfind("response time min/avg/max ", 0), 0u) << lines[9];
    // With no span without an answer, the line says "never" instead of a duration.
    EXPECT_EQ(lines[10], "0 reconnects, never without an answer");
}

TEST(ToolPoll, JsonLinesParseBackWithTheStatisticsLast) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const Result result =
        RunProgram(Kesmzn({"poll", "005", "--count", "2", "--interval", "50", "--json", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    // Two read objects, then one object holding the statistics.
    ASSERT_EQ(lines.size(), 3u) << result.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const json read = json::parse(lines[i]);
        EXPECT_EQ(read["address"], "005");
        EXPECT_EQ(read["kind"], 2);
        EXPECT_EQ(read["value"], 1);
        EXPECT_TRUE(Shaped(read["time"].get<std::string>(), "9999-99-99T99:99:99.999+99:99")) << read["time"];
    }
    const json statistics = json::parse(lines[2])["statistics"];
    EXPECT_EQ(statistics["sent"], 2);
    EXPECT_EQ(statistics["answered"], 2);
    EXPECT_EQ(statistics["failed"], 0);
    EXPECT_EQ(statistics["reconnects"], 0);
    EXPECT_EQ(statistics["withoutAnswerMs"], 0);
    EXPECT_TRUE(statistics["responseMs"].is_object()) << statistics;
}

TEST(ToolPoll, CtrlCEndsItWithTheStatistics) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // Without --count the run goes on until SIGINT, so the test waits for two lines before sending
    // it.
    ChildProcess poll(Kesmzn({"poll", "007", "--interval", "100", "--port", "PANEL"}), folder.Env());
    ASSERT_TRUE(poll.started());
    ASSERT_TRUE(poll.WaitFor([&] { return LineCount(poll.out()) >= 2; }, 10s)) << poll.out() << poll.err();
    poll.Signal(SIGINT);
    EXPECT_EQ(poll.Finish(10s), kExitInterrupted) << poll.err();
    const auto counts = Statistics(poll.out());
    // The three counts are checked so that the second plus the third make the first. With no
    // failure, the second equals the first.
    ASSERT_EQ(counts.size(), 3u) << poll.out();
    EXPECT_GE(counts[0], 2);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], 0);
}

TEST(ToolPoll, SurvivesThePanelGoingAwayAndComingBack) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    ChildProcess poll(Kesmzn({"poll", "007", "--interval", "100", "--port", "PANEL"}), folder.Env());
    ASSERT_TRUE(poll.started());
    ASSERT_TRUE(poll.WaitForOutput("007 = 1")) << poll.err();

    // The line's hangup must show as a lost port, and the read under way must fail after its ten
    // attempts.
    panel->Stop();  // the line hangs up and the port name goes with it, as when an adapter is pulled
    ASSERT_TRUE(poll.WaitForError("lost", 15s)) << poll.out() << poll.err();
    EXPECT_NE(poll.err().find("port lost: PANEL ("), std::string::npos) << poll.err();
    EXPECT_NE(poll.out().find("007: no answer after ten attempts"), std::string::npos) << poll.out();

    sim::PanelConfig config = PanelConfig();
    // The seventh zone state becomes 2, so "007 = 2" can only come from the new panel, not from an
    // old answer.
    config.zoneStates = {1, 1, 1, 1, 1, 1, 2};
    panel = StartPanel(folder, config);  // back, on another pseudo-terminal behind the same name
    // The tool must find the same name on a new pseudo-terminal by itself, without a restart.
    ASSERT_TRUE(poll.WaitForError("back after", 20s)) << poll.err();
    ASSERT_TRUE(poll.WaitForOutput("007 = 2", 10s)) << poll.out() << poll.err();
    EXPECT_NE(poll.err().find("port PANEL (" + panel->DevicePath() + ") back after"), std::string::npos) << poll.err();

    poll.Signal(SIGINT);
    EXPECT_EQ(poll.Finish(10s), kExitInterrupted) << "Ctrl-C, whatever happened on the way";
    const auto counts = Statistics(poll.out());
    ASSERT_EQ(counts.size(), 3u) << poll.out();
    EXPECT_GE(counts[2], 1);
    // At least one read failed during the outage, and every read is still either answered or
    // failed.
    EXPECT_EQ(counts[1] + counts[2], counts[0]);    EXPECT_NE(poll.out().find("1 reconnect, "), std::string::npos) << poll.out();
    EXPECT_NE(poll.out().find(" s without an answer (longest "), std::string::npos) << poll.out();
}

TEST(ToolPoll, WithJsonThePortsLossAndReturnAreLinesAndTheStatisticsShowTheOutage) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    ChildProcess poll(Kesmzn({"poll", "007", "--interval", "100", "--json", "--port", "PANEL"}), folder.Env());
    ASSERT_TRUE(poll.WaitForOutput("\"value\":1")) << poll.err();
    panel->Stop();
    ASSERT_TRUE(poll.WaitForOutput("\"event\":\"port lost\"", 15s)) << poll.out() << poll.err();
    // Ensures awayMs below is clearly larger than any single read.
    std::this_thread::sleep_for(1s);  // an outage long enough to stand out from one read's time
    panel = StartPanel(folder);
    ASSERT_TRUE(poll.WaitForOutput("\"event\":\"port back\"", 20s)) << poll.out() << poll.err();
    // Waits for an answer after the port's return, so the outage span is closed before the
    // statistics are printed.
    ASSERT_TRUE(poll.WaitFor([&] { return poll.out().rfind("\"value\":1") > poll.out().find("port back"); }, 10s))
        << poll.out();
    poll.Signal(SIGINT);
    poll.Finish(10s);

    json lost;
    json back;
    json statistics;
    for (const std::string& line : Lines(poll.out())) {
        const json object = json::parse(line);  // every line parses, the port's events too
        // The port's loss and return are written as JSON objects among the reads.
        if (object.contains("event")) (object["event"] == "port lost" ? lost : back) = object;
        if (object.contains("statistics")) statistics = object["statistics"];
    }
    ASSERT_TRUE(lost.is_object() && back.is_object() && statistics.is_object()) << poll.out();
    EXPECT_EQ(lost["port"], "PANEL");
    EXPECT_FALSE(lost["cause"].get<std::string>().empty());
    // A lost port is retried every 500 ms, per the event.
    EXPECT_EQ(lost["retryMs"], 500);
    EXPECT_TRUE(Shaped(lost["time"].get<std::string>(), "9999-99-99T99:99:99.999+99:99")) << lost["time"];
    EXPECT_EQ(back["device"], panel->DevicePath());
    EXPECT_GE(back["attempts"].get<int>(), 1);
    // The one-second sleep sets this floor, with some slack below 1000.
    EXPECT_GE(back["awayMs"].get<int>(), 900);

    EXPECT_EQ(statistics["reconnects"], 1);
    EXPECT_GE(statistics["failed"].get<int>(), 1);
    // The time without an answer runs from the failed read to the next answer: the outage and more.
    EXPECT_GE(statistics["withoutAnswerMs"].get<int>(), back["awayMs"].get<int>());
    EXPECT_EQ(statistics["longestWithoutAnswerMs"], statistics["withoutAnswerMs"]) << "one outage";
    const json& response = statistics["responseMs"];
    EXPECT_GT(response["min"].get<double>(), 0.0);
    EXPECT_LE(response["min"].get<double>(), response["avg"].get<double>());
    EXPECT_LE(response["avg"].get<double>(), response["max"].get<double>());
}

// --count bounds a run on a port that never comes: a round without the port counts, as one attempt to
// open it, and the run ends with the status of a port not opened instead of waiting for ever.
TEST(ToolPoll, CountEndsOnAPortThatNeverComesWithThePortNotOpenedStatus) {
    TestFolder folder;
    const auto started = Clock::now();
    // No panel is started, so LATE never appears. The 60 s limit is only a guard, well above the
    // 20 s expected.
    const Result result = RunProgram(Kesmzn({"poll", "007", "--count", "2", "--interval", "100", "--json", "--port", "LATE"}),
                                     folder.Env(), {}, 60s);
    EXPECT_EQ(result.status, kExitPortNotOpened) << result.err;
    // Each round makes one open attempt rather than waiting for the port, so two rounds end
    // quickly.
    EXPECT_LT(Clock::now() - started, 20s) << "two attempts to open it, half a second and a second apart";
    EXPECT_NE(result.err.find("ending after 2 rounds (--count), 2 of them without the port: port LATE never opened"),
              std::string::npos) << result.err;
    const auto lines = Lines(result.out);
    // The missing port is reported once, as one event line, followed by statistics with no read
    // sent.
    ASSERT_EQ(lines.size(), 2u) << result.out;
    const json missing = json::parse(lines[0]);
    EXPECT_EQ(missing["event"], "port missing");
    EXPECT_TRUE(missing["device"].is_null()) << "no device was ever open: " << missing;
    EXPECT_EQ(json::parse(lines[1])["statistics"]["sent"], 0);
}

// On a line that loses frames every read may still be answered, at a later attempt: the statistics
// count the attempts the driver made, as many as the panel received commands, and the retries among
// them, in the text and in the JSON.
TEST(ToolPoll, StatisticsCountTheAttemptsAndRetriesOfAFlakyLine) {
    for (const bool asJson : {false, true}) {
        TestFolder folder;
        sim::PanelConfig config = PanelConfig();
        // The panel drops its acknowledgement for the first three commands only, so three reads
        // need a second attempt.
        config.faults[static_cast<std::size_t>(sim::Fault::DropAck)] = sim::FaultRate{0.0, 3};  // the first three
        const auto panel = StartPanel(folder, config);
        // With --interval 0 the rounds follow each other at once. Each pass of the loop gets its
        // own folder and panel.
        std::vector<std::string> arguments = {"poll", "007", "S02", "--count", "3", "--interval", "0", "--port", "PANEL"};
        if (asJson) arguments.push_back("--json");
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, 0) << result.err;
        const auto received = static_cast<long>(panel->Stats().commandsReceived);
        // Three rounds of two addresses are six reads. Three repeated reads bring the panel's
        // count to nine.
        EXPECT_EQ(received, 9) << "six reads, three of them once more";
        if (asJson) {
            const auto statistics = nlohmann::json::parse(Lines(result.out).back())["statistics"];
            EXPECT_EQ(statistics["sent"], 6);
            EXPECT_EQ(statistics["answered"], 6);
            EXPECT_EQ(statistics["attempts"], received) << statistics;
            // Retries are attempts beyond one per read: 9 − 6 = 3.
            EXPECT_EQ(statistics["retries"], received - 6) << statistics;
        } else {
            EXPECT_NE(result.out.find("6 reads sent, 6 answered, 0 failed (0.0% failed)\n" + std::to_string(received) +
                                      " attempts, " + std::to_string(received - 6) + " of them retries\n"),
                      std::string::npos)
                << result.out;
        }
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
