// Home Assistant's MQTT discovery for kesmzn serve: one retained config message per zone (a select of
// the states 1 and 2) and per mode (a number), pointing at the gateway's own state and set topics and
// at its status for availability, all grouped under one device per topic prefix.
#pragma once

#include <string>

namespace kesmzn::tool::serve {

struct DiscoveryMessage {
    std::string topic;    // homeassistant/select/<node>/zone_007/config
    std::string payload;  // JSON
};

DiscoveryMessage ZoneDiscovery(const std::string& prefix, int zone);
DiscoveryMessage ModeDiscovery(const std::string& prefix, int mode);

}  // namespace kesmzn::tool::serve
