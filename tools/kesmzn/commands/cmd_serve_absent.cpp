// kesmzn serve in a Linux build configured without the gateway (KESMZN_SERVE=OFF, where libmosquitto and
// libmodbus are not installed): the command is there, so that a user is told why it does nothing,
// instead of an unknown command.
#include <cstdio>

#include "commands/commands.h"
#include "text/exit_status.h"

namespace kesmzn::tool {

CLI::App* AddServeCommand(CLI::App& app, ServeOptions&) {
    auto* command = app.add_subcommand("serve", "the MQTT and Modbus TCP gateway: not in this build (KESMZN_SERVE=OFF)");
    command->allow_extras();
    return command;
}

int RunServe(const ServeOptions&) {
    std::fprintf(stderr,
                 "kesmzn serve: this kesmzn was built without the gateway (KESMZN_SERVE=OFF); install libmosquitto-dev "
                 "and libmodbus-dev and configure with -DKESMZN_SERVE=ON to have it\n");
    return kExitFailure;
}

}  // namespace kesmzn::tool
