// Port names on Linux: the rules of the port-name library, with KESMZN_DEVICES from the environment.
#include <cstdlib>

#include "portname/port_name.h"
#include "serial/port_name.h"

namespace kesmzn::serial {

bool ResolvePortName(const char* name, char* path, std::size_t size) {
    return portname::Resolve(name, std::getenv("KESMZN_DEVICES"), path, size, nullptr);
}

}  // namespace kesmzn::serial
