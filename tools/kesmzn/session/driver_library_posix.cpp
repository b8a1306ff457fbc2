#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "session/driver_library.h"

namespace kesmzn::tool {

namespace {

// The private library folder, relative to the program's own once installed (the same folder the
// program's RUNPATH names for libzubpro.so).
constexpr const char* kInstalledDriverFolder = KESMZN_DRIVER_FOLDER_FROM_PROGRAM;

}  // namespace

KesMainFunction LoadKesMain(std::string& path, std::string& error) {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        error = "cannot find this program's folder: " + failure.message();
        return nullptr;
    }
    // Beside the program first: a build tree's program takes the driver built with it, never an
    // installed one of another version.
    const std::filesystem::path beside = self.parent_path() / "libkesmzn.so";
    const std::filesystem::path installed = (self.parent_path() / kInstalledDriverFolder / "libkesmzn.so").lexically_normal();
    const bool besideExists = std::filesystem::exists(beside, failure);
    if (!besideExists && !std::filesystem::exists(installed, failure)) {
        path = installed.string();
        error = "cannot find the driver: neither " + beside.string() + " nor " + installed.string() + " exists";
        return nullptr;
    }
    path = (besideExists ? beside : installed).string();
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
