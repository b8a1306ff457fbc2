// kesmzn serve's PREFIX/event against the lines the simulated panel really sent: each event once for
// each sending, in order, at every phase of the polling; replies that came too late, stray
// acknowledgements and other lines never, counted instead; and the same while the gateway stalls.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "serve_peers.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

constexpr const char* kPrefix = "kesmzn/01";

// A zone reply (":08" "09 1234 66 001 0 02 00", LRC 0x39 over the data pairs) and a stray
// acknowledgement whose LRC byte has its high bit set, as a panel may put them on the line.
constexpr std::string_view kLateReply = ":08091234660010020039\r\n";
constexpr std::string_view kStrayAck = ":\x9A\r\n";
constexpr std::string_view kUnrecognised = ":055F000A003067\r\n";

// The event lines the panel sent, in order, repeats included, without their line ends: the simulated
// panel's lines of five data bytes ("A0" and eight digits) other than those of the refused code 5F.
std::vector<std::string> SentEventLines(const sim::Panel& panel) {
    std::vector<std::string> lines;
    for (const sim::LogEntry& entry : panel.Log()) {
        if (entry.direction != sim::Direction::Sent) continue;
        std::size_t start = 0;
        while (start < entry.bytes.size()) {
            std::size_t end = entry.bytes.find("\r\n", start);
            if (end == std::string::npos) end = entry.bytes.size();
            const std::string line = entry.bytes.substr(start, end - start);
            if (line.size() == 15 && line.rfind(":05", 0) == 0 && line.substr(3, 2) != "5F") lines.push_back(line);
            start = end + 2;
        }
    }
    return lines;
}

// The lines published on PREFIX/event, in order.
std::vector<std::string> PublishedLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(out)) {
        const std::size_t brace = line.find('{');
        if (line.find("/event ") == std::string::npos || brace == std::string::npos) continue;
        lines.push_back(json::parse(line.substr(brace))["line"]);
    }
    return lines;
}

// Whether part is whole with some lines left out, the rest in the same order.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    auto at = whole.begin();
    for (const std::string& line : part) {
        at = std::find(at, whole.end(), line);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

// The gateway's status lines as JSON objects, by their event.
std::vector<json> StatusLines(const std::string& out, const std::string& event) {
    std::vector<json> objects;
    for (const std::string& line : Lines(out)) {
        if (line.empty() || line.front() != '{') continue;
        json object = json::parse(line);
        if (object["event"] == event) objects.push_back(std::move(object));
    }
    return objects;
}

// A panel, a broker, a subscriber to PREFIX/event, and kesmzn serve polling at the given interval with
// its status lines as JSON; the panel makes events only once the subscriber is there.
class ServeEvents : public ::testing::Test {
protected:
    void Serve(sim::PanelConfig config, const std::string& intervalMs) {
        panel = StartPanel(folder, std::move(config));
        panel->SetEventGeneration(false);
        gateway.broker = StartBroker(folder, gateway.mqtt);
        Environment environment = folder.Env();
        environment["ZUBPRO_TICK_MS"] = "50";  // the listener looks often, as in the other gateway tests
        gateway.serve = std::make_unique<ChildProcess>(
            Kesmzn({"serve", "--port", "PANEL", "--interval", intervalMs, "--json", "--mqtt",
                    "127.0.0.1:" + std::to_string(gateway.mqtt)}),
            environment);
        ASSERT_TRUE(gateway.serve->WaitForOutput("\"event\":\"panel online\"", 20s)) << gateway.serve->out() << gateway.serve->err();
        // The retained status reaches the subscriber once it is subscribed.
        events = Subscribe(gateway.mqtt, std::string(kPrefix) + "/event", {"-t", std::string(kPrefix) + "/status"});
        ASSERT_TRUE(events->WaitForOutput("status online", 20s)) << events->out();
    }

    // Ends the gateway, and returns its "stopped" status line.
    json Stop() {
        gateway.serve->Signal(SIGTERM);
        EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
        const auto stopped = StatusLines(gateway.serve->out(), "stopped");
        return stopped.empty() ? json() : stopped.front();
    }

    TestFolder folder;
    std::unique_ptr<sim::Panel> panel;
    Gateway gateway;
    std::unique_ptr<ChildProcess> events;
};

TEST_F(ServeEvents, EachEventSentIsPublishedOnceInOrderWhateverThePollingDoes) {
    sim::PanelConfig config = PanelConfig(12);
    // Not a multiple of the polling interval: events arrive at every phase of a read, and between.
    config.eventIntervalSeconds = 0.37;
    config.maxPendingEvents = 3;
    config.unrecognisedEvery = 5;
    ASSERT_NO_FATAL_FAILURE(Serve(config, "300"));
    panel->ClearLog();
    panel->SetEventGeneration(true);
    // Some requests meet an event before their acknowledgement: the driver's exchange acknowledges it.
    panel->SetFault(sim::Fault::UnsolicitedBeforeAck, sim::FaultRate{0.3, 0});
    std::this_thread::sleep_for(8s);
    panel->SetFault(sim::Fault::UnsolicitedBeforeAck, sim::FaultRate{});
    panel->SetEventGeneration(false);
    ASSERT_TRUE(panel->WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged == stats.eventsEmitted; }, 15s))
        << "every event acknowledged in the end";
    const std::vector<std::string> sent = SentEventLines(*panel);
    ASSERT_GE(sent.size(), 10u) << "events every 0.37 s for 8 s";
    events->WaitFor([&] { return PublishedLines(events->out()).size() >= sent.size(); }, 15s);
    EXPECT_EQ(PublishedLines(events->out()), sent) << gateway.serve->out();
    const json stopped = Stop();
    EXPECT_EQ(stopped["events"], sent.size()) << stopped;
}

TEST_F(ServeEvents, ALateReplyAStrayAcknowledgementAndAnUnknownLineAreCountedNotPublished) {
    // A long interval: after the first reads the line is the listener's alone, so that each line comes
    // to it and none is taken for the reply of a read.
    ASSERT_NO_FATAL_FAILURE(Serve(PanelConfig(12), "60000"));
    auto modes = Subscribe(gateway.mqtt, std::string(kPrefix) + "/mode/S19");
    ASSERT_TRUE(modes->WaitForOutput("mode/S19", 30s)) << "the round of modes is over";
    const struct {
        std::string_view bytes;
        const char* kind;
        const char* line;  // as published in the status line, escaped
    } cases[] = {
        {kLateReply, "reply", ":08091234660010020039"},
        {kStrayAck, "ack", ":\\x9A"},
        {kUnrecognised, "other", ":055F000A003067"},
    };
    std::size_t told = 0;
    for (const auto& each : cases) {
        panel->SendRaw(each.bytes);
        ++told;
        ASSERT_TRUE(gateway.serve->WaitFor([&] { return StatusLines(gateway.serve->out(), "not an event").size() == told; }, 15s))
            << each.kind << "\n" << gateway.serve->out();
        const json said = StatusLines(gateway.serve->out(), "not an event").back();
        EXPECT_EQ(said["kind"], each.kind) << said;
        EXPECT_EQ(said["line"], each.line) << said;
    }
    // A second reply is counted only: the first of each kind is told.
    panel->SendRaw(kLateReply);
    std::this_thread::sleep_for(1s);  // the listener's next passes
    const json stopped = Stop();
    EXPECT_EQ(StatusLines(gateway.serve->out(), "not an event").size(), 3u) << gateway.serve->out();
    EXPECT_EQ(stopped["events"], 0) << stopped;
    EXPECT_EQ(stopped["lateReplies"], 2) << stopped;
    EXPECT_EQ(stopped["strayAcks"], 1) << stopped;
    EXPECT_EQ(stopped["otherLines"], 1) << stopped;
    events->Pump(200ms);
    EXPECT_TRUE(PublishedLines(events->out()).empty()) << events->out();
}

TEST_F(ServeEvents, AGatewayThatStallsWhilePollingPublishesNothingButEvents) {
    sim::PanelConfig config = PanelConfig(12);
    config.eventIntervalSeconds = 0.37;
    config.maxPendingEvents = 3;
    config.pace = true;  // each byte its time on the wire: a stall may catch a line half come
    ASSERT_NO_FATAL_FAILURE(Serve(config, "300"));
    panel->ClearLog();
    panel->SetEventGeneration(true);
    panel->SetFault(sim::Fault::UnsolicitedBeforeAck, sim::FaultRate{0.3, 0});
    // Stalls at chosen, reproducible lengths, and now and then a reply or an acknowledgement that no
    // request waits for, at whatever point of the polling it falls.
    std::mt19937 dice(26);
    std::uniform_int_distribution<int> stall(60, 250);
    std::uniform_int_distribution<int> run(50, 350);
    for (int i = 0; i < 20; ++i) {
        gateway.serve->Signal(SIGSTOP);
        if (i % 4 == 1) panel->SendRaw(kLateReply);
        if (i % 4 == 3) panel->SendRaw(kStrayAck);
        std::this_thread::sleep_for(std::chrono::milliseconds(stall(dice)));
        gateway.serve->Signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(run(dice)));
    }
    panel->SetFault(sim::Fault::UnsolicitedBeforeAck, sim::FaultRate{});
    panel->SetEventGeneration(false);
    panel->WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged == stats.eventsEmitted; }, 15s);
    const std::vector<std::string> sent = SentEventLines(*panel);
    events->WaitFor([&] { return PublishedLines(events->out()).size() >= sent.size(); }, 5s);
    const json stopped = Stop();
    events->Pump(500ms);
    const std::vector<std::string> published = PublishedLines(events->out());
    EXPECT_FALSE(published.empty());
    for (const std::string& line : published) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), line), sent.end()) << "not an event the panel sent: " << line;
    }
    // Each sending once at most, in the order sent: one may be cut by a stall, none is doubled.
    EXPECT_TRUE(IsSubsequence(published, sent)) << events->out();
    EXPECT_EQ(stopped["events"], published.size()) << stopped;
    // The five replies and five acknowledgements put on the line: counted when they came to the
    // listener or before an acknowledgement, never more than once; one taken for a read's reply is not.
    EXPECT_LE(stopped["lateReplies"].get<int>(), 5) << stopped;
    EXPECT_LE(stopped["strayAcks"].get<int>(), 5) << stopped;
    EXPECT_GE(stopped["lateReplies"].get<int>() + stopped["strayAcks"].get<int>(), 1) << stopped;
}

}  // namespace
}  // namespace kesmzn::tool::testing
