#include "serve/serve_discovery.h"

#include <cctype>
#include <cstdio>

#include "text/json.h"

namespace kesmzn::tool::serve {
namespace {

// Home Assistant takes letters, digits, _ and - in a node id: the prefix kesmzn/01 becomes kesmzn_01.
std::string NodeId(const std::string& prefix) {
    std::string node = prefix;
    for (char& c : node) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') c = '_';
    }
    return node;
}

JsonObject Common(const std::string& prefix, const std::string& name, const std::string& object, const std::string& state) {
    const std::string node = NodeId(prefix);
    JsonObject device;
    device.AddRaw("identifiers", "[" + JsonString(node) + "]");
    device.Add("name", "MINTZ - EAGEL panel " + prefix).Add("model", "MINTZ - EAGEL system").Add("manufacturer", "kesmzn serve");
    JsonObject config;
    config.Add("name", name).Add("unique_id", node + "_" + object).Add("state_topic", state);
    config.Add("command_topic", state + "/set").Add("availability_topic", prefix + "/status");
    config.AddRaw("device", device.Done());
    return config;
}

}  // namespace

DiscoveryMessage ZoneDiscovery(const std::string& prefix, int zone) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", zone);
    JsonObject config = Common(prefix, std::string("Zone ") + number, std::string("zone_") + number, prefix + "/zone/" + number);
    config.AddRaw("options", "[\"1\",\"2\"]");
    return {"homeassistant/select/" + NodeId(prefix) + "/zone_" + number + "/config", config.Done()};
}

DiscoveryMessage ModeDiscovery(const std::string& prefix, int mode) {
    char address[8];
    std::snprintf(address, sizeof address, "S%02d", mode);
    JsonObject config = Common(prefix, std::string("Mode ") + address, std::string("mode_") + address, prefix + "/mode/" + address);
    // The panel reports modes with two digits but takes one digit in a write.
    config.Add("min", 0).Add("max", 99).Add("mode", "box");
    return {"homeassistant/number/" + NodeId(prefix) + "/mode_" + address + "/config", config.Done()};
}

}  // namespace kesmzn::tool::serve
