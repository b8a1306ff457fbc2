// A quick restart, end to end: the host stops the instance's client and starts the instance again at
// once, while the old listener has not ended yet. The ColdStart succeeds, and an event the panel sends
// afterwards is acknowledged by a listener pass: the instance is never left with its port open and no
// listener.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "panel_host.h"
#include "support/panel_text.h"

namespace kesmzn::testing {
namespace {

// Whether the panel received the acknowledgement of an event with this code.
bool Acknowledged(const sim::Panel& panel, const std::string& code) {
    for (const auto& entry : panel.Log()) {
        if (entry.direction == sim::Direction::Received && entry.bytes.rfind(":01" + code, 0) == 0) return true;
    }
    return false;
}

struct Restart {
    const char* name;
    bool started;  // the stop comes after the listener's first pause, else during it
    bool inAPass;  // the stop comes while the listener is in a pass (a dripping line keeps it there)
};

void PrintTo(const Restart& restart, std::ostream* out) { *out << restart.name; }

class QuickRestart : public ::testing::TestWithParam<Restart> {};

TEST_P(QuickRestart, AColdStartRightAfterTheHostStopsTheClientLeavesAListenerThatAcknowledges) {
    PanelHost host;
    ASSERT_EQ(host.ColdStart(), 0);
    if (GetParam().started) std::this_thread::sleep_for(1300ms);  // the first pause is over: it waits for messages

    std::atomic<bool> dripping{GetParam().inAPass};
    std::thread drip([&] {
        while (dripping) {
            host.panel->SendRaw("x");  // never the 100 ms gap that ends a pass early
            std::this_thread::sleep_for(60ms);
        }
    });
    if (GetParam().inAPass) {
        host.WakeListener();
        std::this_thread::sleep_for(300ms);  // the pass collects for about 1.3 s
    }
    std::uint8_t id = 0;
    ASSERT_EQ(ZubFindClient(HostFixture::ClientName(host.instance->station).c_str(), &id), 0);
    ASSERT_EQ(ZubStopClient(id), 0);
    const auto start = Clock::now();
    const int restarted = host.ColdStart();
    const auto took = Clock::now() - start;
    dripping = false;
    drip.join();
    ASSERT_EQ(restarted, 0);
    // The old listener's pause (1 s) and the pass in progress, with room for a busy machine.
    EXPECT_LT(took, 10s);

    std::this_thread::sleep_for(1300ms);  // the new listener's first pause
    host.panel->ClearLog();
    host.panel->SendRaw(PanelLine("A3" "0001"));
    const auto until = Clock::now() + 10s;
    while (!Acknowledged(*host.panel, "A3") && Clock::now() < until) {
        host.WakeListener();
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(Acknowledged(*host.panel, "A3")) << "no listener acknowledged the event";
    EXPECT_TRUE(host.ReadsAreRight());
}

INSTANTIATE_TEST_SUITE_P(Stops, QuickRestart,
                         ::testing::Values(Restart{"WhileTheListenerWaits", true, false},
                                           Restart{"WhileTheListenerIsInAPass", true, true},
                                           Restart{"InTheListenersFirstPause", false, false}),
                         [](const ::testing::TestParamInfo<Restart>& restart) { return std::string(restart.param.name); });

}  // namespace
}  // namespace kesmzn::testing
