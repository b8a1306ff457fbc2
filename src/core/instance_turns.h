// Whose turn the instance lock is. The lock itself is not fair: a listener whose next pass starts the
// moment the last one ended would take it again ahead of a host request that has been waiting, and on
// a noisy line, where every pass lasts its full bound, host reads waited for many passes. A host
// request says that it waits, and the listener lets every waiting request go first.
#pragma once

#include "core/instance.h"

namespace kesmzn::core {

// Each entry begins a new turn (InstanceData::turn).

// For a host request (a read, a write, a port request): takes the lock ahead of the listener's next
// pass.
void EnterLockForHost(InstanceData& instance);

// For a listener pass: takes the lock once no host request waits for it, or after kListenerYieldMs
// of waiting, so that host threads that call without pause cannot keep the panel's events waiting
// for ever.
inline constexpr int kListenerYieldMs = 5000;
void EnterLockForListener(InstanceData& instance);

}  // namespace kesmzn::core
