#include "serve/serve_discovery.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "text/json.h"

namespace kesmzn::tool::serve {
namespace {

constexpr std::string_view kDiscoveryPrefix = "homeassistant/";
constexpr std::string_view kZoneObject = "zone_";
constexpr int kHighestZone = 999;

// Home Assistant takes letters, digits, _ and - in a node id: the prefix kesmzn/01 becomes kesmzn_01.
std::string NodeId(const std::string& prefix) {
    std::string node = prefix;
    for (char& c : node) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') c = '_';
    }
    return node;
}

std::string ConfigTopic(const std::string& component, const std::string& prefix, const std::string& object) {
    return std::string(kDiscoveryPrefix) + component + "/" + NodeId(prefix) + "/" + object + "/config";
}

std::string JsonList(std::span<const std::string_view> items) {
    std::string list = "[";
    for (const std::string_view item : items) list += (list.size() > 1 ? "," : "") + JsonString(item);
    return list + "]";
}

// What every entity of one gateway shares: its name and id, the device they are grouped under, and
// the program that made the config.
JsonObject Entity(const DiscoverySource& source, const std::string& name, const std::string& object) {
    const std::string node = NodeId(source.prefix);
    JsonObject device;
    device.AddRaw("identifiers", "[" + JsonString(node) + "]");
    device.Add("name", "MINTZ - EAGEL panel " + source.prefix).Add("model", "MINTZ - EAGEL system");
    device.Add("manufacturer", "kesmzn serve").Add("sw_version", source.version);
    JsonObject origin;
    origin.Add("name", "kesmzn serve").Add("sw_version", source.version);
    JsonObject config;
    config.Add("name", name).Add("unique_id", node + "_" + object);
    config.AddRaw("device", device.Done()).AddRaw("origin", origin.Done());
    return config;
}

// A value the panel holds, read from state and written through state/set, available while the
// panel answers.
JsonObject PanelValue(const DiscoverySource& source, const std::string& name, const std::string& object, const std::string& state) {
    JsonObject config = Entity(source, name, object);
    config.Add("state_topic", state).Add("command_topic", state + "/set").Add("availability_topic", source.prefix + "/status");
    return config;
}

// One figure of PREFIX/stats: its field (a member of an object as "outer.inner"), what it is called,
// its unit and how Home Assistant should keep it.
struct Figure {
    std::string_view field;
    std::string_view object;
    std::string_view name;
    std::string_view unit;  // empty: a count
    std::string_view stateClass;
};

constexpr std::string_view kCount = "total_increasing";
constexpr std::string_view kLevel = "measurement";

constexpr std::array<Figure, 19> kFigures{{
    {"sent", "stats_sent", "Reads sent", "", kCount},
    {"answered", "stats_answered", "Reads answered", "", kCount},
    {"failed", "stats_failed", "Reads failed", "", kCount},
    {"responseMs.min", "stats_response_min", "Fastest response", "ms", kLevel},
    {"responseMs.avg", "stats_response_avg", "Average response", "ms", kLevel},
    {"responseMs.max", "stats_response_max", "Slowest response", "ms", kLevel},
    {"reconnects", "stats_reconnects", "Port reconnects", "", kCount},
    {"withoutAnswerMs", "stats_without_answer", "Time without an answer", "ms", kCount},
    {"longestWithoutAnswerMs", "stats_longest_without_answer", "Longest time without an answer", "ms", kLevel},
    {"events", "stats_events", "Events received", "", kCount},
    {"lateReplies", "stats_late_replies", "Late replies", "", kCount},
    {"strayAcks", "stats_stray_acks", "Stray acknowledgements", "", kCount},
    {"otherLines", "stats_other_lines", "Unrecognised lines", "", kCount},
    {"eventsJournaled", "stats_events_journaled", "Events journaled", "", kCount},
    {"eventsWaiting", "stats_events_waiting", "Events waiting", "", kLevel},
    {"writesDone", "stats_writes_done", "Writes done", "", kCount},
    {"writesRefused", "stats_writes_refused", "Writes refused", "", kCount},
    {"modbusMasters", "stats_modbus_masters", "Modbus masters", "", kLevel},
    {"uptimeS", "stats_uptime", "Uptime", "s", kCount},
}};

// The field's value; "None" (Home Assistant's word for unknown) while its object is null, as the
// response times are before the first answer.
std::string FieldTemplate(std::string_view field) {
    const std::size_t dot = field.find('.');
    if (dot == std::string_view::npos) return "{{ value_json." + std::string(field) + " }}";
    const std::string outer = "value_json." + std::string(field.substr(0, dot));
    return "{{ " + outer + "." + std::string(field.substr(dot + 1)) + " if " + outer + " else None }}";
}

DiscoveryMessage FigureDiscovery(const DiscoverySource& source, const Figure& figure) {
    const std::string object(figure.object);
    JsonObject config = Entity(source, std::string(figure.name), object);
    // No availability: the figures matter most while the panel does not answer.
    config.Add("state_topic", source.prefix + "/stats").Add("value_template", FieldTemplate(figure.field));
    config.Add("entity_category", "diagnostic").Add("state_class", figure.stateClass);
    if (!figure.unit.empty()) config.Add("device_class", "duration").Add("unit_of_measurement", figure.unit);
    return {ConfigTopic("sensor", source.prefix, object), config.Done()};
}

}  // namespace

DiscoveryMessage ZoneDiscovery(const DiscoverySource& source, int zone) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", zone);
    const std::string object = std::string(kZoneObject) + number;
    JsonObject config = PanelValue(source, std::string("Zone ") + number, object, source.prefix + "/zone/" + number);
    config.AddRaw("options", "[\"1\",\"2\"]");
    return {ConfigTopic("select", source.prefix, object), config.Done()};
}

DiscoveryMessage ModeDiscovery(const DiscoverySource& source, int mode) {
    char address[8];
    std::snprintf(address, sizeof address, "S%02d", mode);
    const std::string object = std::string("mode_") + address;
    JsonObject config = PanelValue(source, std::string("Mode ") + address, object, source.prefix + "/mode/" + address);
    // A write's frame carries one digit. The panel may report a mode of two digits: Home Assistant
    // then keeps the last value it could take and says why in its log.
    config.Add("min", 0).Add("max", 9).Add("step", 1).Add("mode", "box");
    return {ConfigTopic("number", source.prefix, object), config.Done()};
}

DiscoveryMessage EventDiscovery(const DiscoverySource& source, std::span<const std::string_view> codes) {
    JsonObject config = Entity(source, "Panel event", "event");
    config.Add("state_topic", source.prefix + "/event").Add("availability_topic", source.prefix + "/status");
    config.AddRaw("event_types", JsonList(codes));
    // PREFIX/event names the code; Home Assistant wants it as event_type, the rest become attributes.
    config.Add("value_template", "{{ {'event_type': value_json.code, 'line': value_json.line, 'time': value_json.time} | tojson }}");
    return {ConfigTopic("event", source.prefix, "event"), config.Done()};
}

std::vector<DiscoveryMessage> StatsDiscovery(const DiscoverySource& source) {
    std::vector<DiscoveryMessage> messages;
    for (const Figure& figure : kFigures) messages.push_back(FigureDiscovery(source, figure));
    return messages;
}

DiscoveryMessage Removal(const std::string& topic) { return {topic, {}}; }

std::string ZoneDiscoveryFilter(const std::string& prefix) { return ConfigTopic("select", prefix, "+"); }

std::optional<int> DiscoveredZone(const std::string& prefix, std::string_view topic) {
    const std::string head = ConfigTopic("select", prefix, std::string(kZoneObject));
    const std::string_view tail = "/config";
    const std::string stem = head.substr(0, head.size() - tail.size());
    if (!topic.starts_with(stem) || !topic.ends_with(tail) || topic.size() != stem.size() + 3 + tail.size()) return std::nullopt;
    const std::string_view digits = topic.substr(stem.size(), 3);
    int zone = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), zone);
    if (error != std::errc() || end != digits.data() + digits.size() || zone < 1 || zone > kHighestZone) return std::nullopt;
    return zone;
}

}  // namespace kesmzn::tool::serve
