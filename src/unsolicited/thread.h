// Threads, from the platform: the listener runs on a detached thread with a small requested stack.
#pragma once

#include <cstddef>

#include "core/instance.h"
#include "core/status.h"

namespace kesmzn::unsolicited {

// Starts UnsolicitedListener(instance) on a detached thread. kNoThread when it could not be started.
core::Status StartListenerThread(core::InstanceData& instance, std::size_t stackSize);

}  // namespace kesmzn::unsolicited
