// kesmzn serve's health figures as an operator's graphs get them: PREFIX/stats read with mosquitto_sub
// and the input registers read with mbpoll, against a simulated panel that the test makes answer, fall
// silent, send events and go away; the figures must move with what happened. Every test has its own
// broker, ports and folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "serve_peers.h"

namespace kesmzn::tool::testing {
namespace {

// In the order the payload has its fields.
using json = nlohmann::ordered_json;

constexpr const char* kStatsTopic = "kesmzn/01/stats";

// A late zone reply, a stray acknowledgement and a line with a code no event has, as a panel may send them.
constexpr std::string_view kLateReply = ":08091234660010020039\r\n";
constexpr std::string_view kStrayAck = ":\x9A\r\n";
constexpr std::string_view kUnrecognised = ":055F000A003067\r\n";

struct StatsMessage {
    bool retained = false;
    json figures;  // null for an empty payload
};

// The PREFIX/stats messages mosquitto_sub printed ("RETAIN TOPIC PAYLOAD"), in order.
std::vector<StatsMessage> StatsMessages(const std::string& out) {
    std::vector<StatsMessage> messages;
    const std::string marker = std::string(" ") + kStatsTopic + " ";
    for (const std::string& line : Lines(out)) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::string payload = line.substr(at + marker.size());
        messages.push_back({line.rfind("1 ", 0) == 0, payload.empty() ? json() : json::parse(payload)});
    }
    return messages;
}

// What the broker keeps on PREFIX/stats: mosquitto_sub with --retained-only and the options given.
Result RetainedStats(int port, const std::vector<std::string>& options) {
    std::vector<std::string> command = {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", kStatsTopic,
                                        "--retained-only"};
    command.insert(command.end(), options.begin(), options.end());
    return RunProgram(command);
}

// The milliseconds of the day of a payload's time ("2026-12-13T09:41:20.412+01:00").
long MsOfDay(const json& figures) {
    const std::string time = figures["time"];
    return ((std::stol(time.substr(11, 2)) * 60 + std::stol(time.substr(14, 2))) * 60 + std::stol(time.substr(17, 2))) * 1000 +
           std::stol(time.substr(20, 3));
}

// The version kesmzn --version gives ("kesmzn 1.0.0").
std::string ToolVersion() {
    const std::vector<std::string> words = Words(Lines(RunProgram(Kesmzn({"--version"})).out).at(0));
    return words.back();
}

// The input registers mbpoll read, by reference (1: the layout), as unsigned words.
std::map<int, long> InputRegisters(int port, int first, int count) {
    const Result read = Mbpoll(port, {"-t", "3", "-r", std::to_string(first), "-c", std::to_string(count)});
    std::map<int, long> words;
    for (const auto& [reference, value] : MbpollValues(read.out)) words[reference] = value & 0xFFFF;
    return words;
}

// The figure whose high word is at reference (2: reads sent).
long Figure(const std::map<int, long>& words, int reference) {
    return words.count(reference) && words.count(reference + 1) ? words.at(reference) * 65536 + words.at(reference + 1) : -1;
}

// Where the figures sit in the input registers (high word first).
enum Register {
    kSent = 2,
    kAnswered = 4,
    kFailed = 6,
    kFastest = 8,
    kSlowest = 12,
    kReconnects = 14,
    kWithoutAnswer = 16,
    kEvents = 20,
    kWritesDone = 32,
    kWritesRefused = 34,
    kMasters = 36,
    kUptime = 38,
};

// A panel, a broker, and kesmzn serve between them; the panel makes events only when the test asks.
class ServeStats : public ::testing::Test {
protected:
    void Serve(std::vector<std::string> options = {}) {
        panel = StartPanel(folder, PanelConfig(12));
        panel->SetEventGeneration(false);
        StartGateway(gateway, folder, std::move(options));
        ASSERT_TRUE(gateway.serve->WaitForError("the panel answers", 20s)) << gateway.serve->err();
        stats = Subscribe(gateway.mqtt, kStatsTopic);
        ASSERT_TRUE(stats->WaitFor([&] { return !StatsMessages(stats->out()).empty(); }, 10s)) << stats->out();
    }

    // The first message from now on whose figures meet the condition.
    std::optional<json> NextStats(const std::function<bool(const json&)>& condition, std::chrono::milliseconds timeout = 15s) {
        std::optional<json> found;
        stats->WaitFor([&] {
            const auto messages = StatsMessages(stats->out());
            for (std::size_t i = seen; i < messages.size(); ++i) {
                if (!messages[i].figures.is_null() && condition(messages[i].figures)) {
                    seen = i + 1;
                    found = messages[i].figures;
                    return true;
                }
            }
            return false;
        }, timeout);
        return found;
    }

    TestFolder folder;
    std::unique_ptr<sim::Panel> panel;
    Gateway gateway;
    std::unique_ptr<ChildProcess> stats;
    std::size_t seen = 0;
};

TEST_F(ServeStats, EverySecondTheFiguresFollowTheReadsTheSilenceTheEventsTheOtherLinesTheWritesAndTheMasters) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--stats-interval", "1"}));
    const StatsMessage first = StatsMessages(stats->out()).front();
    EXPECT_TRUE(first.retained) << "published at the connection, before the subscriber came";
    std::vector<std::string> names;
    for (const auto& [name, value] : first.figures.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"sent", "answered", "failed", "responseMs", "reconnects", "withoutAnswerMs",
                                               "longestWithoutAnswerMs", "events", "lateReplies", "strayAcks", "otherLines",
                                               "eventsJournaled", "eventsWaiting", "writesDone", "writesRefused",
                                               "modbusMasters", "uptimeS", "version", "time"}));
    EXPECT_EQ(first.figures["version"], ToolVersion());
    EXPECT_TRUE(Shaped(first.figures["time"], "9999-99-99T99:99:99.999+99:99")) << first.figures;

    // The zones are read every 500 ms: each message has more reads, all answered, each a second after the last.
    std::vector<json> periodic;
    for (int i = 0; i < 3; ++i) {
        const auto next = NextStats([](const json&) { return true; });
        ASSERT_TRUE(next) << stats->out();
        periodic.push_back(*next);
    }
    for (std::size_t i = 1; i < periodic.size(); ++i) {
        EXPECT_GT(periodic[i]["sent"], periodic[i - 1]["sent"]) << periodic[i];
        const long gap = (MsOfDay(periodic[i]) - MsOfDay(periodic[i - 1]) + 86400000) % 86400000;
        EXPECT_GE(gap, 500) << periodic[i - 1] << "\n" << periodic[i];
        EXPECT_LE(gap, 2500) << periodic[i - 1] << "\n" << periodic[i];
    }
    const json& answering = periodic.back();
    EXPECT_EQ(answering["failed"], 0) << answering;
    EXPECT_EQ(answering["answered"], answering["sent"]) << answering;
    EXPECT_GT(answering["responseMs"]["min"].get<double>(), 0.0) << answering;
    EXPECT_LE(answering["responseMs"]["min"].get<double>(), answering["responseMs"]["avg"].get<double>()) << answering;
    EXPECT_LE(answering["responseMs"]["avg"].get<double>(), answering["responseMs"]["max"].get<double>()) << answering;
    EXPECT_EQ(answering["withoutAnswerMs"], 0) << answering;

    // Two events go out on PREFIX/event through the journal, which the broker empties again.
    panel->SendEventNow();
    panel->SendEventNow();
    EXPECT_TRUE(NextStats([](const json& f) { return f["events"] == 2 && f["eventsJournaled"] == 2 && f["eventsWaiting"] == 0; }))
        << stats->out();
    // Lines that are no event are counted each by its kind.
    for (const std::string_view line : {kLateReply, kStrayAck, kUnrecognised}) panel->SendRaw(line);
    EXPECT_TRUE(NextStats([](const json& f) { return f["lateReplies"] == 1 && f["strayAcks"] == 1 && f["otherLines"] == 1; }))
        << stats->out();

    // A set the panel takes, one it cannot take, and a Modbus write of a value no zone takes.
    ASSERT_EQ(PublishMqtt(gateway.mqtt, "kesmzn/01/zone/003/set", "2").status, 0);
    ASSERT_TRUE(WaitUntil([&] { return panel->ZoneState(3) == 2; })) << gateway.serve->err();
    ASSERT_EQ(PublishMqtt(gateway.mqtt, "kesmzn/01/zone/003/set", "5").status, 0);
    EXPECT_NE(Mbpoll(gateway.modbus, {"-r", "4", "--", "7"}).status, 0);
    EXPECT_TRUE(NextStats([](const json& f) { return f["writesDone"] == 1 && f["writesRefused"] == 2; })) << stats->out();

    // A master that stays connected is counted while it is there.
    {
        const int master = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(gateway.modbus));
        ASSERT_EQ(connect(master, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(NextStats([](const json& f) { return f["modbusMasters"] == 1; })) << stats->out();
        close(master);
    }
    EXPECT_TRUE(NextStats([](const json& f) { return f["modbusMasters"] == 0; })) << stats->out();

    // The panel falls silent: reads fail, and the time without an answer grows while it lasts.
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    const auto silent = NextStats([](const json& f) { return f["failed"] >= 1 && f["withoutAnswerMs"] > 0; }, 30s);
    ASSERT_TRUE(silent) << stats->out() << gateway.serve->err();
    EXPECT_TRUE(NextStats([&](const json& f) { return f["withoutAnswerMs"] > (*silent)["withoutAnswerMs"]; }))
        << "still growing while silent\n" << stats->out();
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{});
    const auto back = NextStats(
        [&](const json& f) { return f["answered"] > (*silent)["answered"] && f["longestWithoutAnswerMs"] > 0; }, 30s);
    ASSERT_TRUE(back) << stats->out() << gateway.serve->err();
    EXPECT_EQ((*back)["answered"].get<long>() + (*back)["failed"].get<long>(), (*back)["sent"].get<long>()) << *back;
    EXPECT_LE((*back)["longestWithoutAnswerMs"], (*back)["withoutAnswerMs"]) << *back;
    EXPECT_EQ((*back)["reconnects"], 0) << "the port itself stayed: " << *back;
    const auto after = NextStats([](const json&) { return true; });
    ASSERT_TRUE(after) << stats->out();
    EXPECT_EQ((*after)["withoutAnswerMs"], (*back)["withoutAnswerMs"]) << "the outage ended at the answer";
}

TEST_F(ServeStats, ByDefaultOnlyAtTheConnectionAndTheStopAndIntervalZeroTakesTheRetainedFiguresAway) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const json atConnection = StatsMessages(stats->out()).front().figures;
    panel->SendEventNow();
    ASSERT_TRUE(WaitUntil([&] { return Figure(InputRegisters(gateway.modbus, kEvents, 2), kEvents) == 1; })) << gateway.serve->err();
    gateway.serve->Signal(SIGTERM);
    ASSERT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();

    // Two messages in the run (it lasted less than the 60 s interval): the connection's, and the final figures.
    ASSERT_TRUE(stats->WaitFor([&] { return StatsMessages(stats->out()).size() >= 2; }, 5s)) << stats->out();
    const auto messages = StatsMessages(stats->out());
    ASSERT_EQ(messages.size(), 2u) << stats->out();
    const json& final = messages.back().figures;
    EXPECT_EQ(final["events"], 1) << final;
    EXPECT_EQ(final["eventsJournaled"], 1) << final;
    EXPECT_GT(final["sent"], atConnection["sent"]) << final;
    EXPECT_EQ(final["modbusMasters"], 0) << final;
    const Result kept = RetainedStats(gateway.mqtt, {"-C", "1", "-W", "5"});
    EXPECT_EQ(json::parse(kept.out), final) << "the final figures stay on the broker";

    // Started again with --stats-interval 0: the figures left on the broker go, and none come.
    auto again = std::make_unique<ChildProcess>(
        Kesmzn({"serve", "--port", "PANEL", "--interval", "500", "--stats-interval", "0", "--mqtt",
                "127.0.0.1:" + std::to_string(gateway.mqtt)}),
        folder.Env());
    ASSERT_TRUE(again->WaitForError("the panel answers", 20s)) << again->err();
    ASSERT_TRUE(stats->WaitFor([&] { return StatsMessages(stats->out()).size() >= 3; }, 10s)) << stats->out();
    EXPECT_TRUE(StatsMessages(stats->out()).back().figures.is_null()) << stats->out();
    const Result gone = RetainedStats(gateway.mqtt, {"-W", "1"});
    EXPECT_EQ(gone.out, "");
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Finish(), 0) << again->err();
    stats->WaitFor([] { return false; }, 500ms);  // what the broker still had on its way
    EXPECT_EQ(StatsMessages(stats->out()).size(), 3u) << "nothing at the stop either\n" << stats->out();
}

TEST_F(ServeStats, TheInputRegistersGiveTheFiguresHighWordFirstAsPrefixStatsDoesAndRefuseAddressesPastTheMap) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const auto before = InputRegisters(gateway.modbus, 1, 39);
    ASSERT_EQ(before.size(), 39u) << gateway.serve->err();
    EXPECT_EQ(before.at(1), 1) << "the layout's version";
    EXPECT_GT(Figure(before, kSent), 0);
    EXPECT_EQ(Figure(before, kFailed), 0);
    EXPECT_GT(Figure(before, kFastest), 0) << "tenths of a millisecond";
    EXPECT_LE(Figure(before, kFastest), Figure(before, kSlowest));
    EXPECT_EQ(Figure(before, kMasters), 1) << "mbpoll itself";
    const struct {
        std::vector<std::string> options;
        const char* what;
    } pastTheMap[] = {
        {{"-t", "3", "-r", "40"}, "one past the last register"},
        {{"-t", "3", "-r", "39", "-c", "2"}, "a run over the end"},
        {{"-t", "3", "-r", "1001"}, "a mode's address: function 04 reads the figures only"},
    };
    for (const auto& each : pastTheMap) {
        const Result result = Mbpoll(gateway.modbus, each.options);
        EXPECT_NE(result.out.find("Illegal data address") + result.err.find("Illegal data address"), 2 * std::string::npos)
            << each.what << "\n" << result.out << result.err;
    }

    // A write done and one refused, then the port lost and back.
    EXPECT_EQ(Mbpoll(gateway.modbus, {"-r", "3", "--", "2"}).status, 0);
    EXPECT_NE(Mbpoll(gateway.modbus, {"-r", "3", "--", "5"}).status, 0);
    panel->Stop();
    ASSERT_TRUE(gateway.serve->WaitForError("lost", 20s)) << gateway.serve->err();
    panel = StartPanel(folder, PanelConfig(12));
    ASSERT_TRUE(gateway.serve->WaitFor([&] {
        const std::string& err = gateway.serve->err();
        return err.find("the panel answers", err.find("lost")) != std::string::npos;
    }, 30s)) << gateway.serve->err();

    std::map<int, long> after;
    ASSERT_TRUE(WaitUntil([&] {
        after = InputRegisters(gateway.modbus, 1, 39);
        return Figure(after, kReconnects) == 1 && Figure(after, kMasters) == 1;
    })) << gateway.serve->err();
    EXPECT_GT(Figure(after, kSent), Figure(before, kSent));
    EXPECT_GE(Figure(after, kFailed), 1);
    EXPECT_EQ(Figure(after, kAnswered) + Figure(after, kFailed), Figure(after, kSent));
    EXPECT_GT(Figure(after, kWithoutAnswer), 0);
    EXPECT_EQ(Figure(after, kWritesDone), 1);
    EXPECT_EQ(Figure(after, kWritesRefused), 1);
    EXPECT_GE(Figure(after, kUptime), Figure(before, kUptime));
    // The same figures as PREFIX/stats: the final ones, at the stop.
    gateway.serve->Signal(SIGTERM);
    ASSERT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
    const auto final = NextStats([](const json& f) { return f["reconnects"] == 1; }, 5s);
    ASSERT_TRUE(final) << stats->out();
    EXPECT_EQ((*final)["writesDone"], 1);
    EXPECT_EQ((*final)["writesRefused"], 1);
    EXPECT_GE((*final)["sent"].get<long>(), Figure(after, kSent));
}

}  // namespace
}  // namespace kesmzn::tool::testing
