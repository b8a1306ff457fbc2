// A panel of 256 zones, the most a block reply carries, read as a block through the host at the
// panel's own pace: the block tag's whole size is compared with the panel's count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_host.h"
#include "support/log_capture.h"

namespace kesmzn::testing {
namespace {

constexpr unsigned kFullPanel = 256;

sim::PanelConfig FullPanel() {
    sim::PanelConfig config = DefaultPanel();
    config.zones = kFullPanel;
    config.pace = true;
    config.baud = 4800;
    config.zoneStates.clear();
    // Every byte value once, so that a value taken from the wrong place shows.
    for (unsigned zone = 1; zone <= kFullPanel; ++zone) config.zoneStates.push_back(static_cast<std::uint8_t>((zone * 7) % 256));
    return config;
}

TEST(FullPanel, A256ZoneBlockIsReadWholeAndAnotherSizeIsToldTheWholeCount) {
    PanelHost site(FullPanel());
    ASSERT_EQ(site.ColdStart(), 0);
    std::vector<std::uint16_t> values;
    const Outcome read = site.ReadBlock(values, kFullPanel);
    ASSERT_EQ(read.result, 0);
    for (unsigned zone = 1; zone <= kFullPanel; ++zone) EXPECT_EQ(values[zone - 1], (zone * 7) % 256) << "zone " << zone;

    // A tag one short is told the panel's whole count (ten attempts at the panel's pace).
    LogCapture log;
    std::vector<std::uint16_t> wrong;
    EXPECT_EQ(site.ReadBlock(wrong, kFullPanel - 1).result, 1);
    bool told = false;
    for (const auto& text : log.Texts()) told = told || text == "KesMZN: GetBlock() Please set Block size in Zubrix to: 256";
    EXPECT_TRUE(told);
    for (const auto v : wrong) EXPECT_EQ(v, 0xBEEF);
}

}  // namespace
}  // namespace kesmzn::testing
