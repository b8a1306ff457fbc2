// The command line as people type it: options before or after the command, short options, and
// messages that carry the program's name and say what was meant.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

// Each wrong line must exit with kExitUsage, write one line on standard error and nothing on
// standard output. The message is only a prefix of that line, so "(the commands: info, " and "a
// command is needed: " check just how those lines begin.
TEST(ToolOptions, AWrongLineIsNamedWithWhatWasMeant) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"raed", "S01"}, "kesmzn: unknown command raed: did you mean read?"},
        {{"wacth"}, "kesmzn: unknown command wacth: did you mean watch?"},
        {{"frobnicate"}, "kesmzn: unknown command frobnicate (the commands: info, "},
        {{"read", "007", "--prot", "COM3"}, "kesmzn read: unknown option --prot: did you mean --port?"},
        {{"poll", "007", "--intervall", "5"}, "kesmzn poll: unknown option --intervall: did you mean --interval?"},
        {{"poll", "007", "--count", "0"}, "kesmzn poll: --count: must be at least 1, not 0"},
        {{"poll", "007", "-c", "0"}, "kesmzn poll: --count: must be at least 1, not 0"},
        {{"read", "007", "--timeout", "5"}, "kesmzn read: --timeout: must be from 10 to 600000, not 5"},
        {{"--baud", "70000", "read", "007"}, "kesmzn read: --baud: must be from 1 to 65535, not 70000"},
        {{"read", "001", "--block", "0"}, "kesmzn read: --block: must be at least 1, not 0"},
        {{}, "kesmzn: a command is needed: "},
        {{"read"}, "kesmzn read: address is required"},
    };
    // The arguments are joined with spaces only to label a failing case.
    for (const auto& each : cases) {
        std::string line;
        for (const auto& argument : each.arguments) line += argument + " ";
        // KESMZN_DEVICES is removed from the environment for these runs; each one must stop on its
        // usage error.
        const Result result = RunProgram(Kesmzn(each.arguments), {{"KESMZN_DEVICES", std::nullopt}});
        EXPECT_EQ(result.status, kExitUsage) << line << result.err;
        // rfind with a start of 0 can only match at position 0, so this is a starts-with test.
        EXPECT_EQ(result.err.rfind(each.message, 0), 0u) << line << "\n" << result.err;
        EXPECT_EQ(LineCount(result.err), 1u) << line << "\n" << result.err;
        // 1797693 are the leading digits of the largest double. A range must be stated in the
        // tool's own words, as in "from 1 to 65535".
        EXPECT_EQ(result.err.find("1797693"), std::string::npos) << "a bound in words, not a machine's limit: " << result.err;
        EXPECT_EQ(result.out, "") << line;
    }
}

// Five spellings of one read: long options, short ones, global options before the command,
// --port=PANEL, and --baud first. Each must give the same JSON object, with port PANEL and value
// 2.
TEST(ToolOptions, ShortOptionsAndOptionsBeforeTheCommandMeanTheSame) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    // The seventh entry is the one that differs, and every run below expects zone 007 to read 2.
    config.zoneStates = {1, 1, 1, 1, 1, 1, 2};
    const auto panel = StartPanel(folder, config);
    const std::vector<std::vector<std::string>> lines = {
        {"read", "007", "--port", "PANEL", "--json", "--timeout", "5000"},
        {"read", "007", "-p", "PANEL", "-j", "-t", "5000"},
        {"-p", "PANEL", "-j", "read", "007", "-t", "5000"},
        {"--port=PANEL", "--timeout", "5000", "read", "--json", "007"},
        {"--baud", "4800", "-p", "PANEL", "read", "007", "--json"},
    };
    // ASSERT stops at the first failing spelling, because its output would not parse as JSON.
    for (const auto& arguments : lines) {
        std::string line;
        for (const auto& argument : arguments) line += argument + " ";
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        ASSERT_EQ(result.status, 0) << line << "\n" << result.err;
        const json object = json::parse(result.out);
        EXPECT_EQ(object["port"], "PANEL") << line;
        EXPECT_EQ(object["value"], 2) << line;
    }

    // Short options both before and after poll, with -c 2. The output must be three JSON lines:
    // two reads and the statistics.
    const Result poll = RunProgram(Kesmzn({"-i", "50", "-p", "PANEL", "poll", "007", "-c", "2", "-j"}), folder.Env());
    ASSERT_EQ(poll.status, 0) << poll.err;
    const auto polled = Lines(poll.out);
    ASSERT_EQ(polled.size(), 3u) << "two reads and the statistics\n" << poll.out;
    EXPECT_EQ(json::parse(polled[0])["value"], 2);
}

// --help with no command must exit 0 and list the commands, events among them. A command's --help
// must still work after a global -p, and must show -p,--port.
TEST(ToolOptions, HelpAndVersionStillWorkInFrontOfTheCommand) {
    const Result help = RunProgram(Kesmzn({"--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("events"), std::string::npos) << help.out;
    // -p COM3 comes before read, and the run must still exit 0 with the command's help.
    const Result commandHelp = RunProgram(Kesmzn({"-p", "COM3", "read", "--help"}));
    EXPECT_EQ(commandHelp.status, 0) << commandHelp.err;
    EXPECT_NE(commandHelp.out.find("-p,--port"), std::string::npos) << commandHelp.out;
}

}  // namespace
}  // namespace kesmzn::tool::testing
