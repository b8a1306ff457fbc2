// kesmzn serve against real peers: a Mosquitto broker with mosquitto_sub and mosquitto_pub, and mbpoll
// as Modbus TCP masters, all on a simulated panel. Every test has its own broker and ports, so they run
// side by side.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "text/exit_status.h"
#include "serve_peers.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

constexpr const char* kPrefix = "kesmzn/01";

sim::PanelConfig ServedPanel() {
    sim::PanelConfig config = PanelConfig(12);
    config.zoneStates = {2, 1, 1, 2};
    return config;
}

// A panel, a broker, and kesmzn serve between them, each test its own.
class ToolServe : public ::testing::Test {
protected:
    // With answered, returns once the panel answered through the gateway.
    void Serve(sim::PanelConfig config = ServedPanel(), bool answered = true) {
        panel = StartPanel(folder, std::move(config));
        StartGateway(gateway, folder);
        // Without answered the helper returns once the panel and the gateway are started, and the
        // caller waits for what it needs itself, as the event test does.
        if (answered) {
            ASSERT_TRUE(gateway.serve->WaitForError("the panel answers", 20s)) << gateway.serve->err();
        }
    }

    // Each test has its own folder, panel and gateway; panel may be replaced mid-test by a fresh
    // StartPanel, and gateway carries the serve process, the broker and the MQTT and Modbus ports
    // the tests talk to.
    TestFolder folder;
    std::unique_ptr<sim::Panel> panel;
    Gateway gateway;
};

// Waits up to timeout for text to appear in the process's output and returns false on timeout
// rather than failing, so each caller chooses EXPECT or ASSERT.
bool Has(ChildProcess& process, const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return process.WaitForOutput(text, timeout);
}

TEST_F(ToolServe, TheZonesAndModesAppearRetainedAndAStopLeavesOfflineAndExits0) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    // A subscriber that comes later gets every value from the broker: they are retained.
    auto late = Subscribe(gateway.mqtt, std::string(kPrefix) + "/#");
    // mosquitto_sub prints "RETAIN TOPIC PAYLOAD", so the leading 1 means the broker sent the
    // value from what it retained; this subscriber connected only after serve had published.
    for (const char* line : {"1 kesmzn/01/status online\n", "1 kesmzn/01/zone/001 2\n", "1 kesmzn/01/zone/002 1\n",
                             "1 kesmzn/01/zone/004 2\n", "1 kesmzn/01/zone/012 1\n"}) {
        EXPECT_TRUE(Has(*late, line)) << line << late->out();
    }
    // Modes come in a round of their own (the test panel holds 10 + n in mode n).
    EXPECT_TRUE(Has(*late, "kesmzn/01/mode/S01 11\n")) << late->out();
    // S19 is checked as the last mode the test panel holds: 10 + 19 gives 29.
    EXPECT_TRUE(Has(*late, "kesmzn/01/mode/S19 29\n")) << late->out();
    // Only what arrived by the time the waits above passed is checked; no zone past the twelfth
    // may appear.
    EXPECT_EQ(late->out().find("zone/013"), std::string::npos) << "the panel has 12 zones";

    gateway.serve->Signal(SIGTERM);
    EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
    // With -C 1 mosquitto_sub exits after one message, so Finish returns once the retained status
    // arrived, and it must now read offline rather than the earlier online.
    auto after = Subscribe(gateway.mqtt, std::string(kPrefix) + "/status", {"-C", "1"});
    EXPECT_EQ(after->Finish(10s), 0);
    EXPECT_EQ(after->out(), "1 kesmzn/01/status offline\n") << "published on the way out, retained";
}

TEST_F(ToolServe, ASetFromMqttAndOneFromMbpollReachThePanelAndComeBackAsState) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    auto states = Subscribe(gateway.mqtt, std::string(kPrefix) + "/#");
    // Waiting for zone 003's retained value first makes sure the subscription is in place before
    // the set, so the live update that follows cannot be missed.
    ASSERT_TRUE(Has(*states, "kesmzn/01/zone/003 1\n")) << states->out();

    ASSERT_EQ(PublishMqtt(gateway.mqtt, "kesmzn/01/zone/003/set", "2").status, 0);
    EXPECT_TRUE(WaitUntil([&] { return panel->ZoneState(3) == 2; })) << gateway.serve->err();
    // The leading 0 marks a live, not a retained, delivery: the new state came back from the panel
    // after the write.
    EXPECT_TRUE(Has(*states, "0 kesmzn/01/zone/003 2\n")) << states->out();

    // Values after -- make mbpoll write holding registers starting at the given reference, and
    // reference 5 is zone 5.
    const Result written = Mbpoll(gateway.modbus, {"-r", "5", "--", "2"});
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    // Checked at once without waiting, because mbpoll's status 0 comes only after the panel took
    // the value.
    EXPECT_EQ(panel->ZoneState(5), 2) << "answered after the panel took it";
    EXPECT_TRUE(Has(*states, "0 kesmzn/01/zone/005 2\n")) << states->out();

    // Several registers at once (function 16), across zones, and a mode through its register 1000 + m.
    const Result many = Mbpoll(gateway.modbus, {"-r", "7", "--", "2", "2"});
    // Two values from reference 7 go out in one request and must land on zones 7 and 8.
    EXPECT_EQ(many.status, 0) << many.out << many.err;
    EXPECT_EQ(panel->ZoneState(7), 2);
    EXPECT_EQ(panel->ZoneState(8), 2);
    // Reference 1004 is mode S04, and 7 is a single digit, so it is taken.
    const Result mode = Mbpoll(gateway.modbus, {"-r", "1004", "--", "7"});
    EXPECT_EQ(mode.status, 0) << mode.out << mode.err;
    EXPECT_EQ(panel->Mode(4), 7);
    EXPECT_TRUE(Has(*states, "0 kesmzn/01/mode/S04 7\n")) << states->out();

    // With no values mbpoll reads; eight registers from reference 1 cover zones 1 to 8 after the
    // writes above.
    const Result read = Mbpoll(gateway.modbus, {"-r", "1", "-c", "8"});
    EXPECT_EQ(read.status, 0) << read.err;
    // ServedPanel's 2 1 1 2 with zone 3 set to 2, zone 5 set to 2, zone 6 untouched at 1, and
    // zones 7 and 8 set to 2.
    const std::map<int, long> expected = {{1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 1}, {7, 2}, {8, 2}};
    EXPECT_EQ(MbpollValues(read.out), expected) << read.out;
}

TEST_F(ToolServe, ARefusedSetIsNamedOnTheErrorTopicAndReachesNothing) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    auto errors = Subscribe(gateway.mqtt, std::string(kPrefix) + "/#");
    // The retained online status shows the subscription is active, so no error message published
    // after it can be missed.
    ASSERT_TRUE(Has(*errors, "status online\n")) << "subscribed by now: " << errors->out();
    const struct {
        const char* topic;
        const char* payload;
        const char* address;
        json value;
        const char* cause;
    } cases[] = {
        {"kesmzn/01/zone/003/set", "3", "003", 3, "a zone takes the state 1 or 2"},
        {"kesmzn/01/zone/013/set", "2", "013", 2, "the panel has 12 zones"},
        {"kesmzn/01/mode/S05/set", "12", "S05", 12, "a mode is written as one digit, 0 to 9"},
        {"kesmzn/01/zone/004/set", "on", "004", "on", "not a decimal number"},
    };
    for (const auto& each : cases) {
        ASSERT_EQ(PublishMqtt(gateway.mqtt, each.topic, each.payload).status, 0);
        // The match is on the raw payload text, so it needs the error JSON to carry
        // "address":"003" with no space after the colon.
        ASSERT_TRUE(errors->WaitFor([&] { return errors->out().find(std::string("\"address\":\"") + each.address) != std::string::npos; }, 15s))
            << each.topic << "\n" << errors->out();
    }
    // Keyed by address; a second error for the same address would replace the first.
    std::map<std::string, json> seen;
    for (const std::string& line : Lines(errors->out())) {
        if (line.find("/error ") == std::string::npos) continue;
        // The payload is everything from the first brace on the printed line.
        const json object = json::parse(line.substr(line.find('{')));
        // rfind with position 0 returns 0 only when the line starts with that prefix.
        EXPECT_EQ(line.rfind("0 kesmzn/01/error ", 0), 0u) << "not retained: " << line;
        seen[object["address"]] = object;
    }
    for (const auto& each : cases) {
        // Compared as JSON, so numeric payloads come back as numbers and "on" as a string.
        EXPECT_EQ(seen[each.address]["value"], each.value) << each.topic;
        EXPECT_EQ(seen[each.address]["cause"], each.cause) << each.topic;
    }
    // Zone 3 keeps ServedPanel's 1 and mode 5 keeps 10 + 5, so none of the refused sets reached
    // the panel.
    EXPECT_EQ(panel->ZoneState(3), 1);
    EXPECT_EQ(panel->Mode(5), 15);
}

TEST_F(ToolServe, ModbusRequestsOutsideTheMapOrWithBadValuesGetTheirException) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const struct {
        std::vector<std::string> options;
        const char* exception;
    } cases[] = {
        {{"-r", "13"}, "Illegal data address"},              // past the panel's 12 zones
        {{"-r", "11", "-c", "3"}, "Illegal data address"},   // a read that runs past them
        {{"-r", "1020"}, "Illegal data address"},            // past mode 19
        {{"-r", "2001", "--", "1"}, "Illegal data address"},  // the status is read only
        {{"-r", "3", "--", "5"}, "Illegal data value"},      // a zone takes 1 or 2
        {{"-r", "1005", "--", "10"}, "Illegal data value"},  // a mode one digit
        {{"-a", "7", "-r", "1"}, "Target device failed to respond"},  // only unit 1 and 255
    };
    for (const auto& each : cases) {
        const Result result = Mbpoll(gateway.modbus, each.options);
        // size_t arithmetic wraps, so the sum of the two finds equals 2 * npos only when both
        // fail; the exception text may be in either stream.
        EXPECT_NE(result.out.find(each.exception) + result.err.find(each.exception), 2 * std::string::npos)
            << Words(result.out).size() << "\n" << result.out << result.err;
    }
    // None of the refused writes changed the panel.
    EXPECT_EQ(panel->ZoneState(3), 1);
    EXPECT_EQ(panel->Mode(5), 15);
    // Unit 255 answers as unit 1 does: reference 1 is zone 1, which ServedPanel sets to 2.
    const Result thisDevice = Mbpoll(gateway.modbus, {"-a", "255", "-r", "1"});
    EXPECT_EQ(MbpollValues(thisDevice.out), (std::map<int, long>{{1, 2}})) << thisDevice.out << thisDevice.err;
}

TEST_F(ToolServe, AnEventThePanelSendsIsPublishedAndAcknowledged) {
    sim::PanelConfig config = ServedPanel();
    // The panel sends an event every 0.3 s, so two arrive well within the wait below.
    config.eventIntervalSeconds = 0.3;
    ASSERT_NO_FATAL_FAILURE(Serve(config, false));
    auto events = Subscribe(gateway.mqtt, std::string(kPrefix) + "/event");
    ASSERT_TRUE(events->WaitFor([&] { return LineCount(events->out()) >= 2; }, 20s)) << events->out() << gateway.serve->err();
    for (const std::string& line : Lines(events->out())) {
        // Every event line must start with the unretained prefix, and its payload is the JSON
        // after it.
        ASSERT_EQ(line.rfind("0 kesmzn/01/event {", 0), 0u) << "not retained: " << line;
        const json event = json::parse(line.substr(line.find('{')));
        EXPECT_TRUE(Shaped(event["time"].get<std::string>(), "9999-99-99T99:99:99.999+99:99")) << line;
        const std::string text = event["line"];
        EXPECT_EQ(text.rfind(':', 0), 0u) << line;
        // The code field must equal the two characters at offsets 3 and 4 of the raw line the
        // panel sent.
        EXPECT_EQ(text.substr(3, 2), event["code"]) << line;
    }
    // The simulator counts the acknowledgements serve sent back; at least one per event checked
    // above.
    EXPECT_TRUE(panel->WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged >= 2; }, 10s));
}

TEST_F(ToolServe, ThePanelGoingAwayLeavesTheLastValuesStaleAndRefusesWritesUntilItComesBack) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    auto status = Subscribe(gateway.mqtt, std::string(kPrefix) + "/status");
    ASSERT_TRUE(Has(*status, "status online\n")) << status->out();

    panel->Stop();  // the line hangs up and the port name goes with it, as when an adapter is pulled
    ASSERT_TRUE(Has(*status, "status offline\n")) << status->out() << gateway.serve->err();
    EXPECT_TRUE(gateway.serve->WaitForError("lost", 10s)) << gateway.serve->err();
    const Result stale = Mbpoll(gateway.modbus, {"-r", "1", "-c", "2"});
    // With the panel gone, zones 1 and 2 still read the last values, 2 and 1.
    EXPECT_EQ(MbpollValues(stale.out), (std::map<int, long>{{1, 2}, {2, 1}})) << stale.out << stale.err;
    const Result flag = Mbpoll(gateway.modbus, {"-r", "2001"});
    // The status register at 2001 reads 0 while the panel is away.
    EXPECT_EQ(MbpollValues(flag.out), (std::map<int, long>{{2001, 0}})) << flag.out << flag.err;
    const Result refused = Mbpoll(gateway.modbus, {"-r", "3", "--", "2"});
    EXPECT_NE(refused.out.find("Slave device or server failure") + refused.err.find("Slave device or server failure"),
              2 * std::string::npos)
        << refused.out << refused.err;

    sim::PanelConfig back = ServedPanel();
    // Zones 1 and 2 are swapped, so reading 1 and 2 proves the values were read from the new panel
    // and not held over.
    back.zoneStates = {1, 2};
    panel = StartPanel(folder, back);  // back, on another pseudo-terminal behind the same name
    // The search for online starts at the position of offline, so only an online published after
    // the outage counts.
    ASSERT_TRUE(status->WaitFor([&] { return status->out().find("online", status->out().find("offline")) != std::string::npos; }, 20s))
        << status->out() << gateway.serve->err();
    EXPECT_TRUE(WaitUntil([&] {
        return MbpollValues(Mbpoll(gateway.modbus, {"-r", "1", "-c", "2"}).out) == std::map<int, long>{{1, 1}, {2, 2}};
    })) << gateway.serve->err();
    EXPECT_EQ(Mbpoll(gateway.modbus, {"-r", "3", "--", "2"}).status, 0);
    EXPECT_EQ(panel->ZoneState(3), 2);
}

TEST_F(ToolServe, ARestartedBrokerGetsTheRetainedStateAgain) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    // The first broker connection must be made before the broker is killed, or the messages below
    // would be ambiguous.
    ASSERT_TRUE(gateway.serve->WaitForError("connected to the broker", 20s)) << gateway.serve->err();
    gateway.broker.reset();  // killed: it forgets everything it retained
    ASSERT_TRUE(gateway.serve->WaitForError("the broker went away", 10s)) << gateway.serve->err();
    // A new broker on the same port, starting with nothing retained.
    gateway.broker = StartBroker(folder, gateway.mqtt);
    ASSERT_TRUE(gateway.serve->WaitFor([&] {
        const std::string& err = gateway.serve->err();
        // Only a connection message after the "went away" line counts, not the first one.
        return err.find("connected to the broker", err.find("the broker went away")) != std::string::npos;
    }, 20s)) << gateway.serve->err();
    auto late = Subscribe(gateway.mqtt, std::string(kPrefix) + "/#");
    // Retained again, so serve republished its state to the new broker.
    EXPECT_TRUE(Has(*late, "1 kesmzn/01/status online\n")) << late->out() << gateway.serve->err();
    EXPECT_TRUE(Has(*late, "1 kesmzn/01/zone/001 2\n")) << late->out();
    EXPECT_TRUE(Has(*late, "1 kesmzn/01/zone/012 1\n")) << late->out();
}

TEST_F(ToolServe, FiveMastersPollAtOnceAndAReadIsNotHeldUpByAWriteTheWaitsForThePanel) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    std::vector<std::thread> masters;
    // Each thread writes only its own element, so no lock is needed.
    std::vector<int> answered(5, 0);
    for (int master = 0; master < 5; ++master) {
        masters.emplace_back([&, master] {
            for (int round = 0; round < 6; ++round) {
                const Result read = Mbpoll(gateway.modbus, {"-r", "1", "-c", "4"});
                // A round counts only when all four values match ServedPanel's 2 1 1 2.
                if (MbpollValues(read.out) == std::map<int, long>{{1, 2}, {2, 1}, {3, 1}, {4, 2}}) ++answered[static_cast<std::size_t>(master)];
            }
        });
    }
    for (std::thread& master : masters) master.join();
    // Five masters times six rounds, every read answered in full.
    EXPECT_EQ(answered, std::vector<int>(5, 6));

    // The panel hears nothing now: the write tries ten times, and a read meanwhile answers from what was read.
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    Result write;
    // -o 10 lets this master wait up to ten seconds for the reply, longer than mbpoll's default.
    std::thread writer([&] { write = Mbpoll(gateway.modbus, {"-o", "10", "-r", "3", "--", "2"}); });
    // Once the simulator applied the silent fault at least once, the write is in flight before the
    // read starts.
    ASSERT_TRUE(WaitUntil([&] { return panel->Stats().faultsApplied[static_cast<std::size_t>(sim::Fault::Silent)] > 0; }));
    const auto start = Clock::now();
    const Result read = Mbpoll(gateway.modbus, {"-r", "1", "-c", "4"});
    const auto took = Clock::now() - start;
    writer.join();
    EXPECT_EQ(MbpollValues(read.out).size(), 4u) << read.out << read.err;
    // Under two seconds shows the read was answered from held values rather than queued behind the
    // write.
    EXPECT_LT(took, 2s) << "the read waited for the panel";
    EXPECT_NE(write.out.find("Slave device or server failure") + write.err.find("Slave device or server failure"),
              2 * std::string::npos)
        << write.out << write.err;
}

TEST_F(ToolServe, TheCommandLineNeedsAServiceAndWellFormedAddresses) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"serve"}, "--mqtt HOST:PORT, --modbus HOST:PORT or both"},
        {{"serve", "--mqtt", "localhost"}, "expected HOST:PORT"},
        {{"serve", "--modbus", "127.0.0.1:70000"}, "expected HOST:PORT"},
        {{"serve", "--mqtt", "::1:1883"}, "in brackets"},
        {{"serve", "--mqtt", "127.0.0.1:1883", "--topic", "site/#"}, "wildcard"},
        {{"serve", "--mqtt", "127.0.0.1:1883", "--stats-interval", "86401"}, "must be from 0 to 86400, not 86401"},
        {{"serve", "--mqtt", "127.0.0.1:1883", "--stats-interval", "-1"}, "must be from 0 to 86400, not -1"},
    };
    for (const auto& each : cases) {
        const Result result = RunProgram(Kesmzn(each.arguments));
        EXPECT_EQ(result.status, kExitUsage) << each.message << "\n" << result.err;
        // Each bad command line ends with the usage status and names its cause on stderr; for
        // example 70000 is past the highest port, 65535, and an IPv6 host needs brackets.
        EXPECT_NE(result.err.find(each.message), std::string::npos) << result.err;
    }
}

// The --log file is the gateway's audit too: what it read when it changed, each write and its outcome.
TEST_F(ToolServe, TheLogFileHoldsTheValuesReadAndEachWriteWithItsOutcome) {
    // The gateway is started here rather than through Serve so that --log can be passed.
    panel = StartPanel(folder, ServedPanel());
    const std::string logFile = (folder.path() / "gateway.log").string();
    StartGateway(gateway, folder, {"--log", logFile});
    ASSERT_TRUE(gateway.serve->WaitForError("the panel answers", 20s)) << gateway.serve->err();
    ASSERT_EQ(PublishMqtt(gateway.mqtt, "kesmzn/01/zone/003/set", "2").status, 0);
    ASSERT_TRUE(WaitUntil([&] { return panel->ZoneState(3) == 2; })) << gateway.serve->err();
    // Reads the whole file again on each call, so lines appended since the last call are seen.
    const auto logged = [&](const std::string& text) {
        std::ifstream file(logFile);
        const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return log.find(text) != std::string::npos;
    };
    // The read line lists zones 001 to 012 starting with ServedPanel's 2 1 1 2, the write is
    // logged twice, before sending and after the panel took it, and S01 holds 11.
    for (const char* text : {"[kesmzn] read 001..012 on port PANEL: 2 1 1 2", "[kesmzn] write 003 = 2 on port PANEL: sending",
                             "[kesmzn] write 003 = 2 on port PANEL: written", "[kesmzn] read S01 = 11 on port PANEL"}) {
        EXPECT_TRUE(WaitUntil([&] { return logged(text); }, 10s)) << text;
    }
    gateway.serve->Signal(SIGTERM);
    EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
}

TEST_F(ToolServe, AModbusAddressInUseEndsWith1AndSaysSo) {
    // A socket bound and listening on the Modbus port, so serve cannot listen there.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(gateway.modbus));
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    const Result result = RunProgram(Kesmzn({"serve", "--sim", "--modbus", "127.0.0.1:" + std::to_string(gateway.modbus)}));
    // Closed only after serve has run, so the address stays in use for the whole run.
    close(taken);
    // The failure status and a message naming the address it could not listen on.
    EXPECT_EQ(result.status, kExitFailure) << result.err;
    EXPECT_NE(result.err.find("cannot listen for Modbus TCP on 127.0.0.1:" + std::to_string(gateway.modbus)), std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
