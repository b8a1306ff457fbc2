// What the program writes for other programs and for the record: dated log lines, the ports as JSON,
// and the line settings a device really took beside those asked for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

// Two reads log to the same file, the second with --trace. Every line in the file must begin with
// a date and a time, and the second run's trace line must be among them.
TEST(ToolOutput, LogFileLinesCarryTheirDate) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const std::string logFile = (folder.path() / "driver.log").string();
    for (const char* trace : {"", "--trace"}) {
        std::vector<std::string> arguments = {"read", "007", "--log", logFile, "--port", "PANEL"};
        // The empty entry stands for the run without --trace.
        if (*trace != '\0') arguments.push_back(trace);
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, 0) << result.err;
    }
    std::ifstream file(logFile);
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto lines = Lines(log);
    ASSERT_GE(lines.size(), 2u) << log;
    // The 25-character pattern covers the date, the time to the millisecond, a space and the
    // opening bracket.
    for (const std::string& line : lines) EXPECT_TRUE(Shaped(line.substr(0, 25), "9999-99-99 99:99:99.999 [")) << line;
    EXPECT_NE(log.find("[8] KesMZN: GetPoint(), RecvBuf"), std::string::npos) << "the second run's trace\n" << log;
}

// Three port names are in the devices folder: PANEL from StartPanel, GONE pointing at a device
// that does not exist, and A-NAME-TOO-LONG. The JSON must tell present from absent, give GONE's
// target, and mark the long name as one the host cannot give.
TEST(ToolOutput, PortsAsJsonNameTheDevicesAndThePortNames) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    std::filesystem::create_symlink("/dev/nonexistent-adapter", folder.devices() / "GONE");
    std::filesystem::create_symlink("/dev/null", folder.devices() / "A-NAME-TOO-LONG");

    const Result result = RunProgram(Kesmzn({"ports", "--json"}), folder.Env());
    ASSERT_EQ(result.status, 0) << result.err;
    const json ports = json::parse(result.out);
    EXPECT_TRUE(ports["devices"].is_array());
    EXPECT_EQ(ports["devicesFolder"], folder.devices().string());
    std::map<std::string, json> names;
    // Keyed by name, so a name listed twice would leave fewer than three entries.
    for (const json& name : ports["portNames"]) names[name["name"]] = name;
    ASSERT_EQ(names.size(), 3u) << result.out;
    EXPECT_EQ(names["PANEL"]["present"], true);
    EXPECT_EQ(names["GONE"]["present"], false);
    EXPECT_EQ(names["GONE"]["target"], "/dev/nonexistent-adapter");
    EXPECT_EQ(names["PANEL"]["hostCanGiveIt"], true);
    EXPECT_EQ(names["A-NAME-TOO-LONG"]["hostCanGiveIt"], false);

    // With KESMZN_DEVICES unset, the devices folder is JSON null rather than a missing key or an
    // empty string.
    const Result unset = RunProgram(Kesmzn({"ports", "-j"}), {{"KESMZN_DEVICES", std::nullopt}});
    ASSERT_EQ(unset.status, 0) << unset.err;
    EXPECT_TRUE(json::parse(unset.out)["devicesFolder"].is_null()) << unset.out;
}

// Settings the device did not take must be shown with both what was requested and what the device
// actually runs.
TEST(ToolOutput, SettingsTheDeviceDidNotTakeAreShownBesideThoseAskedFor) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // Linux keeps a pseudo-terminal's speed and stop bits, but always runs it at 8 bits without parity.
    const struct {
        std::vector<std::string> asked;
        const char* shown;
    } differing[] = {
        {{"--parity", "mark"}, "requested 4800 baud 8M1, actual 4800 baud 8N1"},
        {{"--data-bits", "7", "--baud", "9600", "--stop-bits", "2"}, "requested 9600 baud 7N2, actual 9600 baud 8N2"},
    };
    for (const auto& each : differing) {
        std::vector<std::string> arguments = {"read", "S01", "--port", "PANEL"};
        arguments.insert(arguments.end(), each.asked.begin(), each.asked.end());
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        // The line names the port and its device path before the settings.
        EXPECT_NE(result.err.find("port PANEL (" + panel->DevicePath() + ") line settings: " + each.shown), std::string::npos)
            << result.err;
    }

    // With no line options, or only a speed and stop bits the pseudo-terminal keeps, every setting
    // was taken and nothing is said.
    for (const std::vector<std::string>& asked : {std::vector<std::string>{}, {"--stop-bits", "2", "--baud", "9600"}}) {
        std::vector<std::string> arguments = {"read", "S01", "--port", "PANEL"};
        arguments.insert(arguments.end(), asked.begin(), asked.end());
        const Result taken = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(taken.err.find("line settings"), std::string::npos) << "nothing to say when all was taken\n" << taken.err;
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
