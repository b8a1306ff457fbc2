// Whose turn the instance lock is: a listener whose passes follow each other without a pause (a noisy
// line, where each lasts its whole bound) must let a waiting host request in before its next pass.
#include "core/instance_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/open_instance.h"

namespace kesmzn::core {
namespace {

using Clock = std::chrono::steady_clock;

TEST(InstanceTurnsTest, AHostRequestWaitsAtMostForThePassInProgress) {
    alignas(16) unsigned char block[kInstanceSize] = {};
    InstanceData& instance = *reinterpret_cast<InstanceData*>(block);
    InitLock(instance.lock);
    constexpr auto kPass = std::chrono::milliseconds(200);

    std::atomic<bool> listening{true};
    std::atomic<int> passes{0};
    std::thread listener([&] {
        while (listening) {
            EnterLockForListener(instance);
            std::this_thread::sleep_for(kPass);  // a pass that lasts its bound
            ++passes;
            LeaveLock(instance.lock);
        }
    });
    while (passes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<Clock::duration> waits;
    for (int request = 0; request < 8; ++request) {
        const auto start = Clock::now();
        EnterLockForHost(instance);
        waits.push_back(Clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the request's own work
        LeaveLock(instance.lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the host between requests
    }
    listening = false;
    listener.join();
    // One pass in progress, and room for a busy machine; without the turns a request waited for many.
    for (const auto wait : waits) EXPECT_LT(wait, 3 * kPass);
    EXPECT_EQ(instance.hostWaiting, 0u);
}

// Host threads that call without pause cannot keep the listener out for ever.
TEST(InstanceTurnsTest, TheListenerGetsItsTurnWithinItsYield) {
    alignas(16) unsigned char block[kInstanceSize] = {};
    InstanceData& instance = *reinterpret_cast<InstanceData*>(block);
    InitLock(instance.lock);
    std::atomic<bool> hosting{true};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 2; ++i) {
        hosts.emplace_back([&] {
            while (hosting) {
                EnterLockForHost(instance);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                LeaveLock(instance.lock);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    EnterLockForListener(instance);
    const auto took = Clock::now() - start;
    LeaveLock(instance.lock);
    hosting = false;
    for (auto& host : hosts) host.join();
    EXPECT_LT(took, std::chrono::milliseconds(kListenerYieldMs) + std::chrono::seconds(5));
}

}  // namespace
}  // namespace kesmzn::core
