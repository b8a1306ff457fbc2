/*
 * Builds the path of kesmzn.dll in the running executable's own folder, loads it, and looks up
 * KesMain, returning null with error set when any step fails.
 */
#include <windows.h>

#include "session/driver_library.h"
#include "text/windows_error.h"

namespace kesmzn::tool {

KesMainFunction LoadKesMain(std::string& path, std::string& error) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    // A return equal to the buffer size means the path was cut short, so it is refused like a
    // failed call.
    if (length == 0 || length >= sizeof self) {
        error = "cannot find this program's folder: " + WindowsErrorText(GetLastError());
        return nullptr;
    }
    path.assign(self, length);
    // Keeps everything up to and including the last separator; with none, npos + 1 wraps to 0 and
    // the bare name remains.
    path.erase(path.find_last_of("\\/") + 1);
    path += "kesmzn.dll";
    // The DLL's own folder is searched for what it imports (zubpro.dll beside it), as for the host.
    HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        error = "cannot load the driver " + path + ": " + WindowsErrorText(GetLastError());
        return nullptr;
    }
    auto* kesMain = reinterpret_cast<KesMainFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KesMain")));
    if (kesMain == nullptr) error = path + " exports no KesMain";
    return kesMain;
}

}  // namespace kesmzn::tool
