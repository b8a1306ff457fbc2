/*
 * Gives the driver a port name it can take. A name, or its matched KESMZN_DEVICES entry, that is
 * short enough is passed on as it is. A longer one is resolved and linked under kAliasPortName in
 * a fresh temporary folder, and KESMZN_DEVICES is pointed at that folder. The link and folder
 * paths are also copied into fixed C buffers, so RemovePrivateLinkFilesNow can remove them from a
 * signal handler. RemovePrivateLink removes them in normal flow.
 */
#include "driver_port_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kesmzn::tool {
namespace {

// Copies for the signal handler, which may not touch std::string.
char gLinkPath[4096];
char gFolderPath[4096];

void RememberForSignals(const std::string& link, const std::string& folder) {
    // Paths too long for the buffers are not remembered, so the signal path will not remove them.
    if (link.size() >= sizeof gLinkPath || folder.size() >= sizeof gFolderPath) return;
    std::memcpy(gFolderPath, folder.c_str(), folder.size() + 1);
    std::memcpy(gLinkPath, link.c_str(), link.size() + 1);
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

bool NameForDriver(const std::string& given, DriverPortName& driverName, std::string& error) {
    const char* devices = std::getenv("KESMZN_DEVICES");
    driverName = DriverPortName{};
    driverName.matchedEntry = MatchDevicesEntry(given, devices);
    // A matched entry stands in place of the given name from here on.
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
    if (mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder for a short name of " + given + ": " + std::strerror(errno);
        return false;
    }
    const std::string link = folder + "/" + kAliasPortName;
    if (symlink(resolved->path.c_str(), link.c_str()) != 0) {
        error = "cannot link " + resolved->path + " under a short name in " + folder + ": " + std::strerror(errno);
        // The empty folder is removed, so a failed link leaves nothing behind.
        rmdir(folder.c_str());
        return false;
    }
    RememberForSignals(link, folder);
    // The driver looks the name up in KESMZN_DEVICES at every open, reopens included.
    setenv("KESMZN_DEVICES", folder.c_str(), 1);
    driverName.name = kAliasPortName;
    driverName.aliasFolder = folder;
    driverName.aliasTarget = resolved;
    return true;
}

std::optional<ResolvedPort> ResolveDriverPortName(const DriverPortName& driverName) {
    // The alias resolves only through the changed KESMZN_DEVICES, so the device found at setup is
    // returned instead.
    if (driverName.aliasTarget) return driverName.aliasTarget;
    return ResolvePortName(driverName.name);
}

void RemovePrivateLink(DriverPortName& driverName) {
    // Clearing aliasFolder makes a second call do nothing.
    if (driverName.aliasFolder.empty()) return;
    unlink((driverName.aliasFolder + "/" + kAliasPortName).c_str());
    rmdir(driverName.aliasFolder.c_str());
    driverName.aliasFolder.clear();
    gLinkPath[0] = gFolderPath[0] = '\0';
}

// Uses only the C buffers and unlink and rmdir, so it can run from a signal handler.
void RemovePrivateLinkFilesNow() {
    if (gLinkPath[0] != '\0') unlink(gLinkPath);
    if (gFolderPath[0] != '\0') rmdir(gFolderPath);
}

}  // namespace kesmzn::tool
