// Port names on Linux: the rules of the port-name library, with KESMZN_DEVICES from the environment.
#include <cerrno>
#include <cstdlib>

#include "portname/port_name_rules.h"
#include "serial/port_name.h"

namespace kesmzn::serial {

bool ResolvePortName(const char* name, char* path, std::size_t size) {
    return portname::Resolve(name, std::getenv("KESMZN_DEVICES"), path, size, nullptr);
}

const char* FolderLackingComName(const char* name) {
    const char* folder = std::getenv("KESMZN_DEVICES");
    if (folder == nullptr || folder[0] == '\0' || !portname::IsComLikeName(name)) return nullptr;
    char path[kPortPathCapacity];
    errno = 0;
    if (portname::Resolve(name, folder, path, sizeof path, nullptr) || errno != ENOENT) return nullptr;
    return folder;
}

}  // namespace kesmzn::serial
