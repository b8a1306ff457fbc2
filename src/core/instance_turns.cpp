/*
 * Both kinds of turn enter the instance lock here. A host request counts itself in hostWaiting
 * while it is blocked on the lock. The listener polls that count each millisecond and takes the
 * lock once it is zero or kListenerYieldMs has passed. Each entry then advances turn.
 */
#include "core/instance_turns.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kesmzn::core {

namespace {
std::atomic_ref<std::uint32_t> Waiting(InstanceData& instance) { return std::atomic_ref<std::uint32_t>(instance.hostWaiting); }

void NextTurn(InstanceData& instance) {
    instance.turn = static_cast<std::uint16_t>(instance.turn + 1);
    // From 65535, adding one wraps to 0, which is skipped to 1.
    if (instance.turn == 0) instance.turn = 1;  // 0 is no turn
}
}  // namespace

void EnterLockForHost(InstanceData& instance) {
    Waiting(instance).fetch_add(1, std::memory_order_acq_rel);
    EnterLock(instance.lock);
    // The count drops only once the lock is held, so the listener keeps yielding the whole time
    // this request is blocked.
    Waiting(instance).fetch_sub(1, std::memory_order_acq_rel);
    NextTurn(instance);
}

void EnterLockForListener(InstanceData& instance) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenerYieldMs);
    while (Waiting(instance).load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EnterLock(instance.lock);
    NextTurn(instance);
}

}  // namespace kesmzn::core
