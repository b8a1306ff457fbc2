// Home Assistant's MQTT discovery for kesmzn serve: one retained config message per zone (a select of
// the states 1 and 2), per mode (a number of one digit, 0 to 9, as a write's frame carries it), one
// event entity for the panel's events, and one diagnostic sensor per figure of PREFIX/stats. Each
// points at the gateway's own topics and at its status for availability, and all are grouped under
// one device per topic prefix, with the gateway's version and an origin block naming the program.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmzn::tool::serve {

struct DiscoveryMessage {
    std::string topic;    // homeassistant/select/<node>/zone_007/config
    std::string payload;  // JSON; empty: the entity is removed
};

// What every config says of who publishes it.
struct DiscoverySource {
    std::string prefix;   // kesmzn/01
    std::string version;  // the program's, as --version gives it
};

DiscoveryMessage ZoneDiscovery(const DiscoverySource& source, int zone);
DiscoveryMessage ModeDiscovery(const DiscoverySource& source, int mode);

// The panel's events on PREFIX/event as one event entity; codes are the event types it may carry.
DiscoveryMessage EventDiscovery(const DiscoverySource& source, std::span<const std::string_view> codes);

// One diagnostic sensor per figure of PREFIX/stats.
std::vector<DiscoveryMessage> StatsDiscovery(const DiscoverySource& source);

// The empty retained config that takes an entity away (a zone the panel no longer has, the figures
// when they are turned off).
DiscoveryMessage Removal(const std::string& topic);

// The topic filter of this gateway's zone configs, to find those an earlier run left on the broker.
std::string ZoneDiscoveryFilter(const std::string& prefix);

// The zone that a config topic of this gateway's is for; nothing for any other topic.
std::optional<int> DiscoveredZone(const std::string& prefix, std::string_view topic);

}  // namespace kesmzn::tool::serve
