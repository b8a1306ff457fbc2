/*
 * Runs the simulated panel on a pseudo-terminal linked as SIM in a new temporary folder, points
 * KESMZN_DEVICES there, and undoes it on stop; gPanelFiles keeps the link and folder so that a
 * signal handler can remove them without the EmbeddedPanel.
 */
#include "session/embedded_panel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "kesmzn_sim/panel.h"
#include "port/private_folder.h"

namespace kesmzn::tool {
namespace {

constexpr unsigned kZones = 16;
constexpr double kEventIntervalSeconds = 4.0;

FilesForSignals gPanelFiles;

}  // namespace

bool EmbeddedPanelAvailable() { return true; }

std::unique_ptr<EmbeddedPanel> StartEmbeddedPanel(bool events, std::string& error) {
    std::string folder = TemporaryFolder() + "/kesmzn-sim-XXXXXX";
    // mkdtemp rewrites the XXXXXX of folder in place, so afterwards folder holds the real name.
    if (mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder for the simulated panel's port name: " + std::string(std::strerror(errno));
        return nullptr;
    }
    auto embedded = std::make_unique<EmbeddedPanel>();
    embedded->folder = folder;
    embedded->link = folder + "/" + kEmbeddedPortName;
    // The files are recorded before the panel starts, so a signal that arrives during the start
    // still finds them to remove.
    Remember(gPanelFiles, embedded->link, embedded->folder);

    sim::PanelConfig config;
    config.zones = kZones;
    for (unsigned mode = 1; mode <= sim::kModeCount; ++mode) config.modes[mode] = static_cast<std::uint8_t>(mode);
    // Without events the interval is 0.
    config.eventIntervalSeconds = events ? kEventIntervalSeconds : 0.0;
    try {
        embedded->panel = sim::StartOnPty(config, embedded->link);
    } catch (const std::exception& failure) {
        error = std::string("cannot start the simulated panel: ") + failure.what();
        rmdir(folder.c_str());
        return nullptr;
    }
    embedded->device = embedded->panel->DevicePath();
    embedded->zones = embedded->panel->ZoneStates().size();
    // This is set only once the panel runs, and it overwrites any value already there.
    setenv("KESMZN_DEVICES", folder.c_str(), 1);
    return embedded;
}

void StopEmbeddedPanel(EmbeddedPanel& embedded) {
    if (embedded.panel) embedded.panel->Stop();  // removes its link
    unlink(embedded.link.c_str());
    rmdir(embedded.folder.c_str());
    Forget(gPanelFiles);
}

void RemoveEmbeddedPanelFilesNow() { RemoveNow(gPanelFiles); }

}  // namespace kesmzn::tool
