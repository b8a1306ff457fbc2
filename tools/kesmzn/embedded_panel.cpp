/*
 * Runs the panel simulator in-process on a pseudo-terminal, with 16 zones and modes numbered 1 to
 * 1. Its link is named kEmbeddedPortName in a fresh temporary folder, and KESMZN_DEVICES is
 * pointed at that folder so the driver finds the panel under that short name. The paths are also
 * kept in C buffers for RemoveEmbeddedPanelFilesNow, which a signal handler can call.
 * StopEmbeddedPanel stops the panel and removes the link and the folder in normal flow.
 */
#include "embedded_panel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace kesmzn::tool {
namespace {

constexpr unsigned kZones = 16;
constexpr double kEventIntervalSeconds = 4.0;

// Copies for the signal handler, which may not touch std::string.
char gLinkPath[4096];
char gFolderPath[4096];

void RememberForSignals(const std::string& link, const std::string& folder) {
    if (link.size() >= sizeof gLinkPath || folder.size() >= sizeof gFolderPath) return;
    std::memcpy(gFolderPath, folder.c_str(), folder.size() + 1);
    std::memcpy(gLinkPath, link.c_str(), link.size() + 1);
}

}  // namespace

std::unique_ptr<EmbeddedPanel> StartEmbeddedPanel(bool events, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kesmzn-sim-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder for the simulated panel's port name: " + std::string(std::strerror(errno));
        return nullptr;
    }
    auto embedded = std::make_unique<EmbeddedPanel>();
    embedded->folder = folder;
    embedded->link = folder + "/" + kEmbeddedPortName;
    RememberForSignals(embedded->link, embedded->folder);

    sim::PanelConfig config;
    config.zones = kZones;
    // Each mode from 1 to kModeCount is mapped to its own number.
    for (unsigned mode = 1; mode <= sim::kModeCount; ++mode) config.modes[mode] = static_cast<std::uint8_t>(mode);
    // A zero interval means the panel sends no events of its own.
    config.eventIntervalSeconds = events ? kEventIntervalSeconds : 0.0;
    try {
        embedded->panel = sim::StartOnPty(config, embedded->link);
    } catch (const std::exception& failure) {
        error = std::string("cannot start the simulated panel: ") + failure.what();
        // Only the folder is removed, and KESMZN_DEVICES is not yet changed, so a failed start
        // leaves the environment as it was.
        rmdir(folder.c_str());
        return nullptr;
    }
    setenv("KESMZN_DEVICES", folder.c_str(), 1);
    return embedded;
}

void StopEmbeddedPanel(EmbeddedPanel& embedded) {
    if (embedded.panel) embedded.panel->Stop();  // removes its link
    unlink(embedded.link.c_str());
    rmdir(embedded.folder.c_str());
    // Clearing the buffers keeps a later signal from removing paths that may have been reused.
    gLinkPath[0] = gFolderPath[0] = '\0';
}

void RemoveEmbeddedPanelFilesNow() {
    if (gLinkPath[0] != '\0') unlink(gLinkPath);
    if (gFolderPath[0] != '\0') rmdir(gFolderPath);
}

}  // namespace kesmzn::tool
