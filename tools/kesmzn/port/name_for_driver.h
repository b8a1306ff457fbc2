// The name the driver is handed for the port the user gave. The driver takes at most 11 characters and
// matches KESMZN_DEVICES entries exactly (only a COMn in any case); this program is the host, so it
// takes any device path and any case: an entry is handed on by its own name, and a longer path is
// linked under a short name in a private folder that becomes KESMZN_DEVICES for the driver.
#pragma once

#include <optional>
#include <string>

#include "port/port_argument.h"

namespace kesmzn::tool {

// The short name under which a long path is linked in the private folder.
inline constexpr const char* kAliasPortName = "PORT";

struct DriverPortName {
    std::string name;         // at most 11 characters, for ColdStart
    std::string matchedEntry; // the KESMZN_DEVICES entry the given name matched without regard to case
    // A long path linked in a private folder: the folder (empty when none was made) and where the
    // link leads, with the rule that resolved the name given.
    std::string aliasFolder;
    std::optional<ResolvedPort> aliasTarget;
};

// Finds or makes the name for the port given. False with error set when the name resolves to no device
// or the private folder cannot be made.
bool NameForDriver(const std::string& given, DriverPortName& driverName, std::string& error);

// The device the driver's name leads to, as the user's name would: the long path itself for a link in
// the private folder.
std::optional<ResolvedPort> ResolveDriverPortName(const DriverPortName& driverName);

// Removes the private folder and its link. Idempotent.
void RemovePrivateLink(DriverPortName& driverName);

// The same with nothing but system calls: for a signal handler, when the process is about to end.
void RemovePrivateLinkFilesNow();

}  // namespace kesmzn::tool
