// Home Assistant's MQTT discovery as its documentation gives it, for the kinds of entity the gateway
// announces (select, number, sensor, event, and binary_sensor beside them): each kind's required and
// allowed keys, the abbreviations Home Assistant expands, the device and origin blocks, and the values
// it refuses. The faults of one config in words, none when Home Assistant would take it.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kesmzn::tool::testing {

// One kind of entity's keys by full name: each key in required must be present, and a key outside
// required, allowed and CommonKeys is reported as unknown by DiscoveryFaults.
struct EntityKind {
    std::set<std::string> required;
    std::set<std::string> allowed;  // besides the required and the keys every entity has
};

// The keys every MQTT entity takes.
inline const std::set<std::string>& CommonKeys() {
    // Built once, on the first call, and shared by every later caller; DiscoveryFaults accepts any
    // key here for every kind.
    static const std::set<std::string> keys = {
        "availability",     "availability_mode", "availability_template", "availability_topic", "device", "origin",
        "enabled_by_default", "encoding",        "entity_category",       "entity_picture",     "icon",   "json_attributes_template",
        "json_attributes_topic", "name",         "object_id",             "default_entity_id",  "payload_available",
        "payload_not_available", "qos",          "unique_id",             "platform"};
    return keys;
}

inline const std::map<std::string, EntityKind>& EntityKinds() {
    // Keyed by the discovery topic's component; DiscoveryFaults returns a single fault for a kind
    // name missing here. For example, a number needs only command_topic, while select and event
    // each need two keys.
    static const std::map<std::string, EntityKind> kinds = {
        {"select", {{"command_topic", "options"}, {"command_template", "optimistic", "retain", "state_topic", "value_template"}}},
        {"number",
         {{"command_topic"},
          {"command_template", "device_class", "max", "min", "mode", "optimistic", "payload_reset", "retain", "state_topic", "step",
           "unit_of_measurement", "value_template"}}},
        {"sensor",
         {{"state_topic"},
          {"device_class", "expire_after", "force_update", "last_reset_value_template", "options", "suggested_display_precision",
           "state_class", "unit_of_measurement", "value_template"}}},
        {"binary_sensor",
         {{"state_topic"},
          {"device_class", "expire_after", "force_update", "off_delay", "payload_off", "payload_on", "value_template"}}},
        {"event", {{"state_topic", "event_types"}, {"device_class", "value_template"}}},
    };
    return kinds;
}

// Full names, as they stand after DeviceAbbreviations; DeviceFaults requires each of these to be a
// string, except identifiers and connections.
inline const std::set<std::string>& DeviceKeys() {
    static const std::set<std::string> keys = {"configuration_url", "connections", "hw_version",    "identifiers",    "manufacturer",
                                               "model",             "model_id",    "name",          "serial_number",  "suggested_area",
                                               "sw_version",        "via_device"};
    return keys;
}

// Full names after OriginAbbreviations; of these, OriginFaults requires only name.
inline const std::set<std::string>& OriginKeys() {
    static const std::set<std::string> keys = {"name", "sw_version", "support_url"};
    return keys;
}

// Home Assistant's abbreviations of the keys above, expanded before anything else is looked at.
inline const std::map<std::string, std::string>& Abbreviations() {
    // Some entries map a key to itself (max, min, mode, step), so the lookup gives the same name
    // whichever spelling is used. This table covers top-level keys only; the device and origin
    // blocks are expanded with their own tables.
    static const std::map<std::string, std::string> names = {
        {"avty", "availability"},       {"avty_mode", "availability_mode"},   {"avty_tpl", "availability_template"},
        {"avty_t", "availability_topic"}, {"cmd_tpl", "command_template"},    {"cmd_t", "command_topic"},
        {"dev", "device"},              {"dev_cla", "device_class"},          {"en", "enabled_by_default"},
        {"e", "encoding"},              {"ent_cat", "entity_category"},       {"ent_pic", "entity_picture"},
        {"evt_typ", "event_types"},     {"exp_aft", "expire_after"},          {"frc_upd", "force_update"},
        {"ic", "icon"},                 {"json_attr_tpl", "json_attributes_template"}, {"json_attr_t", "json_attributes_topic"},
        {"lrst_val_tpl", "last_reset_value_template"}, {"max", "max"},        {"min", "min"},
        {"mode", "mode"},               {"obj_id", "object_id"},              {"off_dly", "off_delay"},
        {"o", "origin"},                {"ops", "options"},                   {"opt", "optimistic"},
        {"pl_avail", "payload_available"}, {"pl_not_avail", "payload_not_available"}, {"pl_off", "payload_off"},
        {"pl_on", "payload_on"},        {"pl_rst", "payload_reset"},          {"p", "platform"},
        {"ret", "retain"},              {"stat_cla", "state_class"},          {"stat_t", "state_topic"},
        {"step", "step"},               {"sug_dsp_prc", "suggested_display_precision"}, {"uniq_id", "unique_id"},
        {"unit_of_meas", "unit_of_measurement"}, {"val_tpl", "value_template"}, {"def_ent_id", "default_entity_id"},
    };
    return names;
}

// Used only inside the device block, so a key like sw means sw_version here and is not looked up
// in the top-level table.
inline const std::map<std::string, std::string>& DeviceAbbreviations() {
    static const std::map<std::string, std::string> names = {
        {"cu", "configuration_url"}, {"cns", "connections"}, {"hw", "hw_version"},    {"ids", "identifiers"},
        {"mf", "manufacturer"},      {"mdl", "model"},       {"mdl_id", "model_id"},  {"sn", "serial_number"},
        {"sa", "suggested_area"},    {"sw", "sw_version"},   {"via_device", "via_device"}, {"name", "name"}};
    return names;
}

inline const std::map<std::string, std::string>& OriginAbbreviations() {
    static const std::map<std::string, std::string> names = {{"name", "name"}, {"sw", "sw_version"}, {"url", "support_url"}};
    return names;
}

// The object with its abbreviated keys written out; a key given both ways is a fault.
inline nlohmann::json Expanded(const nlohmann::json& object, const std::map<std::string, std::string>& abbreviations,
                               const std::string& where, std::vector<std::string>& faults) {
    // A fresh object is built, so the caller's payload stays as given and every later check sees
    // full names only.
    nlohmann::json expanded = nlohmann::json::object();
    for (const auto& [key, value] : object.items()) {
        const auto full = abbreviations.find(key);
        // A key missing from the table is kept as written, so an unknown abbreviation later shows
        // up as an unknown key under its short name.
        const std::string name = full != abbreviations.end() ? full->second : key;
        // For example, {"stat_t": "a", "state_topic": "b"} expands both to state_topic and gives
        // one fault; the one met later in the object's iteration overwrites the first.
        if (expanded.contains(name)) faults.push_back(where + name + " is given twice");
        expanded[name] = value;
    }
    return expanded;
}

// Only a non-empty array whose items are all strings counts: [] and a bare string both give false.
inline bool StringList(const nlohmann::json& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const auto& item : value) {
        if (!item.is_string()) return false;
    }
    return true;
}

// A non-object block gives that one fault and nothing else, since its keys cannot be walked.
inline std::vector<std::string> DeviceFaults(const nlohmann::json& block) {
    std::vector<std::string> faults;
    if (!block.is_object()) return {"device is not an object"};
    const nlohmann::json device = Expanded(block, DeviceAbbreviations(), "device: ", faults);
    for (const auto& [key, value] : device.items()) {
        const bool list = key == "identifiers" || key == "connections";
        // An unknown key is reported once, without a type check as well.
        if (DeviceKeys().count(key) == 0) faults.push_back("device: unknown key " + key);
        else if (!list && !value.is_string()) faults.push_back("device: " + key + " is not a string");
    }
    // A missing identifiers key gives null, which fails both the string test and StringList.
    const nlohmann::json identifiers = device.value("identifiers", nlohmann::json());
    const bool identified = identifiers.is_string() || StringList(identifiers);
    // Identifiers must be a string or a non-empty list of strings, but connections passes by being
    // present at all; {"ids": []} alone gives this fault.
    if (!identified && !device.contains("connections")) faults.push_back("device: neither identifiers nor connections");
    return faults;
}

inline std::vector<std::string> OriginFaults(const nlohmann::json& block) {
    std::vector<std::string> faults;
    // As in DeviceFaults, a non-object stops the checks at once.
    if (!block.is_object()) return {"origin is not an object"};
    const nlohmann::json origin = Expanded(block, OriginAbbreviations(), "origin: ", faults);
    for (const auto& [key, value] : origin.items()) {
        if (OriginKeys().count(key) == 0) faults.push_back("origin: unknown key " + key);
        else if (!value.is_string()) faults.push_back("origin: " + key + " is not a string");
    }
    // Checked after expansion, so a block that gives its name under either spelling passes.
    if (!origin.contains("name")) faults.push_back("origin: no name");
    return faults;
}

// The key's text; empty when it is missing or no string (device_class may be null).
inline std::string Text(const nlohmann::json& object, const char* key) {
    // contains is checked first because operator[] on a const json must not be used on a missing
    // key.
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

inline bool OneOf(const std::string& value, const std::set<std::string>& allowed) { return allowed.count(value) != 0; }

// The category, the state class and the unit, as Home Assistant takes them.
inline void AddClassFaults(const std::string& kind, const nlohmann::json& config, std::vector<std::string>& faults) {
    const std::string category = Text(config, "entity_category");
    // A category present but not a string reads as empty text, so it is still flagged, as
    // "entity_category " with nothing after it.
    if (config.contains("entity_category") && !OneOf(category, {"config", "diagnostic"})) {
        faults.push_back("entity_category " + category);
    }
    // A sensor with category config gets this fault as well as passing the check above; a sensor
    // with no category passes both.
    if (kind == "sensor" && config.contains("entity_category") && category != "diagnostic") {
        faults.push_back("a sensor's category must be diagnostic");
    }
    const std::set<std::string> stateClasses = {"measurement", "total", "total_increasing", "measurement_angle"};
    if (config.contains("state_class") && !OneOf(Text(config, "state_class"), stateClasses)) {
        faults.push_back("state_class " + config["state_class"].dump());
    }
    // A missing unit reads as empty text, which is not a unit of time, so a duration with no unit
    // is flagged.
    const bool timeUnit = OneOf(Text(config, "unit_of_measurement"), {"d", "h", "min", "s", "ms", "µs"});
    if (Text(config, "device_class") == "duration" && !timeUnit) faults.push_back("a duration without a unit of time");
    // Only sensors are held to this; a select's options are checked instead in AddKindFaults.
    if (kind == "sensor" && config.contains("options") && Text(config, "device_class") != "enum") {
        faults.push_back("options without device_class enum");
    }
}

// What each kind asks of its own keys' values.
inline void AddKindFaults(const std::string& kind, const nlohmann::json& config, std::vector<std::string>& faults) {
    if (kind == "select" && config.contains("options") && !StringList(config["options"])) {
        faults.push_back("options is not a list of strings");
    }
    if (kind == "event" && config.contains("event_types") && !StringList(config["event_types"])) {
        faults.push_back("event_types is not a list of strings");
    }
    if (kind == "binary_sensor" && config.contains("off_delay") && !config["off_delay"].is_number_integer()) {
        faults.push_back("off_delay is not a whole number");
    }
    // Every check below concerns number entities only.
    if (kind != "number") return;
    // A missing mode counts as auto, but a mode that is not a string reads as empty and is
    // reported as "mode ".
    const std::string mode = config.contains("mode") ? Text(config, "mode") : "auto";
    if (!OneOf(mode, {"auto", "box", "slider"})) faults.push_back("mode " + mode);
    // Records a fault for a value that is present but not a number and returns the default in its
    // place, so the comparisons below still run.
    const auto number = [&](const char* key, double otherwise) {
        if (config.contains(key) && !config[key].is_number()) faults.push_back(std::string(key) + " is not a number");
        return config.contains(key) && config[key].is_number() ? config[key].get<double>() : otherwise;
    };
    // The defaults are min 1 and max 100: a config with min 200 and no max gives 200 > 100 and is
    // flagged.
    if (number("min", 1) > number("max", 100)) faults.push_back("min above max");
    // A step of 0 or below, or any value under 0.001, is flagged; a missing step counts as 1 and
    // passes.
    if (number("step", 1) < 0.001) faults.push_back("step below 0.001");
}

// The faults of one config of the kind (the topic's component), in words.
inline std::vector<std::string> DiscoveryFaults(const std::string& kindName, const nlohmann::json& payload) {
    // The kind is checked before the payload, so an unknown kind with a bad payload reports only
    // the kind.
    const auto kind = EntityKinds().find(kindName);
    if (kind == EntityKinds().end()) return {"no such kind of entity: " + kindName};
    if (!payload.is_object()) return {"the config is not a JSON object"};
    std::vector<std::string> faults;
    // Duplicate-key faults from expansion come first in the returned list, and every check after
    // this uses full names.
    const nlohmann::json config = Expanded(payload, Abbreviations(), "", faults);
    for (const auto& [key, value] : config.items()) {
        if (!OneOf(key, CommonKeys()) && !OneOf(key, kind->second.required) && !OneOf(key, kind->second.allowed)) {
            faults.push_back("unknown key " + key);
        }
    }
    for (const std::string& key : kind->second.required) {
        if (!config.contains(key)) faults.push_back("no " + key);
    }
    // Only these keys are type-checked here; other keys are checked by the helpers below or not at
    // all.
    for (const char* key : {"state_topic", "command_topic", "availability_topic", "value_template", "unique_id", "name"}) {
        if (config.contains(key) && !config[key].is_string()) faults.push_back(std::string(key) + " is not a string");
    }
    if (config.contains("availability") && config.contains("availability_topic")) {
        faults.push_back("both availability and availability_topic");
    }
    if (config.contains("device")) {
        for (std::string& fault : DeviceFaults(config["device"])) faults.push_back(std::move(fault));
        // A device block is checked on its own and also needs the entity to carry a unique_id.
        if (!config.contains("unique_id")) faults.push_back("a device without unique_id");
    }
    if (config.contains("origin")) {
        for (std::string& fault : OriginFaults(config["origin"])) faults.push_back(std::move(fault));
    }
    // Both helpers run for every kind and test the kind name themselves, so their order fixes only
    // the order of the faults; an empty list means the config passed.
    AddClassFaults(kindName, config, faults);
    AddKindFaults(kindName, config, faults);
    return faults;
}

}  // namespace kesmzn::tool::testing
