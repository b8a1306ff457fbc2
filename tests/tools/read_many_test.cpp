// kesmzn read with several addresses, and a block read that finds the panel's zone count itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

TEST(ToolReadMany, SeveralAddressesAreReadInTurnOneLineEach) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    config.zoneStates = {1, 2, 1, 1, 1, 1, 2};
    const auto panel = StartPanel(folder, config);

    const Result text = RunProgram(Kesmzn({"read", "007", "S03", "002", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "007 = 2\nS03 = 13\n002 = 2\n");

    const Result asJson = RunProgram(Kesmzn({"read", "007", "S03", "--port", "PANEL", "--json"}), folder.Env());
    EXPECT_EQ(asJson.status, 0) << asJson.err;
    const auto lines = Lines(asJson.out);
    ASSERT_EQ(lines.size(), 2u) << asJson.out;
    EXPECT_EQ(json::parse(lines[0])["address"], "007");
    EXPECT_EQ(json::parse(lines[0])["value"], 2);
    EXPECT_EQ(json::parse(lines[1])["address"], "S03");
    EXPECT_EQ(json::parse(lines[1])["value"], 13);
}

TEST(ToolReadMany, AnAddressWithoutAnAnswerFailsAloneAndSetsTheStatus) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(12));
    // Zone 040 is not on a panel of 12 zones: it gets no answer, the others are still read. The panel
    // then tells its zone count, so the status is that of an address it does not have.
    const Result result = RunProgram(Kesmzn({"read", "007", "040", "S03", "--port", "PANEL", "--timeout", "100"}), folder.Env());
    EXPECT_EQ(result.status, kExitInvalidAddress) << result.err;
    EXPECT_EQ(result.out, "007 = 1\nS03 = 13\n");
    EXPECT_NE(result.err.find("read 040 on port PANEL"), std::string::npos) << result.err;
}

TEST(ToolReadMany, AnInvalidAddressStopsBeforeAnythingIsSent) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(12));
    const Result result = RunProgram(Kesmzn({"read", "007", "S20", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, kExitInvalidAddress) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(panel->Stats().commandsReceived, 0u);
}

TEST(ToolReadMany, BlockWithoutACountReadsAsManyZonesAsThePanelHas) {
    for (const unsigned zones : {1u, 12u, 16u, 40u}) {
        TestFolder folder;
        sim::PanelConfig config = PanelConfig(zones);
        config.zoneStates.assign(zones, 1);
        config.zoneStates.back() = 2;
        const auto panel = StartPanel(folder, config);

        const Result result = RunProgram(Kesmzn({"read", "001", "--block", "--port", "PANEL", "--json"}), folder.Env());
        ASSERT_EQ(result.status, 0) << zones << " zones\n" << result.err;
        EXPECT_EQ(result.err, "") << "the count's probe is no failure";
        const json object = json::parse(result.out);
        EXPECT_EQ(object["block"], zones);
        ASSERT_EQ(object["values"].size(), zones) << result.out;
        EXPECT_EQ(object["values"].back(), 2) << "the last zone is the panel's last";

        const Result table = RunProgram(Kesmzn({"read", "001", "--port", "PANEL", "--block"}), folder.Env());
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_EQ(LineCount(table.out), 1 + (zones + 9) / 10) << table.out;
    }
}

TEST(ToolReadMany, BlockTakesOneAddressOnly) {
    const Result result = RunProgram(Kesmzn({"read", "001", "002", "--block", "--port", "NUL"}));
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find("--block"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
