/*
 * Reports a port's failing reads and their recovery in the host's log; instance.portLost carries
 * between calls whether a loss was logged, so recovery is logged only after a logged loss.
 */
#include "serial/port_loss.h"

#include "serial/port.h"
#include "zubpro.h"

namespace kesmzn::serial {

void SayPortState(core::InstanceData& instance, const char* caller) {
    // Without a port, nothing is logged and portLost keeps its value.
    if (!HasPort(instance.port)) return;
    int error = 0;
    if (ReadsFail(instance.port, &error)) {
        if (ClaimLossNotice(instance.port)) {
            err(ZUB_LEVEL_EVENT, "KesMZN: %s -> port %s lost (error %d)", caller, instance.portConfig.name, error);
            instance.portLost = 1;
        }
    } else if (instance.portLost != 0) {
        err(ZUB_LEVEL_EVENT, "KesMZN: %s -> port %s reads again", caller, instance.portConfig.name);
        instance.portLost = 0;
    }
}

}  // namespace kesmzn::serial
