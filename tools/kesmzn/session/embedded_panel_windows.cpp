// Windows has no pseudo-terminals, so no simulated panel in-process: every command names its port.
#include "session/embedded_panel.h"

namespace kesmzn::tool {

bool EmbeddedPanelAvailable() { return false; }

std::unique_ptr<EmbeddedPanel> StartEmbeddedPanel(bool, std::string& error) {
    error = "--port is required on Windows (there is no simulated panel here): give the panel's COM port, "
            "e.g. --port COM3; kesmzn ports lists this machine's COM ports";
    return nullptr;
}

void StopEmbeddedPanel(EmbeddedPanel&) {}

void RemoveEmbeddedPanelFilesNow() {}

}  // namespace kesmzn::tool
