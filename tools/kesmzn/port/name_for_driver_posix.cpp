/*
 * Gives the driver a port name of at most 11 characters. A name that fits is handed on, spelled as
 * its KESMZN_DEVICES entry when a case-insensitive match exists. A longer name is resolved, linked
 * as PORT in a fresh private folder, and that folder replaces KESMZN_DEVICES for this process. The
 * link and folder paths are also recorded for RemovePrivateLinkFilesNow, and RemovePrivateLink
 * clears that record.
 */
#include "port/name_for_driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port/private_folder.h"

namespace kesmzn::tool {
namespace {

// Paths of the current link and folder, held where RemovePrivateLinkFilesNow can reach them from a
// signal handler.
FilesForSignals gAliasFiles;

}  // namespace

bool NameForDriver(const std::string& given, DriverPortName& driverName, std::string& error) {
    const char* devices = std::getenv("KESMZN_DEVICES");
    driverName = DriverPortName{};
    driverName.matchedEntry = MatchDevicesEntry(given, devices);
    // The matched entry wins over the name as typed: "com3" is handed on as "COM3" when that entry
    // exists, so the driver's exact lookup finds it.
    const std::string name = driverName.matchedEntry.empty() ? given : driverName.matchedEntry;
    if (name.size() <= kMaxPortNameLength) {
        driverName.name = name;
        return true;
    }
    const auto resolved = ResolvePortName(name, devices);
    if (!resolved) {
        error = "the name resolves to no device: " + UnresolvedCause(name);
        return false;
    }
    std::string folder = TemporaryFolder() + "/kesmzn-port-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards folder holds the real name used below.
    if (mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder for a short name of " + given + ": " + std::strerror(errno);
        return false;
    }
    const std::string link = folder + "/" + kAliasPortName;
    if (symlink(resolved->path.c_str(), link.c_str()) != 0) {
        error = "cannot link " + resolved->path + " under a short name in " + folder + ": " + std::strerror(errno);
        // Removes the still-empty folder so a failed link leaves nothing behind.
        rmdir(folder.c_str());
        return false;
    }
    Remember(gAliasFiles, link, folder);
    // The driver looks the name up in KESMZN_DEVICES at every open, reopens included.
    setenv("KESMZN_DEVICES", folder.c_str(), 1);
    driverName.name = kAliasPortName;
    driverName.aliasFolder = folder;
    driverName.aliasTarget = resolved;
    return true;
}

std::optional<ResolvedPort> ResolveDriverPortName(const DriverPortName& driverName) {
    // Resolving "PORT" again would name the link in the private folder; the stored target is the
    // device the user's own name leads to.
    if (driverName.aliasTarget) return driverName.aliasTarget;
    return ResolvePortName(driverName.name);
}

void RemovePrivateLink(DriverPortName& driverName) {
    if (driverName.aliasFolder.empty()) return;
    unlink((driverName.aliasFolder + "/" + kAliasPortName).c_str());
    rmdir(driverName.aliasFolder.c_str());
    // Clearing the folder makes any later call return at once.
    driverName.aliasFolder.clear();
    Forget(gAliasFiles);
}

void RemovePrivateLinkFilesNow() { RemoveNow(gAliasFiles); }

}  // namespace kesmzn::tool
