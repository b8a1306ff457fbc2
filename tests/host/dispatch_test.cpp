#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "core/instance.h"
#include "kesmzn.h"

namespace kesmzn::host {
namespace {

// An instance block and a data record filled with a pattern, to show that a request left them alone.
struct Untouchable {
    alignas(16) unsigned char block[core::kInstanceSize];
    unsigned char data[256];

    Untouchable() {
        std::memset(block, 0xA5, sizeof block);
        std::memset(data, 0x5A, sizeof data);
    }
    bool Untouched() const {
        for (unsigned char b : block)
            if (b != 0xA5) return false;
        for (unsigned char b : data)
            if (b != 0x5A) return false;
        return true;
    }
};

TEST(Dispatch, CodesWithoutHandlerAreNotAvailableAndTouchNothing) {
    for (std::uint32_t code : {0u, 8u, 9u, 16u, 17u, 255u, 0xFFFFFFFFu}) {
        Untouchable target;
        RequestBlock request{};
        request.instance = target.block;
        request.code = code;
        request.data = target.data;
        EXPECT_EQ(KesMain(&request), KES_NOT_AVAILABLE) << "code " << code;
        EXPECT_TRUE(target.Untouched()) << "code " << code;
    }
}

TEST(Dispatch, ANullRequestOrInstanceIsRefused) {
    EXPECT_EQ(KesMain(nullptr), KES_NOT_AVAILABLE);
    for (std::uint32_t code : {1u, 2u, 5u, 6u, 7u, 10u, 12u, 13u, 15u}) {
        RequestBlock request{};
        request.code = code;
        EXPECT_EQ(KesMain(&request), KES_NOT_AVAILABLE) << "code " << code;
    }
}

TEST(Dispatch, UnsupportedIoFailsAndRunsUnderTheInstanceLock) {
    alignas(16) unsigned char block[core::kInstanceSize] = {};
    auto& instance = *reinterpret_cast<core::InstanceData*>(block);
    core::InitLock(instance.lock);
    instance.startMark = core::kStartedMark;  // as ColdStart leaves it: only then is the lock used
    RequestBlock request{};
    request.instance = block;
    request.code = KES_REQUEST_UNSUPPORTED_IO;

    core::EnterLock(instance.lock);  // as a listener pass would
    auto result = std::async(std::launch::async, [&] { return KesMain(&request); });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "request 10 ran while the instance lock was held";
    core::LeaveLock(instance.lock);
    EXPECT_EQ(result.get(), KES_FAILED);
}

TEST(Dispatch, TheInstanceLockIsFreeAfterEveryLockedRequest) {
    alignas(16) unsigned char block[core::kInstanceSize] = {};
    auto& instance = *reinterpret_cast<core::InstanceData*>(block);
    core::InitLock(instance.lock);
    instance.startMark = core::kStartedMark;
    RequestBlock request{};
    request.instance = block;
    for (std::uint32_t code : {2u, 10u, 12u}) {
        request.code = code;
        KesMain(&request);
        auto relock = std::async(std::launch::async, [&] {
            core::EnterLock(instance.lock);
            core::LeaveLock(instance.lock);
        });
        EXPECT_EQ(relock.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "code " << code;
    }
}

// A block that no ColdStart has started, as a host may hand it over: cleared, or left as the allocator
// gave it. Its "lock" is whatever the fill made of it, so a request that took it could wait for ever.
// The request's record is a well-formed one, so that only the block can stop the request.
struct UnstartedBlock {
    alignas(16) unsigned char block[core::kInstanceSize];
    alignas(16) unsigned char copy[core::kInstanceSize];
    std::uint16_t values[4] = {};
    TagIoData tag{};
    ChangePortData change{};

    explicit UnstartedBlock(unsigned char fill) {
        std::memset(block, fill, sizeof block);
        std::memcpy(copy, block, sizeof copy);
        tag.name = "zone7";
        tag.kind = 2;
        tag.number = 7;
        tag.values = values;
        std::strcpy(change.name, "NUL");  // a port that opens anywhere
    }
    RequestBlock Request(std::uint32_t code) {
        RequestBlock request{};
        request.instance = block;
        request.code = code;
        request.station = 3;
        request.data = code == KES_REQUEST_CHANGE_PORT ? static_cast<void*>(&change) : static_cast<void*>(&tag);
        return request;
    }
    bool Untouched() const { return std::memcmp(block, copy, sizeof block) == 0; }
};

constexpr unsigned char kUnstartedFills[] = {0x00, 0x01, 0x02, 0x10, 0x80};

struct UnstartedCase {
    std::uint32_t code;
    int result;
};

void PrintTo(const UnstartedCase& c, std::ostream* out) { *out << "code " << c.code << " -> " << c.result; }

// The results a cleared block gives; ShutDown (11) is tried in a process of its own below.
constexpr UnstartedCase kUnstartedCases[] = {
    {KES_REQUEST_FLUSH_PORT, KES_OK},
    {KES_REQUEST_SINGLE_READ, KES_FAILED},
    {KES_REQUEST_BLOCK_READ, KES_FAILED},
    {KES_REQUEST_SINGLE_WRITE, KES_FAILED},
    {KES_REQUEST_UNSUPPORTED_IO, KES_FAILED},
    {KES_REQUEST_CLOSE_PORT, KES_OK},                // no port to close
    {KES_REQUEST_REOPEN_PORT, KES_NOT_AVAILABLE},
    {KES_REQUEST_CHANGE_PORT, KES_NOT_AVAILABLE},    // no listener: nothing is opened
};

// The request on a thread of its own, so that one waiting on the garbage lock fails the test instead
// of hanging it. Such a thread is left behind, stuck, with the block it holds.
std::optional<int> RunBounded(const std::shared_ptr<UnstartedBlock>& target, std::uint32_t code) {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([target, done, code] {
        RequestBlock request = target->Request(code);
        done->set_value(KesMain(&request));
    }).detach();
    // Generous: "at once" means no wait on anything, on a machine shared with others.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

class UnstartedRequest : public ::testing::TestWithParam<std::tuple<unsigned char, UnstartedCase>> {};

TEST_P(UnstartedRequest, ReturnsAtOnceWithoutTouchingTheBlock) {
    const auto [fill, expected] = GetParam();
    auto target = std::make_shared<UnstartedBlock>(fill);
    const std::optional<int> result = RunBounded(target, expected.code);
    ASSERT_TRUE(result.has_value()) << "the request waited on a block that was never started";
    EXPECT_EQ(*result, expected.result);
    EXPECT_TRUE(target->Untouched());
}

INSTANTIATE_TEST_SUITE_P(Fills, UnstartedRequest,
                         ::testing::Combine(::testing::ValuesIn(kUnstartedFills), ::testing::ValuesIn(kUnstartedCases)));

// ShutDown sets the process-wide closing flag, so each fill has a process of its own; an alarm ends
// one that hangs.
bool ShutDownOnAnUnstartedBlockClosesTheDriverAtOnce(unsigned char fill) {
    alarm(10);
    UnstartedBlock target(fill);
    RequestBlock request = target.Request(KES_REQUEST_SHUT_DOWN);
    bool ok = KesMain(&request) == KES_OK && target.Untouched();
    // The flag is set: a driver-information request now does nothing.
    DriverInfoData info{};
    RequestBlock infoRequest{};
    infoRequest.code = KES_REQUEST_DRIVER_INFO;
    infoRequest.data = &info;
    ok = ok && KesMain(&infoRequest) == KES_OK && info.fixed70 == 0;
    std::fprintf(stderr, ok ? "closed\n" : "not closed\n");
    return ok;
}

class UnstartedShutDown : public ::testing::TestWithParam<unsigned char> {};

TEST_P(UnstartedShutDown, SetsTheClosingFlagAndReturnsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ std::_Exit(ShutDownOnAnUnstartedBlockClosesTheDriverAtOnce(GetParam()) ? 0 : 1); },
                ::testing::ExitedWithCode(0), "closed");
}

INSTANTIATE_TEST_SUITE_P(Fills, UnstartedShutDown, ::testing::ValuesIn(kUnstartedFills));

}  // namespace
}  // namespace kesmzn::host
