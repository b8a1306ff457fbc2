// The command line itself: help, version, usage errors, and the commands that need no panel (info,
// check), with their JSON read back.
#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/exit_status.h"
#include "tool_process.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

// The exit statuses are printed as the number, two spaces, then the cause, and the search matches
// that spacing.
TEST(ToolHelp, ListsEveryCommandAndTheExitStatusOfEachCause) {
    const Result help = RunProgram(Kesmzn({"--help"}));
    ASSERT_EQ(help.status, 0) << help.err;
    for (const char* text : {"info", "check", "read", "write", "poll", "watch", "sim", "ports", "doctor", "demo",
                             "2  usage", "3  port not opened", "4  panel not answering after ten attempts",
                             "5  invalid address"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

// Each command lists its own options. The exit-status table must be absent from each command's
// help, which points back to the program's help instead.
TEST(ToolHelp, EachCommandHasItsOwnHelpWithItsOptionsAndPointsToTheExitStatuses) {
    const struct {
        const char* command;
        std::vector<const char*> options;
    } cases[] = {
        {"info", {"--json"}},
        {"check", {"--block", "--json"}},
        {"read", {"--block", "--mode", "--json", "--keep-going", "--port", "--baud", "--data-bits", "--parity", "--stop-bits",
                  "--timeout", "--station", "--trace", "--log"}},
        {"write", {"--mode", "--port"}},
        {"poll", {"--interval", "--count", "--json", "--port"}},
        {"watch", {"--zones", "--interval", "--port"}},
        {"sim", {"--zones", "--password", "--link", "--device", "--drop-ack", "--bad-lrc", "--silent", "--events"}},
        {"ports", {}},
        {"doctor", {"--port", "--baud"}},
        {"demo", {"--port"}},
    };
    for (const auto& each : cases) {
        const Result help = RunProgram(Kesmzn({each.command, "--help"}));
        EXPECT_EQ(help.status, 0) << each.command;
        // The exit statuses once, in the program's help; each command's points there.
        EXPECT_EQ(help.out.find("3  port not opened"), std::string::npos) << each.command;
        EXPECT_NE(help.out.find("Exit statuses: kesmzn --help."), std::string::npos) << each.command;
        // takesPort is read from the case's own option list, so it holds only as far as that list
        // names --port.
        const bool takesPort = std::find(each.options.begin(), each.options.end(), std::string_view("--port")) !=
                               each.options.end();
        // The tour keeps its simulated panel: the rule for a missing port is the working commands'.
        const bool portRule = takesPort && std::string_view(each.command) != "demo";
        // "Without --port" must appear exactly when the command takes a port and is not demo.
        EXPECT_EQ(help.out.find("Without --port") != std::string::npos, portRule) << each.command;
        for (const char* option : each.options) EXPECT_NE(help.out.find(option), std::string::npos) << each.command << " " << option;
    }
}

TEST(ToolHelp, VersionNamesTheProgram) {
    const Result version = RunProgram(Kesmzn({"--version"}));
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(version.out.rfind("kesmzn ", 0), 0u) << version.out;
}

TEST(ToolHelp, AWrongCommandLineIsAUsageError) {
    // Each line must be a usage error. Among them are no command at all, a missing or extra
    // address, values out of range for the port settings, the station, --block or --count, S alone
    // without --mode or --mode with a zone, and a log file in a folder that cannot be there. Port
    // NUL is used so that no device is needed to reach these checks.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"read"},
        {"write", "007"},
        {"write", "007", "two"},
        {"read", "007", "--baud", "70000"},
        {"read", "007", "--parity", "sometimes"},
        {"read", "007", "--stop-bits", "3"},
        {"read", "007", "--data-bits", "9"},
        {"read", "007", "--station", "100"},
        {"read", "001", "--block", "0"},
        {"poll", "007", "--count", "0"},
        {"read", "S", "--port", "NUL"},          // S alone needs --mode
        {"read", "007", "--mode", "3"},          // --mode is for S alone
        {"read", "007", "--port", "NUL", "--log", "/nonexistent-folder/driver.log"},
    };
    for (const auto& arguments : cases) {
        // KESMZN_DEVICES is paired with nullopt, so that a folder set in the test's own
        // environment is not what decides the outcome.
        const Result result = RunProgram(Kesmzn(arguments), {{"KESMZN_DEVICES", std::nullopt}});
        std::string line;
        for (const auto& argument : arguments) line += argument + " ";
        // A usage error must also say something on standard error, checked next.
        EXPECT_EQ(result.status, kExitUsage) << line << result.err;
        EXPECT_FALSE(result.err.empty()) << line;
    }
}

TEST(ToolInfo, TextAndJsonCarryTheDriverInformationRecord) {
    const Result text = RunProgram(Kesmzn({"info"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("720 bytes"), std::string::npos);
    EXPECT_NE(text.out.find("4800 baud 8N1"), std::string::npos);
    EXPECT_NE(text.out.find("\"MZN - MINTZ \""), std::string::npos);
    EXPECT_NE(text.out.find("\u2554"), std::string::npos) << "the banner's corner, drawn in UTF-8";

    const Result machine = RunProgram(Kesmzn({"info", "--json"}));
    ASSERT_EQ(machine.status, 0) << machine.err;
    // The JSON form carries the driver's information record as fields; the text form above shows
    // the same record in words.
    const json info = json::parse(machine.out);
    EXPECT_EQ(info["instanceSize"], 720);
    EXPECT_EQ(info["shortName"], "MZN - MINTZ ");
    EXPECT_EQ(info["title"], "MINTZ - EAGEL system");
    EXPECT_EQ(info["portDefaults"]["baud"], 4800);
    EXPECT_EQ(info["portDefaults"]["dataBits"], 8);
    EXPECT_EQ(info["portDefaults"]["stopBits"], 0);
    EXPECT_EQ(info["portDefaults"]["parity"], 0);
    EXPECT_EQ(info["fixed"], json::array({70, 4, 1}));
    EXPECT_NE(info["banner"].get<std::string>().find("K E S M Z"), std::string::npos);
    // Twelve is the length of "libkesmzn.so": the driver's path must end with the library's file
    // name, whatever folder comes before it.
    EXPECT_EQ(info["driver"].get<std::string>().substr(info["driver"].get<std::string>().size() - 12), "libkesmzn.so");
}

TEST(ToolCheck, AddressesAsTheDriverJudgesThemWithTheReasonForARefusal) {
    // kind and number of -1 mean the JSON is not checked for them. S00 is refused yet still has
    // kind 1 and number 0, while S0 and S20 have neither.
    const struct {
        std::vector<std::string> arguments;
        bool valid;
        int kind;     // -1: none
        int number;   // -1: none
        const char* reason;
    } cases[] = {
        {{"S"}, true, 0, -1, ""},
        {{"S07"}, true, 1, 7, ""},
        {{"s19"}, true, 1, 19, ""},
        {{"S1"}, true, 1, 1, ""},
        {{"S5"}, true, 1, 5, ""},  // handed to the driver as S05
        {{"S0"}, false, -1, -1, "modes are 1 to 19"},
        {{"S20"}, false, -1, -1, "modes are 1 to 19"},
        {{"S00"}, false, 1, 0, "modes are 1 to 19"},
        {{"007"}, true, 2, 7, ""},
        {{"7"}, false, -1, -1, "exactly three digits: 007"},
        {{"0071"}, false, -1, -1, "zones are 001 to 999, three digits: 0071 is none of them"},
        {{"1234"}, false, -1, -1, "zones are 001 to 999, three digits: 1234 is none"},
        {{"1000"}, false, -1, -1, "zones are 001 to 999, three digits: 1000 is none"},
        {{"zone"}, false, -1, -1, "an address is S, S01 to S19"},
        {{"S123456789"}, false, -1, -1, "at most eight characters"},
        {{"001", "--block", "16"}, true, 2, 1, ""},
        {{"001", "--block", "256"}, true, 2, 1, ""},
        {{"001", "--block", "257"}, false, 2, 1, "1 to 256 zones"},
        {{"002", "--block", "16"}, false, 2, 2, "the zone address 001"},
        {{"S01", "--block", "16"}, false, 1, 1, "the zone address 001"},
    };
    for (const auto& each : cases) {
        std::vector<std::string> arguments = {"check"};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        // --json goes last so that pop_back below can take it off for the text run.
        arguments.push_back("--json");
        const Result result = RunProgram(Kesmzn(arguments));
        // Each case is labelled by its address, the first of its arguments.
        const std::string label = each.arguments[0];
        // A refused address exits with kExitInvalidAddress rather than a usage error; the JSON is
        // still printed on standard output.
        EXPECT_EQ(result.status, each.valid ? 0 : kExitInvalidAddress) << label;
        const json check = json::parse(result.out);
        EXPECT_EQ(check["address"], each.arguments[0]) << label;
        EXPECT_EQ(check["valid"], each.valid) << label;
        if (each.kind >= 0) {
            EXPECT_EQ(check["kind"], each.kind) << label;
        }
        if (each.number >= 0) {
            EXPECT_EQ(check["number"], each.number) << label;
        }
        // A valid address has no "reason" key at all, not an empty one.
        if (each.valid) {
            EXPECT_FALSE(check.contains("reason")) << label;
        } else {
            // reason is matched as a substring, so each case names only the part of the text that
            // tells its refusal apart.
            EXPECT_NE(check["reason"].get<std::string>().find(each.reason), std::string::npos) << label << ": " << check["reason"];
        }
        // The text form says the same.
        arguments.pop_back();
        const Result text = RunProgram(Kesmzn(arguments));
        EXPECT_EQ(text.status, result.status) << label;
        EXPECT_NE(text.out.find(each.valid ? ": valid" : each.reason), std::string::npos) << label << ": " << text.out;
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
