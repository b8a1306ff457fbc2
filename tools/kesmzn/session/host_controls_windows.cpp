/*
 * Looks up the host services' five controls by name in the zubpro.dll already in the process, then
 * forwards each call through the pointers it found; until all five are found, every forwarder does
 * nothing and SetHostLogFile returns -1.
 */
#include <windows.h>

#include "session/host_controls.h"
#include "text/windows_error.h"

namespace kesmzn::tool {
namespace {

struct Controls {
    int (*setLogFile)(const char*) = nullptr;
    void (*setLogMask)(std::uint32_t) = nullptr;
    void (*setTickMs)(std::uint32_t) = nullptr;
    int (*findClient)(const char*, std::uint8_t*) = nullptr;
    int (*stopClient)(std::uint8_t) = nullptr;
};
// All null until FindHostControls succeeds; it is then replaced whole, never in part.
Controls gControls;

template <typename Function>
void Find(HMODULE library, const char* name, Function& function, std::string& missing) {
    // GetProcAddress gives a generic function pointer, and the cast through void* turns it into
    // the pointer type of the field passed in. A missing name is added to a comma-separated list,
    // so that one error names every missing control.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function != nullptr) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
}

}  // namespace

bool FindHostControls(const std::string& driverPath, std::string& error) {
    // The driver's import: the zubpro.dll found beside it, already in the process.
    HMODULE library = GetModuleHandleA("zubpro.dll");
    if (library == nullptr) {
        error = driverPath + " loaded no zubpro.dll: " + WindowsErrorText(GetLastError());
        return false;
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(library, path, sizeof path);
    // A length equal to the buffer size means the path was cut short, so the bare name is shown
    // instead.
    const std::string libraryPath = length > 0 && length < sizeof path ? std::string(path, length) : "zubpro.dll";
    Controls found;
    std::string missing;
    Find(library, "ZubSetLogFile", found.setLogFile, missing);
    Find(library, "ZubSetLogMask", found.setLogMask, missing);
    Find(library, "ZubSetTickMs", found.setTickMs, missing);
    Find(library, "ZubFindClient", found.findClient, missing);
    Find(library, "ZubStopClient", found.stopClient, missing);
    if (!missing.empty()) {
        error = libraryPath + " lacks " + missing +
                ": it is not the zubpro.dll that kesmzn.exe came with (a host's own, most likely). "
                "Run kesmzn.exe from its own folder, with the kesmzn.dll and zubpro.dll of its zip, "
                "never from the host's folder";
        return false;
    }
    // This runs only when all five were found, so the controls are either all present or all
    // absent.
    gControls = found;
    return true;
}

int SetHostLogFile(const char* path) { return gControls.setLogFile != nullptr ? gControls.setLogFile(path) : -1; }

void SetHostLogMask(std::uint32_t mask) {
    if (gControls.setLogMask != nullptr) gControls.setLogMask(mask);
}

void SetHostTickMs(std::uint32_t ms) {
    if (gControls.setTickMs != nullptr) gControls.setTickMs(ms);
}

void StopHostClient(const char* name) {
    std::uint8_t id = 0;
    if (gControls.findClient == nullptr || gControls.stopClient == nullptr) return;
    if (gControls.findClient(name, &id) == 0) gControls.stopClient(id);
}

}  // namespace kesmzn::tool
