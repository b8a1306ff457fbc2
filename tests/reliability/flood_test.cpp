// A flood faster than the port is read, end to end on a pseudo-terminal: a network bridge catching up
// delivers event lines far faster than the panel's line speed, so every frame the driver sends finds
// more waiting than it can hold. A host request still waits at most about one listener pass, and the
// input the flood makes the driver drop is said once per period, not at every acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "panel_host.h"
#include "serial/pty_pair.h"
#include "support/log_capture.h"
#include "support/panel_text.h"

namespace kesmzn::testing {
namespace {

TEST(Flood, AFloodFasterThanThePortHoldsAHostRequestForOnePassAtMostAndIsSaidOncePerPeriod) {
    LogCapture log;
    HostFixture host;
    PtyPair line;
    ASSERT_TRUE(line.ok());
    host.Link("COM1", line.path());
    host.WriteInitFile(31, "PASSWORD=1234\n");
    HostFixture::Instance& instance = host.NewInstance(31);
    ASSERT_EQ(host.ColdStart(instance, "COM1"), 0);

    // About 200 KB/s of recognised events, each to be acknowledged: far beyond 4800 baud, and slow enough
    // that a drain never finds the queue empty.
    std::string chunk;
    while (chunk.size() < 1024) chunk += PanelLine("A3" "0001");
    std::atomic<bool> flooding{true};
    std::thread writer([&] {
        while (flooding) {
            line.SendWithin(chunk, 50ms);
            std::this_thread::sleep_for(5ms);
        }
    });
    // The far end takes the acknowledgements, or the driver's writes would find no room.
    std::thread taker([&] {
        while (flooding) line.Receive(4096, 20ms);
    });
    ZubSetTickMs(20);  // a pass wanted nearly all the time
    std::this_thread::sleep_for(1500ms);  // the listener's first pause is over, passes run

    constexpr auto kFloodTime = 12s;
    std::vector<Clock::duration> waits;
    const auto until = Clock::now() + kFloodTime;
    while (Clock::now() < until) {
        const auto start = Clock::now();
        host.Request(instance, KES_REQUEST_FLUSH_PORT, nullptr);
        waits.push_back(Clock::now() - start);
        std::this_thread::sleep_for(10ms);
    }
    ZubSetTickMs(0);
    flooding = false;
    writer.join();
    taker.join();

    std::sort(waits.begin(), waits.end());
    const auto median = waits[waits.size() / 2];
    const auto longest = waits.back();
    std::size_t overflowLines = 0;
    for (const auto& text : log.Texts())
        if (text.rfind("KesMZN: input overflow, ", 0) == 0) ++overflowLines;
    std::cout << "[reliability] flood: " << waits.size() << " flushes, median wait " << Milliseconds(median)
              << " ms, longest " << Milliseconds(longest) << " ms; " << overflowLines << " overflow lines\n";

    // A pass here lasts well under a second (it collects at once and drains 100 ms in all); a pass that
    // drained behind each of its acknowledgements lasted seconds. The room is for a busy machine.
    EXPECT_LT(median, 1500ms);
    EXPECT_LT(longest, 3s);
    EXPECT_GE(waits.size(), 30u) << "the host got few turns in " << kFloodTime.count() << " s";
    // One line per 10 s at most: the first at once, the sum of the next ten seconds' drops after them.
    EXPECT_GE(overflowLines, 1u);
    EXPECT_LE(overflowLines, 3u);
}

}  // namespace
}  // namespace kesmzn::testing
