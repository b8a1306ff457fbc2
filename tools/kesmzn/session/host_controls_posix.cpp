#include "session/host_controls.h"

#include "zubpro.h"

namespace kesmzn::tool {

// libzubpro is linked: the program cannot start without every control.
bool FindHostControls(const std::string&, std::string&) { return true; }

int SetHostLogFile(const char* path) { return ZubSetLogFile(path); }

void SetHostLogMask(std::uint32_t mask) { ZubSetLogMask(mask); }

void SetHostTickMs(std::uint32_t ms) { ZubSetTickMs(ms); }

void StopHostClient(const char* name) {
    std::uint8_t id = 0;
    if (ZubFindClient(name, &id) == 0) ZubStopClient(id);
}

}  // namespace kesmzn::tool
