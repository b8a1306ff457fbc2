// On Windows the driver opens the system's own device names: the name given is handed on as it stands.
#include "port/name_for_driver.h"

namespace kesmzn::tool {

bool NameForDriver(const std::string& given, DriverPortName& driverName, std::string& error) {
    driverName = DriverPortName{};
    if (given.size() > kMaxPortNameLength) {
        error = "the driver takes port names of at most " + std::to_string(kMaxPortNameLength) +
                " characters (COM1 to COM256, \\\\.\\COM12), not " + given;
        return false;
    }
    driverName.name = given;
    return true;
}

std::optional<ResolvedPort> ResolveDriverPortName(const DriverPortName& driverName) {
    return ResolvePortName(driverName.name);
}

void RemovePrivateLink(DriverPortName&) {}

void RemovePrivateLinkFilesNow() {}

}  // namespace kesmzn::tool
