// The simulated panel runs on pseudo-terminals, which Windows does not have: no sim command there.
#include "commands/commands.h"
#include "text/exit_status.h"

namespace kesmzn::tool {

CLI::App* AddSimCommand(CLI::App&) { return nullptr; }

int RunSim() { return kExitUsage; }

}  // namespace kesmzn::tool
