// Events on a real line, end to end against the simulated panel: a burst sent back to back, and a
// panel that repeats an unacknowledged event while the host polls. Every event is acknowledged, once,
// in the order sent, whether a listener pass or an exchange comes upon it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_host.h"
#include "support/panel_text.h"

namespace kesmzn::testing {
namespace {

// The acknowledgements the panel received, in order, as their codes.
std::vector<std::string> AcknowledgedCodes(const sim::Panel& panel) {
    std::vector<std::string> codes;
    for (const auto& entry : panel.Log()) {
        if (entry.direction == sim::Direction::Received && entry.bytes.size() == 9 && entry.bytes.rfind(":01", 0) == 0)
            codes.push_back(entry.bytes.substr(3, 2));
    }
    return codes;
}

struct Burst {
    const char* name;
    bool paced;  // each byte held for its time on the wire at 4800 baud
};

void PrintTo(const Burst& burst, std::ostream* out) { *out << burst.name; }

class EventBurst : public ::testing::TestWithParam<Burst> {};

TEST_P(EventBurst, FortyEventsBackToBackGetFortyAcknowledgementsInOrder) {
    sim::PanelConfig config = DefaultPanel();
    config.pace = GetParam().paced;
    PanelHost host(config);
    ASSERT_EQ(host.ColdStart(), 0);
    const char* codes[] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8",
                           "27", "AA", "AB", "B4", "BE", "BF", "C0", "C1"};
    std::string burst;
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        const std::string code = codes[i % 17];
        burst += PanelLine(code + "0000" + std::to_string(1000 + i));
        sent.push_back(code);
    }
    host.panel->ClearLog();
    host.panel->SendRaw(burst);
    ZubSetTickMs(300);
    const auto until = Clock::now() + 30s;
    while (AcknowledgedCodes(*host.panel).size() < sent.size() && Clock::now() < until)
        std::this_thread::sleep_for(50ms);
    // Passes go on a while longer: nothing may be acknowledged twice.
    std::this_thread::sleep_for(1s);
    ZubSetTickMs(0);
    EXPECT_EQ(AcknowledgedCodes(*host.panel), sent);
    EXPECT_TRUE(host.ReadsAreRight());
}

INSTANTIATE_TEST_SUITE_P(Lines, EventBurst,
                         ::testing::Values(Burst{"Unpaced", false}, Burst{"PacedAt4800", true}),
                         [](const ::testing::TestParamInfo<Burst>& param) { return std::string(param.param.name); });

// kesmzn watch reads every second; the panel sends an event every 2 s and repeats it until it is
// acknowledged. With no listener pass at all, the reads alone must acknowledge every event: one that
// arrived between two reads used to be flushed by the next one, and the two could fall into step so
// that the event was never acknowledged.
TEST(EventsBetweenReads, EveryEventIsAcknowledgedByTheNextExchange) {
    sim::PanelConfig config = DefaultPanel();
    config.eventIntervalSeconds = 2.0;
    config.maxPendingEvents = 1;
    PanelHost host(config);
    ASSERT_EQ(host.ColdStart(), 0);
    ZubSetTickMs(0);
    int wrong = 0;
    const auto until = Clock::now() + 9s;
    while (Clock::now() < until) {
        std::uint16_t value = 0;
        const Outcome outcome = host.ReadZone(3, value);
        wrong += outcome.result != 0 || value != StateOf(3) ? 1 : 0;
        std::this_thread::sleep_for(1s);
    }
    host.panel->SetEventGeneration(false);
    std::uint16_t value = 0;
    host.ReadZone(3, value);  // picks up one that came during the last pause
    const auto stats = host.panel->Stats();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(stats.eventsEmitted, 4u);
    EXPECT_EQ(stats.eventsAcknowledged, stats.eventsEmitted);
    EXPECT_EQ(stats.eventRepeats, 0u) << "each event was acknowledged before the panel sent it again";
}

}  // namespace
}  // namespace kesmzn::testing
