// The gateway needs libmosquitto and libmodbus, which the Windows build does not have: no serve there.
#include "commands/commands.h"
#include "text/exit_status.h"

namespace kesmzn::tool {

CLI::App* AddServeCommand(CLI::App&, ServeOptions&) { return nullptr; }

int RunServe(const ServeOptions&) { return kExitUsage; }

}  // namespace kesmzn::tool
