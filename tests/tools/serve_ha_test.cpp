// kesmzn serve as Home Assistant meets it through a real Mosquitto broker: the configs a run leaves
// for zones the panel no longer has are taken away, every config on the broker passes Home Assistant's
// documented schema and its value template renders (Jinja2, as Home Assistant renders it) on the
// gateway's own stats and event messages, and the status never says "offline" just before "online"
// at a start or a reconnection. Each test has its own broker, ports and folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "ha_discovery_schema.h"
#include "serve_peers.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

constexpr const char* kNode = "kesmzn_01";

std::unique_ptr<ChildProcess> StartServe(const TestFolder& folder, int port, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"serve", "--port", "PANEL", "--interval", "500", "--mqtt", "127.0.0.1:" + std::to_string(port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    Environment environment = folder.Env();
    environment["ZUBPRO_TICK_MS"] = "50";
    return std::make_unique<ChildProcess>(Kesmzn(arguments), environment);
}

struct Message {
    bool retained = false;
    std::string topic;
    std::string payload;
};

// What mosquitto_sub printed as "RETAIN TOPIC PAYLOAD" (Subscribe's format), in order.
std::vector<Message> Messages(const std::string& out) {
    std::vector<Message> messages;
    for (const std::string& line : Lines(out)) {
        const std::size_t space = line.find(' ', 2);
        if (line.size() < 3 || space == std::string::npos) continue;
        messages.push_back({line[0] == '1', line.substr(2, space - 2), line.substr(space + 1)});
    }
    return messages;
}

// What the broker keeps under the filter now, by topic.
std::map<std::string, std::string> Retained(int port, const std::string& filter) {
    const Result result = RunProgram({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", filter,
                                      "--retained-only", "-W", "2", "-F", "%r %t %p"});
    std::map<std::string, std::string> kept;
    for (const Message& message : Messages(result.out)) kept[message.topic] = message.payload;
    return kept;
}

std::string ZoneConfig(int zone) {
    char topic[80];
    std::snprintf(topic, sizeof topic, "homeassistant/select/%s/zone_%03d/config", kNode, zone);
    return topic;
}

// homeassistant/<kind>/<node>/<object>/config: the kind.
std::string Kind(const std::string& topic) {
    const std::size_t first = topic.find('/');
    return topic.substr(first + 1, topic.find('/', first + 1) - first - 1);
}

// Each template rendered on each value by Jinja2 (tests/tools/ha_templates.py): the answers in order.
std::vector<json> Render(const TestFolder& folder, const std::vector<std::pair<std::string, std::string>>& cases) {
    const std::filesystem::path file = folder.path() / "templates.jsonl";
    {
        std::ofstream out(file);
        for (const auto& [templateText, value] : cases) out << json{{"template", templateText}, {"value", value}}.dump() << "\n";
    }
    const Result result = RunProgram({"/usr/bin/python3", KESMZN_SOURCE_DIR "/tests/tools/ha_templates.py", file.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<json> answers;
    for (const std::string& line : Lines(result.out)) answers.push_back(json::parse(line));
    EXPECT_EQ(answers.size(), cases.size()) << result.out << result.err;
    return answers;
}

// A run of the gateway on a panel of 16 zones, then one on a panel of 12: the configs of zones 13 to
// 16 go (an empty retained config each), the others stay. Then every config the broker keeps is
// checked against the schema, and each template is rendered on every stats and event message seen.
TEST(ToolServeHomeAssistant, ConfigsOfZonesThePanelNoLongerHasGoAndEveryConfigPassesTheSchemaAndRendersOnRealMessages) {
    TestFolder folder;
    const int port = FreePort();
    auto broker = StartBroker(folder, port);
    auto watcher = Subscribe(port, "homeassistant/#", {"-t", "kesmzn/01/#"});
    auto panel = StartPanel(folder, PanelConfig(16));
    panel->SetEventGeneration(false);
    auto serve = StartServe(folder, port, {"--ha-discovery"});
    ASSERT_TRUE(watcher->WaitForOutput(ZoneConfig(16) + " {", 20s)) << watcher->out() << serve->err();
    serve->Signal(SIGTERM);
    ASSERT_EQ(serve->Finish(10s), 0) << serve->err();
    panel->Stop();

    sim::PanelConfig smaller = PanelConfig(12);
    smaller.eventIntervalSeconds = 0.2;
    panel = StartPanel(folder, smaller);
    panel->SetEventGeneration(false);
    const std::size_t secondRun = watcher->out().size();
    serve = StartServe(folder, port, {"--ha-discovery", "--stats-interval", "1"});
    ASSERT_TRUE(serve->WaitForError("the panel answers", 20s)) << serve->err();
    panel->SetEventGeneration(true);
    ASSERT_TRUE(watcher->WaitFor([&] {
        std::size_t stats = 0, events = 0;
        for (const Message& message : Messages(watcher->out().substr(secondRun))) {
            stats += message.topic == "kesmzn/01/stats" && !message.retained;
            events += message.topic == "kesmzn/01/event";
        }
        return stats >= 2 && events >= 2;
    }, 20s)) << watcher->out() << serve->err();
    panel->SetEventGeneration(false);

    std::set<std::string> removed;
    for (const Message& message : Messages(watcher->out().substr(secondRun))) {
        if (!message.retained && message.payload.empty() && message.topic.starts_with("homeassistant/")) removed.insert(message.topic);
    }
    EXPECT_EQ(removed, (std::set<std::string>{ZoneConfig(13), ZoneConfig(14), ZoneConfig(15), ZoneConfig(16)})) << watcher->out();

    const std::map<std::string, std::string> configs = Retained(port, "homeassistant/+/" + std::string(kNode) + "/+/config");
    std::map<std::string, int> kinds;
    std::vector<std::pair<std::string, std::string>> cases;
    std::vector<std::string> caseTopics;
    for (const auto& [topic, payload] : configs) {
        SCOPED_TRACE(topic);
        ++kinds[Kind(topic)];
        const json config = json::parse(payload);
        for (const std::string& fault : DiscoveryFaults(Kind(topic), config)) ADD_FAILURE() << fault << " in " << payload;
        if (!config.contains("value_template")) continue;
        for (const Message& message : Messages(watcher->out())) {
            if (message.topic != config["state_topic"] || message.payload.empty()) continue;
            cases.emplace_back(config["value_template"], message.payload);
            caseTopics.push_back(topic);
        }
    }
    EXPECT_EQ(configs.count(ZoneConfig(12)), 1u);
    EXPECT_EQ(configs.count(ZoneConfig(13)), 0u);
    EXPECT_EQ(kinds["select"], 12);
    EXPECT_GE(kinds["number"], 1) << "the modes read so far";
    EXPECT_EQ(kinds["event"], 1);
    EXPECT_GE(kinds["sensor"], 10);

    const std::vector<json> answers = Render(folder, cases);
    std::set<std::string> rendered;
    for (std::size_t i = 0; i < answers.size() && i < cases.size(); ++i) {
        SCOPED_TRACE(caseTopics[i] + " on " + cases[i].second);
        ASSERT_TRUE(answers[i].contains("result")) << answers[i].dump();
        const std::string result = answers[i]["result"];
        rendered.insert(caseTopics[i]);
        if (Kind(caseTopics[i]) == "event") {
            // Home Assistant takes the rendered JSON's event_type, which must be one of the entity's types.
            const json event = json::parse(result);
            const json types = json::parse(configs.at(caseTopics[i]))["event_types"];
            EXPECT_NE(std::find(types.begin(), types.end(), event["event_type"]), types.end()) << result;
            EXPECT_TRUE(event.contains("line")) << result;
        } else {
            // A number, or None (unknown) where a figure has no value yet.
            EXPECT_TRUE(result == "None" || std::regex_match(result, std::regex(R"(-?[0-9]+(\.[0-9]+)?)"))) << result;
        }
    }
    EXPECT_EQ(rendered.size(), static_cast<std::size_t>(kinds["sensor"] + 1))
        << "every sensor and the event entity had a message to render";
}

// The status as a subscriber sees it from before the gateway starts, and again after the broker
// restarted: "online" once a connection, never "offline" before it.
TEST(ToolServeHomeAssistant, TheStatusSaysOnlineOnceAConnectionAndNeverOfflineBeforeIt) {
    TestFolder folder;
    auto panel = StartPanel(folder, PanelConfig(12));
    panel->SetEventGeneration(false);
    const int port = FreePort();
    const std::string persistence = "allow_anonymous true\npersistence true\npersistence_location " + folder.path().string() + "/\n";
    auto broker = StartBrokerWith(folder, port, persistence);
    // Ready once it has seen a message of its own: the gateway's first status then cannot be missed.
    const auto subscribe = [&] {
        auto subscriber = Subscribe(port, "kesmzn/01/status", {"-t", "test/ready"});
        EXPECT_TRUE(WaitUntil([&] {
            PublishMqtt(port, "test/ready", "1");
            return subscriber->WaitForOutput("test/ready", 300ms);
        }, 10s));
        return subscriber;
    };
    const auto statuses = [](const std::string& out) {
        std::vector<std::string> seen;
        for (const Message& message : Messages(out)) {
            if (message.topic == "kesmzn/01/status") seen.push_back((message.retained ? "kept " : "") + message.payload);
        }
        return seen;
    };
    auto subscriber = subscribe();
    auto serve = StartServe(folder, port, {"--ha-discovery"});
    ASSERT_TRUE(subscriber->WaitForOutput("kesmzn/01/status online", 20s)) << subscriber->out() << serve->err();
    subscriber->WaitFor([] { return false; }, 1500ms);  // a second "online" would come now
    EXPECT_EQ(statuses(subscriber->out()), std::vector<std::string>{"online"}) << "at the start";

    subscriber.reset();
    broker->Stop();
    ASSERT_TRUE(serve->WaitForError("the broker went away", 10s)) << serve->err();
    // Back between two of the gateway's tries: its pause grows (1 s, then 2 s) after the first failed
    // one, which leaves the subscriber time to be there before the gateway returns.
    ASSERT_TRUE(serve->WaitForError("cannot connect to the broker", 10s)) << serve->err();
    std::this_thread::sleep_for(1300ms);
    broker = StartBrokerWith(folder, port, persistence);
    subscriber = subscribe();
    ASSERT_TRUE(serve->WaitFor([&] {
        const std::string& err = serve->err();
        return err.find("connected to the broker", err.find("the broker went away")) != std::string::npos;
    }, 20s)) << serve->err();
    subscriber->WaitFor([] { return false; }, 1500ms);
    // What the broker kept may be "offline": Mosquitto sends its clients' last wills when it stops, and
    // keeps them. What the gateway publishes on its return is one "online".
    std::vector<std::string> published = statuses(subscriber->out());
    std::erase_if(published, [](const std::string& status) { return status.starts_with("kept "); });
    EXPECT_EQ(published, std::vector<std::string>{"online"}) << "after the reconnection: " << subscriber->out();
}

}  // namespace
}  // namespace kesmzn::tool::testing
