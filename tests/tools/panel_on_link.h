// A simulated panel in the test's own process, on a pseudo-terminal that a link gives a port name in
// a KESMZN_DEVICES folder of the test's own: the program reaches it as a host reaches a real panel.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kesmzn_sim/panel.h"
#include "support/temp_folder.h"
#include "tool_process.h"

namespace kesmzn::tool::testing {

namespace fs = std::filesystem;

// A folder of the test's own, removed at the end: the current folder of the program (for KESMZNnn.int)
// and, below it, the KESMZN_DEVICES folder.
class TestFolder {
public:
    TestFolder() { fs::create_directories(devices()); }

    const fs::path& path() const { return folder_.path(); }
    fs::path devices() const { return path() / "devices"; }
    // The program's environment: this KESMZN_DEVICES folder and nothing of the user's (the gateway's
    // journal too is kept in the folder).
    Environment Env() const { return {{"KESMZN_DEVICES", devices().string()}, {"STATE_DIRECTORY", path().string()}}; }

private:
    kesmzn::testing::TempFolder folder_{"kesmzn-tool-test"};
};

inline sim::PanelConfig PanelConfig(unsigned zones = 12) {
    sim::PanelConfig config;
    config.zones = zones;
    for (unsigned mode = 1; mode <= sim::kModeCount; ++mode) config.modes[mode] = static_cast<std::uint8_t>(10 + mode);
    return config;
}

// A panel whose device is linked as devices/name.
inline std::unique_ptr<sim::Panel> StartPanel(const TestFolder& folder, sim::PanelConfig config = PanelConfig(),
                                              const std::string& name = "PANEL") {
    return sim::StartOnPty(std::move(config), (folder.devices() / name).string());
}

}  // namespace kesmzn::tool::testing
