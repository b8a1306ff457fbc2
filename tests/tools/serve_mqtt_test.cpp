// kesmzn serve against brokers as sites run them: events kept through a broker outage and a gateway
// killed meanwhile, a broker that wants a login, a TLS listener with certificates made by the test,
// and sets that must not be carried out (retained) or echoed whole (huge). Each test has its own
// broker, ports and folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <utility>

#include "serve_peers.h"
#include "text/exit_status.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

constexpr const char* kPrefix = "kesmzn/01";

// kesmzn serve on PANEL with the MQTT arguments given, and the environment's additions.
std::unique_ptr<ChildProcess> StartServe(const TestFolder& folder, std::vector<std::string> mqtt, Environment more = {},
                                         const std::string& interval = "500") {
    std::vector<std::string> arguments = {"serve", "--port", "PANEL", "--interval", interval};
    arguments.insert(arguments.end(), mqtt.begin(), mqtt.end());
    Environment environment = folder.Env();
    environment["ZUBPRO_TICK_MS"] = "50";
    environment["KESMZN_MQTT_PASSWORD"] = std::nullopt;
    for (auto& [name, value] : more) environment[name] = value;
    return std::make_unique<ChildProcess>(Kesmzn(arguments), environment);
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The subscriber format of a session that must tell the broker's own second delivery of a message
// (QoS 1: sent again, with its message id, when the broker never read the acknowledgement) from a
// second publish: "RETAIN TOPIC PAYLOAD mid=ID".
const std::vector<std::string> kWithMessageId = {"-F", "%r %t %p mid=%m"};

// The panel's sequence number in each event published (the four hex digits after the code), in the
// order the subscriber printed them. Lines with the same payload and message id are one delivery.
std::vector<unsigned> EventSequences(const std::string& out, std::set<std::string>* deliveries = nullptr) {
    std::vector<unsigned> sequences;
    for (const std::string& line : Lines(out)) {
        if (line.find("/event ") == std::string::npos) continue;
        if (deliveries != nullptr && !deliveries->insert(line.substr(line.find('{'))).second) continue;
        const json event = json::parse(line.substr(line.find('{'), line.rfind('}') - line.find('{') + 1));
        const std::string text = event["line"];
        unsigned sequence = 0;
        // What the panel made as an event: its code in place (a reply or a lone acknowledgement byte
        // taken for an event is the event reader's business, not the journal's).
        if (text.size() < 9 || text.substr(3, 2) != event["code"] || std::sscanf(text.substr(5, 4).c_str(), "%4x", &sequence) != 1) {
            ADD_FAILURE() << "not an event line: " << line;
            continue;
        }
        sequences.push_back(sequence);
    }
    return sequences;
}

// Until the gateway has made its first reads (the zones, then a round of modes) and asks no more: an
// event that comes during a request is not published yet, which is no matter of this file's.
void WaitUntilQuiet(const sim::Panel& panel) {
    std::uint64_t commands = panel.Stats().commandsReceived;
    ASSERT_TRUE(WaitUntil([&] {
        std::this_thread::sleep_for(700ms);
        const std::uint64_t now = panel.Stats().commandsReceived;
        return std::exchange(commands, now) == now && now > 0;
    }, 20s));
}

// Mosquitto's line for a client that said goodbye or closed its connection.
bool SubscriberLeft(const std::string& brokerLog, const std::string& clientId) {
    return brokerLog.find("Client " + clientId + " disconnected") != std::string::npos ||
           brokerLog.find("Client " + clientId + " closed its connection") != std::string::npos;
}

// Lets the panel send a few events, then waits until the gateway has acknowledged every one.
void SendEvents(sim::Panel& panel, std::chrono::milliseconds during) {
    panel.SetEventGeneration(true);
    std::this_thread::sleep_for(during);
    panel.SetEventGeneration(false);
    ASSERT_TRUE(panel.WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged == stats.eventsEmitted; }, 10s));
}

// Events before an outage, then during it, the gateway killed and started again while the broker is
// still away: when it returns, the journal's are delivered after the first, in order, none twice.
TEST(ToolServeMqtt, EventsDuringABrokerOutageAndAcrossAKilledGatewayAreAllDeliveredInOrderOnce) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    config.eventIntervalSeconds = 0.3;
    auto panel = StartPanel(folder, config);
    panel->SetEventGeneration(false);
    // A broker that keeps the subscriber's session (and what waits for it) across its own restart.
    const int port = FreePort();
    const std::string persistence = "allow_anonymous true\npersistence true\npersistence_location " + folder.path().string() + "/\n";
    auto broker = StartBrokerWith(folder, port, persistence);
    const std::vector<std::string> mqtt = {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port), "--zones", "12"};
    // Reads seldom, so that the events come between them.
    auto serve = StartServe(folder, mqtt, {}, "60000");
    ASSERT_TRUE(serve->WaitForError("the panel answers", 20s)) << serve->err();
    ASSERT_TRUE(serve->WaitForError("connected to the broker", 10s)) << serve->err();
    ASSERT_NO_FATAL_FAILURE(WaitUntilQuiet(*panel));
    std::vector<std::string> session = {"-c", "-i", "kesmzn-test-events", "-q", "1"};
    session.insert(session.end(), kWithMessageId.begin(), kWithMessageId.end());
    // Subscribed once the retained status is there; what the panel sent before is no part of the count.
    std::vector<std::string> both = session;
    both.insert(both.end(), {"-t", std::string(kPrefix) + "/status"});
    auto before = Subscribe(port, std::string(kPrefix) + "/event", both);
    ASSERT_TRUE(before->WaitForOutput("kesmzn/01/status online", 10s)) << before->out();
    ASSERT_TRUE(panel->WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged == stats.eventsEmitted; }, 10s));
    const std::size_t earlier = panel->Stats().eventsEmitted;
    ASSERT_NO_FATAL_FAILURE(SendEvents(*panel, 700ms));
    ASSERT_TRUE(before->WaitFor([&] { return earlier + EventSequences(before->out()).size() >= panel->Stats().eventsEmitted; }, 10s))
        << before->out();

    std::set<std::string> deliveries;
    std::vector<unsigned> seen = EventSequences(before->out(), &deliveries);
    // The subscriber leaves first. An event it printed but whose acknowledgement the broker had not
    // yet read would still be the broker's to send again with its message id (QoS 1 between broker
    // and subscriber), not ours: that second delivery counts once.
    before->Stop();
    ASSERT_TRUE(broker->WaitFor([&] { return SubscriberLeft(broker->err(), "kesmzn-test-events"); }, 10s)) << broker->err();
    before.reset();
    broker->Stop();  // SIGTERM: it saves the subscriber's session on its way out
    ASSERT_TRUE(serve->WaitForError("the broker went away", 10s)) << serve->err();
    ASSERT_NO_FATAL_FAILURE(SendEvents(*panel, 1000ms));
    // The driver acknowledges an event before the gateway takes its log line (every 100 ms at most):
    // killed within that, the gateway would never have had the last one.
    std::this_thread::sleep_for(1s);
    serve->Signal(SIGKILL);
    ASSERT_EQ(serve->Finish(10s), 128 + SIGKILL);

    serve = StartServe(folder, mqtt, {}, "60000");
    ASSERT_TRUE(serve->WaitForError("wait for the broker", 10s)) << "the journal kept them: " << serve->err();
    ASSERT_TRUE(serve->WaitForError("cannot connect to the broker", 10s)) << serve->err();

    broker = StartBrokerWith(folder, port, persistence);
    auto after = Subscribe(port, std::string(kPrefix) + "/event", session);
    const std::size_t emitted = panel->Stats().eventsEmitted - earlier;
    ASSERT_GE(emitted, seen.size() + 2) << "events during the outage";
    const auto newDeliveries = [&] {
        std::set<std::string> known = deliveries;
        return EventSequences(after->out(), &known);
    };
    EXPECT_TRUE(after->WaitFor([&] { return seen.size() + newDeliveries().size() >= emitted; }, 20s)) << after->out() << serve->err();
    after->WaitFor([] { return false; }, 500ms);  // a message sent twice would come now
    for (const unsigned sequence : newDeliveries()) seen.push_back(sequence);
    EXPECT_EQ(panel->Stats().eventRepeats, 0u) << "the panel sent each event once";
    EXPECT_EQ(seen.size(), emitted) << after->out();
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[i - 1] + 1) << "in order, none twice, none lost:\n" << after->out();
    }
}

// Events the broker took off the wire but never acknowledged (stopped, then killed): the gateway's
// library would send them again at the next connection and so would the journal. They come once.
TEST(ToolServeMqtt, EventsUnacknowledgedWhenTheConnectionBreaksComeOnceAfterIt) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    config.eventIntervalSeconds = 0.3;
    auto panel = StartPanel(folder, config);
    panel->SetEventGeneration(false);
    const int port = FreePort();
    // Saved every second: the subscriber's session outlives the broker's SIGKILL.
    const std::string persistence =
        "allow_anonymous true\npersistence true\nautosave_interval 1\npersistence_location " + folder.path().string() + "/\n";
    auto broker = StartBrokerWith(folder, port, persistence);
    auto serve = StartServe(folder, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port), "--zones", "12"}, {}, "60000");
    ASSERT_TRUE(serve->WaitForError("connected to the broker", 10s)) << serve->err();
    ASSERT_NO_FATAL_FAILURE(WaitUntilQuiet(*panel));
    const std::vector<std::string> session = {"-c", "-i", "kesmzn-test-in-flight", "-q", "1", "-t", std::string(kPrefix) + "/status"};
    auto before = Subscribe(port, std::string(kPrefix) + "/event", session);
    ASSERT_TRUE(before->WaitForOutput("kesmzn/01/status online", 10s)) << before->out();
    // Saved twice since: once at least with the subscriber's session in it.
    const std::size_t saves = Count(broker->err(), "Saving in-memory database");
    ASSERT_TRUE(broker->WaitFor([&] { return Count(broker->err(), "Saving in-memory database") >= saves + 2; }, 10s)) << broker->err();
    const std::size_t earlier = panel->Stats().eventsEmitted;

    broker->Signal(SIGSTOP);
    ASSERT_NO_FATAL_FAILURE(SendEvents(*panel, 1000ms));
    std::this_thread::sleep_for(1s);  // taken from the driver's log and sent, unacknowledged
    broker->Signal(SIGKILL);
    broker->Finish(10s);
    before.reset();
    ASSERT_TRUE(serve->WaitForError("the broker went away", 10s)) << serve->err();
    broker = StartBrokerWith(folder, port, persistence);
    auto after = Subscribe(port, std::string(kPrefix) + "/event", {"-c", "-i", "kesmzn-test-in-flight", "-q", "1"});

    const std::size_t emitted = panel->Stats().eventsEmitted - earlier;
    ASSERT_GE(emitted, 2u);
    EXPECT_TRUE(after->WaitFor([&] { return EventSequences(after->out()).size() >= emitted; }, 20s)) << after->out() << serve->err();
    after->WaitFor([] { return false; }, 1s);  // one sent twice would come now
    const std::vector<unsigned> seen = EventSequences(after->out());
    EXPECT_EQ(seen.size(), emitted) << after->out();
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1) << after->out();
}

// The gateway stopped as by Ctrl-C, and what it said.
std::string Stopped(std::unique_ptr<ChildProcess>& serve) {
    serve->Signal(SIGTERM);
    EXPECT_EQ(serve->Finish(15s), 0) << serve->err();
    return serve->err();
}

TEST(ToolServeMqtt, ABrokerThatWantsALoginRefusesAWrongOneWithItsCauseAndTakesTheRightOneFromAFileOrTheEnvironment) {
    TestFolder folder;
    const int port = FreePort();
    const fs::path passwords = MakePasswordFile(folder, "gateway", "s3cret word");
    auto broker = StartBrokerWith(folder, port, "allow_anonymous false\npassword_file " + passwords.string() + "\n");
    const fs::path right = folder.path() / "right-password";
    std::ofstream(right) << "s3cret word\n";  // the newline an editor leaves is no part of it
    const std::vector<std::string> url = {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port)};
    const std::vector<std::string> user = {"--mqtt-user", "gateway"};
    const auto with = [](std::vector<std::string> first, const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };

    // Refused: said once with its cause, not at every try (1 s, then 2 s later, ...).
    {
        auto serve = StartServe(folder, url);
        ASSERT_TRUE(serve->WaitForError("refused the connection: not authorised (the broker wants a login", 10s)) << serve->err();
        EXPECT_TRUE(Stopped(serve).find("connected to the broker") == std::string::npos);
    }
    {
        auto serve = StartServe(folder, with(url, user), {{"KESMZN_MQTT_PASSWORD", "wrong"}});
        ASSERT_TRUE(serve->WaitForError("refused the connection: not authorised (a wrong password", 10s)) << serve->err();
        serve->WaitFor([] { return false; }, 3500ms);  // three tries by now
        const std::string said = Stopped(serve);
        EXPECT_EQ(Count(said, "refused the connection"), 1u) << said;
        EXPECT_NE(said.find("trying again in 1 s, the pause growing to 8 s"), std::string::npos) << said;
    }
    // Accepted: the password from a file, then from the environment.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Environment environment;
    } accepted[] = {
        {"file", with(with(url, user), {"--mqtt-password-file", right.string(), "--mqtt-client-id", "site-gateway-7"}),
         {{"KESMZN_MQTT_PASSWORD", "wrong"}}},
        {"environment", with(url, user), {{"KESMZN_MQTT_PASSWORD", "s3cret word"}}},
    };
    for (const auto& each : accepted) {
        auto serve = StartServe(folder, each.arguments, each.environment);
        EXPECT_TRUE(serve->WaitForError("connected to the broker 127.0.0.1:" + std::to_string(port), 10s)) << each.name << "\n" << serve->err();
        auto status = Subscribe(port, std::string(kPrefix) + "/status", {"-u", "gateway", "-P", "s3cret word", "-C", "1"});
        EXPECT_EQ(status->Finish(10s), 0) << each.name << status->err();
        EXPECT_NE(status->out().find("kesmzn/01/status"), std::string::npos) << each.name;
        EXPECT_EQ(Stopped(serve).find("refused"), std::string::npos) << each.name;
    }
    // The broker's own log names the client id given with --mqtt-client-id.
    EXPECT_TRUE(broker->WaitForError(" as site-gateway-7 ", 5s)) << broker->err();
}

TEST(ToolServeMqtt, ATlsBrokerIsReachedOnlyWithTheAuthorityThatSignedItsCertificateForItsName) {
    TestFolder folder;
    const TestCertificates certificates = MakeCertificates(folder);
    const int port = FreePort();
    const int elsewhere = FreePort();
    const int asks = FreePort();  // wants a client certificate
    auto broker = StartBrokerWith(folder, port,
                                  "allow_anonymous true\n" + TlsLines(certificates, certificates.serverCert, certificates.serverKey) +
                                      "listener " + std::to_string(elsewhere) + " 127.0.0.1\n" +
                                      TlsLines(certificates, certificates.elsewhereCert, certificates.elsewhereKey) +
                                      "listener " + std::to_string(asks) + " 127.0.0.1\n" +
                                      TlsLines(certificates, certificates.serverCert, certificates.serverKey) +
                                      "require_certificate true\n");
    ASSERT_TRUE(WaitUntil([&] { return Listening(elsewhere) && Listening(asks); }, 10s));
    const std::string asking = "mqtts://127.0.0.1:" + std::to_string(asks);
    const std::string tls = "mqtts://127.0.0.1:" + std::to_string(port);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {"another authority", {"--mqtt", tls, "--mqtt-cafile", certificates.otherCa.string()}, "certificate not trusted"},
        {"the system's store", {"--mqtt", tls}, "certificate not trusted"},
        {"no TLS", {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port)}, "connection reset before the broker answered"},
        {"another host's certificate", {"--mqtt", "mqtts://127.0.0.1:" + std::to_string(elsewhere), "--mqtt-cafile", certificates.ca.string()},
         "host name mismatch"},
        {"its authority", {"--mqtt", tls, "--mqtt-cafile", certificates.ca.string()}, "connected to the broker mqtts://127.0.0.1:"},
        {"its authority by name", {"--mqtt", "mqtts://localhost:" + std::to_string(port), "--mqtt-cafile", certificates.ca.string()},
         "connected to the broker mqtts://localhost:"},
        {"no client certificate", {"--mqtt", asking, "--mqtt-cafile", certificates.ca.string()}, "the broker wants a client certificate"},
        {"a client certificate",
         {"--mqtt", asking, "--mqtt-cafile", certificates.ca.string(), "--mqtt-cert", certificates.clientCert.string(), "--mqtt-key",
          certificates.clientKey.string()},
         "connected to the broker mqtts://127.0.0.1:"},
        {"another host's certificate, insecure",
         {"--mqtt", "mqtts://127.0.0.1:" + std::to_string(elsewhere), "--mqtt-cafile", certificates.ca.string(), "--mqtt-insecure"},
         "connected to the broker"},
    };
    for (const auto& each : cases) {
        auto serve = StartServe(folder, each.arguments);
        EXPECT_TRUE(serve->WaitForError(each.said, 10s)) << each.name << "\n" << serve->err();
        const std::string said = Stopped(serve);
        EXPECT_EQ(said.find("connected") == std::string::npos, std::string(each.said).find("connected") == std::string::npos)
            << each.name << "\n" << said;
    }
    auto status = Subscribe(port, std::string(kPrefix) + "/status", {"--cafile", certificates.ca.string(), "-C", "1"});
    EXPECT_EQ(status->Finish(10s), 0) << status->err();
    EXPECT_EQ(status->out(), "1 kesmzn/01/status offline\n") << "left by the gateway on its way out";
}

TEST(ToolServeMqtt, ARetainedSetIsNeverCarriedOutAndAHugeRefusedPayloadIsCutOnTheErrorTopic) {
    TestFolder folder;
    const int port = FreePort();
    auto broker = StartBroker(folder, port);
    // Kept by the broker from before: the gateway's subscription receives it with the retain flag.
    ASSERT_EQ(RunProgram({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-r", "-t",
                          "kesmzn/01/zone/003/set", "-m", "2"}).status, 0);
    auto errors = Subscribe(port, std::string(kPrefix) + "/error");
    sim::PanelConfig config = PanelConfig(12);
    auto panel = StartPanel(folder, config);
    auto serve = StartServe(folder, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(serve->WaitForError("the panel answers", 20s)) << serve->err();
    ASSERT_TRUE(serve->WaitForError("a retained set on kesmzn/01/zone/003/set is not carried out", 10s)) << serve->err();
    ASSERT_TRUE(errors->WaitFor([&] { return LineCount(errors->out()) >= 1; }, 10s)) << errors->out();
    const json retained = json::parse(errors->out().substr(errors->out().find('{')));
    EXPECT_EQ(retained["address"], "003");
    EXPECT_EQ(retained["cause"], "a retained set is never carried out");

    // "é" is two bytes: 64 bytes would end inside one, so 63 are shown.
    std::string huge = "a";
    while (huge.size() < 1024 * 1024) huge += "\xc3\xa9";
    const fs::path file = folder.path() / "huge";
    std::ofstream(file, std::ios::binary) << huge;
    ASSERT_EQ(RunProgram({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "kesmzn/01/zone/004/set",
                          "-f", file.string()}).status, 0);
    ASSERT_TRUE(errors->WaitFor([&] { return LineCount(errors->out()) >= 2; }, 10s)) << errors->out().size();
    const std::string line = Lines(errors->out()).at(1);
    EXPECT_LT(line.size(), 400u) << line;
    const json cut = json::parse(line.substr(line.find('{')));
    EXPECT_EQ(cut["address"], "004");
    EXPECT_EQ(cut["value"].get<std::string>(), huge.substr(0, 63));
    EXPECT_EQ(cut["cut"], true);
    EXPECT_EQ(cut["bytes"], huge.size());
    EXPECT_EQ(cut["cause"], "not a decimal number");

    // A set as sets are sent still goes through; the retained one was not carried out.
    ASSERT_EQ(PublishMqtt(port, "kesmzn/01/zone/005/set", "2").status, 0);
    EXPECT_TRUE(WaitUntil([&] { return panel->ZoneState(5) == 2; })) << serve->err();
    EXPECT_EQ(panel->ZoneState(3), 1);
}

TEST(ToolServeMqtt, AJournalOrALoginOrTlsSettingThatCannotBeUsedEndsTheStartWithTheCause) {
    TestFolder folder;
    const fs::path notJournal = folder.path() / "not.journal";
    std::ofstream(notJournal) << "a text file, no journal\n";
    const fs::path plainFile = folder.path() / "plain-file";
    std::ofstream(plainFile) << "where a folder should be\n";
    const std::string broker = "mqtt://127.0.0.1:" + std::to_string(FreePort());
    const std::string tls = "mqtts://127.0.0.1:" + std::to_string(FreePort());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string said;
    } cases[] = {
        {"a journal that is no journal", {"--mqtt", broker, "--journal", notJournal.string()}, kExitFailure,
         "cannot use the journal " + notJournal.string() + ": it is no journal or it is damaged"},
        {"a journal whose folder is a file", {"--mqtt", broker, "--journal", (plainFile / "j").string()}, kExitFailure,
         "cannot use the journal " + (plainFile / "j").string() + ": cannot make its folder"},
        {"a password file that is not there", {"--mqtt", broker, "--mqtt-user", "u", "--mqtt-password-file", "/nonexistent/pw"},
         kExitFailure, "cannot read the password file /nonexistent/pw: No such file or directory"},
        {"a CA file that is not there", {"--mqtt", tls, "--mqtt-cafile", "/nonexistent/ca.pem"}, kExitFailure,
         "cannot read /nonexistent/ca.pem: No such file or directory"},
        {"a key file that is no key", {"--mqtt", tls, "--mqtt-cafile", notJournal.string(), "--mqtt-cert", notJournal.string(),
                                       "--mqtt-key", notJournal.string()}, kExitFailure, notJournal.string() + " holds no certificate authority in PEM"},
        {"TLS options without mqtts://", {"--mqtt", broker, "--mqtt-cafile", notJournal.string()}, kExitUsage,
         "are for a TLS broker: give --mqtt mqtts://HOST[:PORT]"},
        {"a certificate without its key", {"--mqtt", tls, "--mqtt-cert", notJournal.string()}, kExitUsage,
         "give --mqtt-cert and --mqtt-key together"},
        {"a password file without a user", {"--mqtt", broker, "--mqtt-password-file", notJournal.string()}, kExitUsage,
         "--mqtt-password-file needs --mqtt-user"},
        {"a URL with a login in it", {"--mqtt", "mqtt://u:p@127.0.0.1"}, kExitUsage, "expected HOST:PORT, mqtt://HOST[:PORT]"},
    };
    for (const auto& each : cases) {
        auto serve = StartServe(folder, each.arguments);
        EXPECT_EQ(serve->Finish(15s), each.status) << each.name << "\n" << serve->err();
        EXPECT_NE(serve->err().find(each.said), std::string::npos) << each.name << "\n" << serve->err();
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
