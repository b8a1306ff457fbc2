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
    const Result result = RunProgram(Kesmzn({"read", "007", "040", "S03", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, kExitInvalidAddress) << result.err;
    EXPECT_EQ(result.out, "007 = 1\nS03 = 13\n");
    EXPECT_NE(result.err.find("read 040 on port PANEL"), std::string::npos) << result.err;

    // With --json every address is a line, the one without an answer with a null value and the reason.
    const Result asJson =
        RunProgram(Kesmzn({"read", "007", "040", "S03", "--port", "PANEL", "--json"}), folder.Env());
    EXPECT_EQ(asJson.status, kExitInvalidAddress) << asJson.err;
    const auto lines = Lines(asJson.out);
    ASSERT_EQ(lines.size(), 3u) << asJson.out;
    const json missing = json::parse(lines[1]);
    EXPECT_EQ(missing["address"], "040");
    EXPECT_TRUE(missing["value"].is_null()) << lines[1];
    EXPECT_NE(missing["error"].get<std::string>().find("it reports 12 zones, so it has no zone 040"), std::string::npos)
        << lines[1];
    EXPECT_EQ(json::parse(lines[0])["value"], 1);
    EXPECT_FALSE(json::parse(lines[0]).contains("error"));
    EXPECT_EQ(json::parse(lines[2])["value"], 13);
}

TEST(ToolReadMany, APanelThatAnswersNothingCostsOneWaitUnlessEachIsAskedFor) {
    TestFolder folder;
    sim::PanelConfig silent = PanelConfig();
    silent.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    const auto panel = StartPanel(folder, silent, "QUIET");

    const Result once = RunProgram(Kesmzn({"read", "007", "S01", "002", "--port", "QUIET", "--json"}), folder.Env());
    EXPECT_EQ(once.status, kExitNoAnswer) << once.err;
    const auto errors = Lines(once.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("read S01, 002: not tried: the panel on port QUIET"), std::string::npos) << once.err;
    EXPECT_NE(errors.back().find("--keep-going"), std::string::npos) << once.err;
    const auto lines = Lines(once.out);
    ASSERT_EQ(lines.size(), 3u) << once.out;
    for (const std::string& line : lines) EXPECT_TRUE(json::parse(line)["value"].is_null()) << line;
    EXPECT_NE(json::parse(lines[2])["error"].get<std::string>().find("not tried"), std::string::npos) << lines[2];
    const auto askedOnce = panel->Stats().commandsReceived;

    // --keep-going asks for each: more requests reach the panel, and no address is left untried.
    const Result each = RunProgram(Kesmzn({"read", "007", "S01", "--port", "QUIET", "--keep-going"}), folder.Env());
    EXPECT_EQ(each.status, kExitNoAnswer) << each.err;
    EXPECT_EQ(each.err.find("not tried"), std::string::npos) << each.err;
    EXPECT_NE(each.err.find("read S01 on port QUIET"), std::string::npos) << each.err;
    EXPECT_GT(panel->Stats().commandsReceived - askedOnce, askedOnce) << "the second address was asked too";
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
        // The count's probe is no failure; another count than the guess (16) costs the driver's ten
        // attempts, and the one line on standard error says which option spares them.
        const std::string count = std::to_string(zones);
        const std::string notice = "kesmzn: the panel has " + count + " zones, as its first reply to a read of 16 says; the driver "
                                   "makes its ten attempts at that read before the " + count + " are read: --block " + count +
                                   " reads them at once\n";
        EXPECT_EQ(result.err, zones == 16 ? std::string() : notice);
        const json object = json::parse(result.out);
        EXPECT_EQ(object["block"], zones);
        ASSERT_EQ(object["values"].size(), zones) << result.out;
        EXPECT_EQ(object["values"].back(), 2) << "the last zone is the panel's last";

        const Result table = RunProgram(Kesmzn({"read", "001", "--port", "PANEL", "--block"}), folder.Env());
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_EQ(LineCount(table.out), 1 + (zones + 9) / 10) << table.out;
    }
}

// The driver cannot be stopped before its ten attempts at the guessed count are over: the count and the
// option that spares them are said at the panel's first reply, while those attempts still run, not after.
TEST(ToolReadMany, BlockWithoutACountSaysTheCountAndTheOptionAtThePanelsFirstReply) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(200));
    ChildProcess read(Kesmzn({"read", "001", "--block", "--port", "PANEL"}), folder.Env());
    ASSERT_TRUE(read.WaitForError("--block 200 reads them at once", 20s)) << read.err();
    const std::string outWhenSaid = read.out();
    const auto commandsWhenSaid = panel->Stats().commandsReceived;
    EXPECT_EQ(read.Finish(30s), 0) << read.err();
    EXPECT_EQ(outWhenSaid, "") << "said before the zones were read";
    EXPECT_LT(commandsWhenSaid, 5u) << "said at the first replies, not after the ten attempts";
    EXPECT_EQ(panel->Stats().commandsReceived, 11u) << "ten attempts at 16, then one at 200";
    EXPECT_EQ(LineCount(read.out()), 1u + 20u) << read.out();
}

TEST(ToolReadMany, BlockTakesOneAddressOnly) {
    const Result result = RunProgram(Kesmzn({"read", "001", "002", "--block", "--port", "NUL"}));
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find("--block"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
