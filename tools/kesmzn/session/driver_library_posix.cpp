#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "session/driver_library.h"

namespace kesmzn::tool {

KesMainFunction LoadKesMain(std::string& path, std::string& error) {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        error = "cannot find this program's folder: " + failure.message();
        return nullptr;
    }
    path = (self.parent_path() / "libkesmzn.so").string();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the driver " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }
    auto* kesMain = reinterpret_cast<KesMainFunction>(dlsym(library, "KesMain"));
    if (kesMain == nullptr) error = path + " exports no KesMain";
    return kesMain;
}

}  // namespace kesmzn::tool
