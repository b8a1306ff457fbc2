// kesmzn serve's Home Assistant configs, in-process: every one against Home Assistant's documented
// discovery schema (and the checker against configs Home Assistant refuses, so that a check that lets
// everything through is seen), the modes' range, the event types, a sensor for every figure, and the
// zone a config topic names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>

#include "ha_discovery_schema.h"
#include "serve/serve_discovery.h"
#include "serve/serve_stats.h"
#include "session/received_lines.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;
using serve::DiscoveryMessage;

const serve::DiscoverySource kSource{"kesmzn/01", "1.2.3"};

std::vector<DiscoveryMessage> EveryConfig() {
    std::vector<DiscoveryMessage> messages;
    for (const int zone : {1, 12, 999}) messages.push_back(serve::ZoneDiscovery(kSource, zone));
    for (int mode = 1; mode <= serve::kModeCount; ++mode) messages.push_back(serve::ModeDiscovery(kSource, mode));
    messages.push_back(serve::EventDiscovery(kSource, EventCodes()));
    for (DiscoveryMessage& message : serve::StatsDiscovery(kSource)) messages.push_back(std::move(message));
    return messages;
}

// homeassistant/<kind>/<node>/<object>/config: the kind.
std::string Kind(const std::string& topic) {
    const std::size_t first = topic.find('/');
    return topic.substr(first + 1, topic.find('/', first + 1) - first - 1);
}

TEST(ToolServeDiscovery, EveryConfigPassesHomeAssistantsSchemaUnderOneDeviceWithTheGatewaysVersion) {
    std::set<std::string> uniqueIds;
    for (const DiscoveryMessage& message : EveryConfig()) {
        SCOPED_TRACE(message.topic);
        EXPECT_TRUE(std::regex_match(message.topic, std::regex("homeassistant/[a-z_]+/kesmzn_01/[A-Za-z0-9_-]+/config")));
        const json config = json::parse(message.payload);
        for (const std::string& fault : DiscoveryFaults(Kind(message.topic), config)) ADD_FAILURE() << fault << " in " << message.payload;
        EXPECT_TRUE(uniqueIds.insert(config.value("unique_id", "")).second) << "unique_id used twice";
        EXPECT_EQ(config["device"]["identifiers"], json::array({"kesmzn_01"}));
        EXPECT_EQ(config["device"]["sw_version"], "1.2.3");
        EXPECT_EQ(config["device"]["model"], "MINTZ - EAGEL system");
        EXPECT_EQ(config["origin"]["sw_version"], "1.2.3");
    }
}

// A valid sensor, abbreviated as a device might write it: the checker expands it and takes it.
json AbbreviatedSensor() {
    return json::parse(R"({"name":"Reads","uniq_id":"x_reads","stat_t":"x/stats","val_tpl":"{{ value_json.sent }}",
                           "stat_cla":"total_increasing","ent_cat":"diagnostic","dev":{"ids":["x"],"sw":"1"},"o":{"name":"x","sw":"1"}})");
}

struct RefusedCase {
    const char* what;
    std::string kind;
    std::function<void(json&)> change;
    const char* fault;  // a part of the fault the checker must name
};

TEST(ToolServeDiscovery, TheSchemaCheckerNamesWhatHomeAssistantRefuses) {
    ASSERT_EQ(DiscoveryFaults("sensor", AbbreviatedSensor()), std::vector<std::string>{});
    const std::vector<RefusedCase> cases = {
        {"unknown key", "sensor", [](json& c) { c["command_topic"] = "x/set"; }, "unknown key command_topic"},
        {"no state topic", "sensor", [](json& c) { c.erase("stat_t"); }, "no state_topic"},
        {"a key given twice", "sensor", [](json& c) { c["state_topic"] = "y"; }, "state_topic is given twice"},
        {"a sensor in the config category", "sensor", [](json& c) { c["ent_cat"] = "config"; }, "must be diagnostic"},
        {"an unknown state class", "sensor", [](json& c) { c["stat_cla"] = "counter"; }, "state_class"},
        {"a duration in bytes", "sensor", [](json& c) { c["dev_cla"] = "duration"; c["unit_of_meas"] = "B"; }, "unit of time"},
        {"a device that names no identifier", "sensor", [](json& c) { c["dev"].erase("ids"); }, "neither identifiers"},
        {"an unknown device key", "sensor", [](json& c) { c["dev"]["firmware"] = "1"; }, "device: unknown key firmware"},
        {"an origin without its name", "sensor", [](json& c) { c["o"].erase("name"); }, "origin: no name"},
        {"a device without a unique id", "sensor", [](json& c) { c.erase("uniq_id"); }, "without unique_id"},
        {"an event without its types", "event", [](json& c) { c.erase("val_tpl"); c.erase("stat_cla"); }, "no event_types"},
        {"a select whose options are numbers", "select",
         [](json& c) { c = {{"command_topic", "x/set"}, {"options", {1, 2}}}; }, "options is not a list of strings"},
        {"a number upside down", "number", [](json& c) { c = {{"command_topic", "x/set"}, {"min", 9}, {"max", 0}}; }, "min above max"},
        {"a number in an unknown mode", "number", [](json& c) { c = {{"command_topic", "x/set"}, {"mode", "dial"}}; }, "mode dial"},
    };
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.what);
        json config = AbbreviatedSensor();
        refused.change(config);
        const std::vector<std::string> faults = DiscoveryFaults(refused.kind, config);
        const auto names = [&](const std::string& fault) { return fault.find(refused.fault) != std::string::npos; };
        const bool named = std::any_of(faults.begin(), faults.end(), names);
        EXPECT_TRUE(named) << config.dump() << " gave: " << json(faults).dump();
    }
}

TEST(ToolServeDiscovery, ModesTakeOneDigitAsAWritesFrameCarriesIt) {
    for (const int mode : {1, 19}) {
        const json config = json::parse(serve::ModeDiscovery(kSource, mode).payload);
        EXPECT_EQ(config["min"], 0);
        EXPECT_EQ(config["max"], 9);
        EXPECT_EQ(config["step"], 1);
    }
}

TEST(ToolServeDiscovery, TheEventEntityTakesEveryCodeTheDriverTakesForAnEvent) {
    const json config = json::parse(serve::EventDiscovery(kSource, EventCodes()).payload);
    const std::vector<std::string> codes(EventCodes().begin(), EventCodes().end());
    EXPECT_EQ(config["event_types"].get<std::vector<std::string>>(), codes);
    EXPECT_EQ(config["state_topic"], "kesmzn/01/event");
}

// The numeric fields of an object, as "outer.inner" for a member of a member.
void NumericFields(const json& object, const std::string& path, std::set<std::string>& fields) {
    for (const auto& [key, value] : object.items()) {
        if (value.is_object()) NumericFields(value, path + key + ".", fields);
        else if (value.is_number()) fields.insert(path + key);
    }
}

TEST(ToolServeDiscovery, EveryFigureOfTheStatsHasADiagnosticSensorAndNoSensorNamesAnotherField) {
    serve::GatewayFigures figures;
    const auto start = std::chrono::steady_clock::now();
    CountRead(figures.reads, true, start, start + std::chrono::milliseconds(50));  // so that the response times are there
    std::set<std::string> fields;
    NumericFields(json::parse(serve::FiguresJson(figures, "1.2.3", "2026-12-13T09:41:20.412+01:00")), "", fields);
    std::set<std::string> named;
    for (const DiscoveryMessage& message : serve::StatsDiscovery(kSource)) {
        const json config = json::parse(message.payload);
        EXPECT_EQ(config["entity_category"], "diagnostic") << message.topic;
        EXPECT_EQ(config["state_topic"], "kesmzn/01/stats") << message.topic;
        const std::string templateText = config["value_template"];
        std::smatch field;
        ASSERT_TRUE(std::regex_search(templateText, field, std::regex(R"(value_json\.([A-Za-z]+)(\.[a-z]+)?)"))) << templateText;
        const std::string name = field[2].matched ? field[1].str() + field[2].str() : field[1].str();
        EXPECT_TRUE(named.insert(name).second) << name << " has two sensors";
        EXPECT_EQ(fields.count(name), 1u) << templateText << " names no figure of " << json(fields).dump();
        const bool time = name.ends_with("Ms") || name.find("Ms.") != std::string::npos || name.ends_with("S");
        EXPECT_EQ(config.value("unit_of_measurement", ""), !time ? "" : name.ends_with("S") ? "s" : "ms") << name;
    }
    EXPECT_EQ(named, fields);
}

TEST(ToolServeDiscovery, AZoneIsFoundOnlyInThisGatewaysZoneConfigTopics) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"homeassistant/select/kesmzn_01/zone_007/config", 7},
        {"homeassistant/select/kesmzn_01/zone_999/config", 999},
        {"homeassistant/select/kesmzn_01/zone_000/config", std::nullopt},
        {"homeassistant/select/kesmzn_01/zone_07/config", std::nullopt},
        {"homeassistant/select/kesmzn_01/zone_0007/config", std::nullopt},
        {"homeassistant/select/kesmzn_01/zone_-07/config", std::nullopt},
        {"homeassistant/select/kesmzn_01/zone_7a1/config", std::nullopt},
        {"homeassistant/select/kesmzn_02/zone_007/config", std::nullopt},
        {"homeassistant/number/kesmzn_01/mode_S05/config", std::nullopt},
        {"homeassistant/select/kesmzn_01/zone_007/state", std::nullopt},
        {"kesmzn/01/zone/007", std::nullopt},
    };
    for (const auto& [topic, zone] : cases) EXPECT_EQ(serve::DiscoveredZone("kesmzn/01", topic), zone) << topic;
    EXPECT_EQ(serve::ZoneDiscoveryFilter("kesmzn/01"), "homeassistant/select/kesmzn_01/+/config");
    EXPECT_EQ(serve::DiscoveredZone("kesmzn/01", serve::ZoneDiscovery(kSource, 42).topic), 42);
}

}  // namespace
}  // namespace kesmzn::tool::testing
