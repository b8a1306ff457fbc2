// How a host port name becomes a device path: the driver's own port-name library, so that messages,
// `ports` and `doctor` name the device the driver will open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "portname/port_name_rules.h"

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
// unset). Nothing when the name is empty, the path would not fit the driver's room for it, the
// KESMZN_DEVICES folder cannot be searched for the name, or it holds no entry for a COMn.
std::optional<ResolvedPort> ResolvePortName(std::string_view name, const char* devicesFolder);

// The same, with KESMZN_DEVICES from the environment.
std::optional<ResolvedPort> ResolvePortName(std::string_view name);

// The entry of devicesFolder that name stands for, matched without regard to case as port names are
// on Windows ("com3" finds COM3): an exact match first, else the first in order of the names that
// differ only in case. Empty when the folder is unset or holds none, or name is not a plain entry.
std::string MatchDevicesEntry(std::string_view name, const char* devicesFolder);

// A port name to propose for a new link in devicesFolder: the first COMn that no entry there takes (in
// any case) and that no on-board port /dev/ttyS(n-1) answers to, so the link hides nothing.
std::string FreePortName(const char* devicesFolder);

// The device for messages: a link of KESMZN_DEVICES (or any path) shown as the device it leads to, or
// as "link -> target" when that does not exist.
std::string DeviceText(const ResolvedPort& resolved);

// Why name resolves to no device, in words, for messages.
std::string UnresolvedCause(std::string_view name);

// The --port option's help: the names this system's driver takes.
const char* PortNameHelp();

// Which rule applied, in words: "entry of KESMZN_DEVICES=/x", "COMn: the on-board port", ...
// devicesFolder: the KESMZN_DEVICES the name was resolved with.
std::string DescribeRule(PortRule rule, const std::string& devicesFolder);

}  // namespace kesmzn::tool
