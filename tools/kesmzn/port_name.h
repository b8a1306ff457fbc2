// How a host port name becomes a device path: the driver's own port-name library, so that messages,
// `ports` and `doctor` name the device the driver will open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "portname/port_name.h"

namespace kesmzn::tool {

// A host's port name field holds 11 characters and a terminator.
inline constexpr std::size_t kMaxPortNameLength = 11;

// Which rule of the port-name library applied.
using PortRule = portname::Rule;

struct ResolvedPort {
    std::string path;
    PortRule rule = PortRule::kDevFolder;
};

// The device the driver opens for name, with devicesFolder standing for KESMZN_DEVICES (null or empty:
// unset). Nothing when the name is empty, the path would not fit the driver's room for it, or the
// KESMZN_DEVICES folder cannot be searched for the name.
std::optional<ResolvedPort> ResolvePortName(std::string_view name, const char* devicesFolder);

// The same, with KESMZN_DEVICES from the environment.
std::optional<ResolvedPort> ResolvePortName(std::string_view name);

// The device for messages: a link of KESMZN_DEVICES (or any path) shown as the device it leads to, or
// as "link -> target" when that does not exist.
std::string DeviceText(const ResolvedPort& resolved);

// Why name resolves to no device, in words, for messages.
std::string UnresolvedCause(std::string_view name);

// Which rule applied, in words: "entry of KESMZN_DEVICES=/x", "COMn: the on-board port", ...
std::string DescribeRule(PortRule rule);

}  // namespace kesmzn::tool
