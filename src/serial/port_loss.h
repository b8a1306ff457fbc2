// Whether an instance's port is gone, said in the host's log once per loss. A loss lasts from a port's
// first failing read to its next read that works: a port lost, reopened and lost again before any good
// read is two losses, said twice, however many reads fail in between; whichever turn meets a loss
// first (a listener pass, a host read or write) says it.
#pragma once

#include "core/instance.h"

namespace kesmzn::serial {

// Logs "KesMZN: <caller> -> port <name> lost (error <n>)" when the instance's port fails its reads and
// its loss has not been said yet, and "KesMZN: <caller> -> port <name> reads again" when a port whose
// loss was said reads again (or the port that replaced it does). A port the host closed is not lost.
// Call under the instance lock, after the turn's reads.
void SayPortState(core::InstanceData& instance, const char* caller);

}  // namespace kesmzn::serial
