// Reads and writes against a simulated panel reached through --port and KESMZN_DEVICES, and on the
// simulated panel that the program starts itself when --sim asks for it.
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ToolRead, ModesZonesAndTheWholeBlockThroughAPortName) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    config.zoneStates = {1, 1, 1, 1, 1, 1, 2};
    config.modes[3] = 42;
    const auto panel = StartPanel(folder, config);

    const Result zone = RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(zone.status, 0) << zone.err;
    EXPECT_EQ(zone.out, "007 = 2\n");
    EXPECT_EQ(zone.err, "");

    const Result mode = RunProgram(Kesmzn({"read", "S03", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(mode.status, 0) << mode.err;
    EXPECT_EQ(mode.out, "S03 = 42\n");

    const Result modeOfTag = RunProgram(Kesmzn({"read", "S", "--mode", "4", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(modeOfTag.status, 0) << modeOfTag.err;
    EXPECT_EQ(modeOfTag.out, "S (mode 4) = 14\n");

    const Result block = RunProgram(Kesmzn({"read", "001", "--block", "12", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(block.status, 0) << block.err;
    const auto rows = Lines(block.out);
    ASSERT_EQ(rows.size(), 3u) << block.out;
    EXPECT_EQ(Words(rows[1]), (std::vector<std::string>{"001", "1", "1", "1", "1", "1", "1", "2", "1", "1", "1"})) << rows[1];
    EXPECT_EQ(Words(rows[2]), (std::vector<std::string>{"011", "1", "1"})) << rows[2];
}

TEST(ToolRead, JsonParsesBackAndMatchesThePanel) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(20);
    config.zoneStates = {2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    const auto panel = StartPanel(folder, config);

    const Result single = RunProgram(Kesmzn({"read", "003", "--json", "--port", "PANEL"}), folder.Env());
    ASSERT_EQ(single.status, 0) << single.err;
    const json zone = json::parse(single.out);
    EXPECT_EQ(zone["port"], "PANEL");
    EXPECT_EQ(zone["device"], panel->DevicePath());
    EXPECT_EQ(zone["address"], "003");
    EXPECT_EQ(zone["kind"], 2);
    EXPECT_EQ(zone["number"], 3);
    EXPECT_EQ(zone["value"], 2);

    const Result block = RunProgram(Kesmzn({"read", "001", "--block", "20", "--json", "--port", "PANEL"}), folder.Env());
    ASSERT_EQ(block.status, 0) << block.err;
    const json zones = json::parse(block.out);
    EXPECT_EQ(zones["block"], 20);
    std::vector<int> expected;
    for (const auto state : panel->ZoneStates()) expected.push_back(state);
    EXPECT_EQ(zones["values"].get<std::vector<int>>(), expected);
}

TEST(ToolWrite, SetsZonesAndModesOnThePanel) {
    TestFolder folder;
    const auto panel = StartPanel(folder);

    const Result zone = RunProgram(Kesmzn({"write", "005", "2", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(zone.status, 0) << zone.err;
    EXPECT_EQ(zone.out, "005 = 2 written\n");
    EXPECT_EQ(panel->ZoneState(5), 2);

    const Result mode = RunProgram(Kesmzn({"write", "S04", "7", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(mode.status, 0) << mode.err;
    EXPECT_EQ(mode.out, "S04 = 7 written\n");
    EXPECT_EQ(panel->Mode(4), 7);

    const Result modeOfTag = RunProgram(Kesmzn({"write", "S", "3", "--mode", "6", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(modeOfTag.status, 0) << modeOfTag.err;
    EXPECT_EQ(panel->Mode(6), 3);

    // Read back through the driver, not only from the panel's side.
    EXPECT_EQ(RunProgram(Kesmzn({"read", "005", "--port", "PANEL"}), folder.Env()).out, "005 = 2\n");
}

TEST(ToolWrite, ValuesTheAddressCannotTakeAreRefusedBeforeAnythingIsSent) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const struct {
        const char* address;
        const char* value;
        const char* reason;
    } cases[] = {
        {"005", "3", "state 1 or 2"},
        {"005", "0", "state 1 or 2"},
        {"S04", "12", "one digit, 0 to 9"},  // the driver would send only its first digit
        {"S04", "-1", "one digit, 0 to 9"},
    };
    for (const auto& each : cases) {
        const Result result = RunProgram(Kesmzn({"write", each.address, each.value, "--port", "PANEL"}), folder.Env());
        EXPECT_EQ(result.status, kExitInvalidAddress) << each.address << " " << each.value;
        EXPECT_NE(result.err.find(each.reason), std::string::npos) << result.err;
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    }
    EXPECT_EQ(panel->Stats().bytesReceived, 0u);
    EXPECT_EQ(panel->Mode(4), 14);
}

// Zone 000 is no zone, though the driver takes any three digits and would send frames for it: every
// command that takes a zone refuses it before the port opens, and check says it is not valid.
TEST(ToolWrite, ZoneZeroIsRefusedBeforeThePortOpens) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const fs::path log = folder.path() / "audit.log";
    const std::vector<std::vector<std::string>> commands = {
        {"write", "000", "2"}, {"read", "000"}, {"read", "007", "000"}, {"read", "000", "--json"}, {"poll", "000", "--count", "1"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--port", "PANEL", "--log", log.string()});
        const Result result = RunProgram(Kesmzn(arguments), folder.Env());
        EXPECT_EQ(result.status, kExitInvalidAddress) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "kesmzn: invalid address 000: there is no zone 000: zones are 001 to 999 (the driver takes 000 and "
                              "would send it to the panel)\n");
    }
    EXPECT_EQ(panel->Stats().bytesReceived, 0u);
    EXPECT_EQ(FileText(log.string()).find(") opened"), std::string::npos) << FileText(log.string());

    const Result check = RunProgram(Kesmzn({"check", "000"}));
    EXPECT_EQ(check.status, kExitInvalidAddress);
    EXPECT_EQ(check.out, "000: invalid: there is no zone 000: zones are 001 to 999 (the driver takes 000 and would send it to the panel)\n");
    const json checked = json::parse(RunProgram(Kesmzn({"check", "000", "--json"})).out);
    EXPECT_EQ(checked["valid"], false);
    EXPECT_EQ(checked["kind"], 2);
    // The zones next to it stay valid.
    for (const char* zone : {"001", "999"}) EXPECT_EQ(RunProgram(Kesmzn({"check", zone})).status, 0) << zone;
}

// A forgotten --port must never reach a simulated panel and report its values as a real one's: every
// command that talks to a panel refuses, says how to name one, and leaves the real panel untouched.
TEST(ToolNoPort, EveryPanelCommandRefusesWithOneLineAndSendsNothing) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(12));
    const std::vector<std::vector<std::string>> commands = {
        {"read", "007"}, {"read", "S01", "--json"}, {"write", "005", "2"}, {"poll", "001", "--count", "1"},
        {"events", "--count", "1"}, {"doctor"}, {"serve", "--modbus", "127.0.0.1:15020"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        // The panel's link stays where a port name would find it: only a name given reaches it.
        const Result result = RunProgram(Kesmzn(command), folder.Env());
        EXPECT_EQ(result.status, kExitUsage) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(LineCount(result.err), 1u) << result.err;
        for (const char* words : {"no port named", "--port", "KESMZN_PORT", "--sim"}) {
            EXPECT_NE(result.err.find(words), std::string::npos) << words << ": " << result.err;
        }
    }
    EXPECT_EQ(panel->Stats().bytesReceived, 0u);
}

TEST(ToolNoPort, SimAsksForTheSimulatedPanelAndSaysSoInOneLine) {
    const Environment noDevices = {{"KESMZN_DEVICES", std::nullopt}, {"KESMZN_PORT", "NUL"}};
    const Result text = RunProgram(Kesmzn({"read", "007", "--sim"}), noDevices);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "007 = 1\n");
    EXPECT_EQ(LineCount(text.err), 1u) << text.err;
    EXPECT_NE(text.err.find("a simulated panel (16 zones), not a real one"), std::string::npos) << text.err;

    // The notice stays on standard error: standard output is the JSON alone.
    const Result machine = RunProgram(Kesmzn({"read", "S07", "--json", "--sim"}), noDevices);
    EXPECT_EQ(machine.status, 0) << machine.err;
    const json mode = json::parse(machine.out);
    EXPECT_EQ(mode["value"], 7);
    EXPECT_EQ(mode["port"], "SIM");

    const Result both = RunProgram(Kesmzn({"read", "007", "--sim", "--port", "COM1"}), noDevices);
    EXPECT_EQ(both.status, kExitUsage);
    EXPECT_NE(both.err.find("--port excludes --sim"), std::string::npos) << both.err;
    EXPECT_EQ(both.out, "");
}

// KESMZN_PORT and KESMZN_BAUD give the port and speed a command line leaves out; the command line wins.
TEST(ToolNoPort, TheEnvironmentNamesThePortAndTheSpeedAndDoctorSaysWhichItUsed) {
    TestFolder folder;
    const auto panel = StartPanel(folder, PanelConfig(12));
    Environment environment = folder.Env();
    environment["KESMZN_PORT"] = "PANEL";

    // read and write say on standard error which port they took, and from where, as doctor does.
    const std::string taken = "kesmzn: port PANEL (from KESMZN_PORT): " + panel->DevicePath() + "\n";
    const Result read = RunProgram(Kesmzn({"read", "007"}), environment);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "007 = 1\n");
    EXPECT_EQ(read.err, taken);
    const Result write = RunProgram(Kesmzn({"write", "004", "2"}), environment);
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.out, "004 = 2 written\n");
    EXPECT_EQ(write.err, taken);
    EXPECT_EQ(panel->ZoneState(4), 2);
    // Named on the command line, the port needs no such line.
    EXPECT_EQ(RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), environment).err, "");
    environment["KESMZN_BAUD"] = "4800";
    EXPECT_EQ(RunProgram(Kesmzn({"read", "007", "--port", "PANEL"}), environment).err,
              "kesmzn: port PANEL (4800 baud from KESMZN_BAUD): " + panel->DevicePath() + "\n");
    environment.erase("KESMZN_BAUD");

    const Result doctor = RunProgram(Kesmzn({"doctor"}), environment);
    EXPECT_EQ(Lines(doctor.out).at(0), "kesmzn doctor: port PANEL (from KESMZN_PORT)") << doctor.out;

    // The command line's port and speed stand over the environment's.
    environment["KESMZN_BAUD"] = "9600";
    const Result named = RunProgram(Kesmzn({"doctor", "--port", "NUL", "--baud", "4800"}), environment);
    EXPECT_EQ(Lines(named.out).at(0), "kesmzn doctor: port NUL") << named.out;
    const Result speed = RunProgram(Kesmzn({"doctor"}), environment);
    EXPECT_EQ(Lines(speed.out).at(0), "kesmzn doctor: port PANEL (from KESMZN_PORT; 9600 baud from KESMZN_BAUD)") << speed.out;

    for (const char* baud : {"fast", "0", "70000", "-9600", "9600 "}) {
        SCOPED_TRACE(baud);
        environment["KESMZN_BAUD"] = baud;
        const Result refused = RunProgram(Kesmzn({"read", "007"}), environment);
        EXPECT_EQ(refused.status, kExitUsage);
        EXPECT_NE(refused.err.find(std::string("KESMZN_BAUD=") + baud + " is no line speed"), std::string::npos) << refused.err;
    }
    // A port in the environment never makes the tour leave its simulated panel.
    environment.erase("KESMZN_BAUD");
    const std::uint64_t received = panel->Stats().bytesReceived;
    const Result demo = RunProgram(Kesmzn({"demo"}), environment);
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_NE(demo.out.find("003 = 2 written"), std::string::npos) << demo.out;
    EXPECT_EQ(panel->Stats().bytesReceived, received);
}

TEST(ToolCheck, SaysWhatTheDriverMakesOfAnAddressWithoutAPort) {
    const Result check = RunProgram(Kesmzn({"check", "S5", "--json"}));
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(json::parse(check.out)["driverAddress"], "S05") << check.out;
    EXPECT_EQ(RunProgram(Kesmzn({"check", "S5"})).out, "S5 (S05 for the driver): valid, kind 1 (mode), number 5\n");
}

TEST(ToolEmbedded, TheDemoRunsEveryStep) {
    const Result demo = RunProgram(Kesmzn({"demo"}), {{"KESMZN_DEVICES", std::nullopt}});
    EXPECT_EQ(demo.status, 0) << demo.err;
    for (const char* text : {"$ kesmzn read 001 --block 16", "S01 = 1", "S03 = 3", "003 = 2 written", "S02 = 5 written",
                             "6 reads sent, 6 answered, 0 failed"}) {
        EXPECT_NE(demo.out.find(text), std::string::npos) << text << "\n" << demo.out;
    }
    EXPECT_EQ(LineCount(demo.err), 1u) << demo.err;
}

TEST(ToolStation, SelectsTheInitializationFileInTheCurrentFolder) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig();
    config.password = 1234;  // frames with another password go unanswered
    const auto panel = StartPanel(folder, config);
    std::ofstream(folder.path() / "KESMZN07.int") << "PASSWORD=1234\n";

    const Result right = RunProgram(Kesmzn({"read", "007", "--station", "7", "--port", "PANEL"}), folder.Env(), folder.path());
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.out, "007 = 1\n");

    const Result wrong = RunProgram(Kesmzn({"read", "007", "--station", "3", "--port", "PANEL"}), folder.Env(), folder.path());
    EXPECT_EQ(wrong.status, kExitNoAnswer);
    EXPECT_NE(wrong.err.find("KESMZN03.int"), std::string::npos) << wrong.err;
}

TEST(ToolTrace, TheExchangeTraceGoesToStandardErrorAndTheLogToItsFile) {
    TestFolder folder;
    const auto panel = StartPanel(folder);

    const Result traced = RunProgram(Kesmzn({"read", "007", "--trace", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, "007 = 1\n");
    EXPECT_NE(traced.err.find("[8] KesMZN: GetPoint(), RecvBuf -> :"), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("[64] KesMZN-> ColdStart() version"), std::string::npos) << traced.err;

    const std::string logFile = (folder.path() / "driver.log").string();
    const Result logged = RunProgram(Kesmzn({"read", "007", "--log", logFile, "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.err, "");
    std::ifstream file(logFile);
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[64] KesMZN-> ColdStart() version"), std::string::npos) << log;
    EXPECT_EQ(log.find("[8] "), std::string::npos) << "the trace only with --trace\n" << log;
}

// The line of the tool's own that holds text, or -1: "2026-12-13 08:12:01.234 [kesmzn] text".
int AuditLine(const std::vector<std::string>& lines, const std::string& text) {
    static const std::regex kDated(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[kesmzn\] )");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], kDated) && lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

// --log is an audit of what the tool did to the panel: each value read, each write announced before its
// frames go and its outcome after them, among the driver's own lines, dated.
TEST(ToolAudit, TheLogHoldsEveryValueReadAndEveryWriteWithItsOutcomeInOrder) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    config.modes[2] = 7;
    const auto panel = StartPanel(folder, config);
    const std::string logFile = (folder.path() / "audit.log").string();
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--log", logFile, "--port", "PANEL"});
        return RunProgram(Kesmzn(arguments), folder.Env(), folder.path());
    };
    EXPECT_EQ(run({"read", "007", "S02"}).status, 0);
    EXPECT_EQ(run({"read", "001", "--block", "12"}).status, 0);
    // With --trace the file keeps the write's exchange too (without it a write that succeeds logs no line
    // of the driver's own, and the listener's start line may fall on either side of "sending").
    EXPECT_EQ(run({"write", "005", "2", "--trace"}).status, 0);
    EXPECT_EQ(run({"poll", "005", "--count", "1"}).status, 0);
    panel->SetFault(sim::Fault::Silent, {1.0, 0});
    EXPECT_EQ(run({"write", "006", "2"}).status, kExitNoAnswer);

    const std::vector<std::string> lines = Lines(FileText(logFile));
    const std::string joined = FileText(logFile);
    // The silent panel heard the frames of 006 but never acknowledged them: not known to be unwritten.
    for (const char* text : {"read 007 = 1 on port PANEL", "read S02 = 7 on port PANEL", "read 001..012 on port PANEL: 1 1 1 1 1 1 1 1 1 1 1 1",
                             "read 005 = 2 on port PANEL",
                             "write 006 = 2 on port PANEL: not confirmed: the panel may have carried it out (no acknowledgement after ten attempts)"}) {
        EXPECT_GE(AuditLine(lines, text), 0) << text << "\n" << joined;
    }
    EXPECT_EQ(AuditLine(lines, "not written"), -1) << joined;
    const int sending = AuditLine(lines, "write 005 = 2 on port PANEL: sending");
    const int written = AuditLine(lines, "write 005 = 2 on port PANEL: written");
    ASSERT_GE(sending, 0) << joined;
    ASSERT_GT(written, sending) << joined;
    // The driver's lines of that write stand between the two.
    const auto driverLines = std::count_if(lines.begin() + sending + 1, lines.begin() + written,
                                           [](const std::string& line) { return line.find("[kesmzn]") == std::string::npos; });
    EXPECT_GT(driverLines, 0) << joined;
}

// The password is in every request frame and in the replies that echo it, in both reply shapes: the
// trace and the --log copy show **** unless --show-password asks for it. Read, written and read back
// through the real driver's frames, so a frame kind the mask misses shows up here.
TEST(ToolTrace, ThePasswordIsHiddenInTheTraceAndTheLogUnlessAskedFor) {
    for (const bool d5 : {false, true}) {
        SCOPED_TRACE(d5 ? "status replies" : "plain replies");
        TestFolder folder;
        sim::PanelConfig config = PanelConfig();
        config.password = 4321;
        config.d5 = d5;
        const auto panel = StartPanel(folder, config);
        std::ofstream(folder.path() / "KESMZN01.int") << "PASSWORD=4321\n";
        const std::string logFile = (folder.path() / "driver.log").string();
        std::size_t framesMasked = 0;
        const std::vector<std::vector<std::string>> commands = {
            {"read", "007", "S02"}, {"write", "008", "2"}, {"write", "S03", "4"}, {"read", "001", "--block"}};
        for (const auto& command : commands) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--trace", "--log", logFile, "--port", "PANEL"});
            const Result hidden = RunProgram(Kesmzn(arguments), folder.Env(), folder.path());
            EXPECT_EQ(hidden.status, 0) << hidden.err;
            EXPECT_EQ(hidden.err.find("4321"), std::string::npos) << hidden.err;
            EXPECT_NE(hidden.err.find("PassWord is ****"), std::string::npos) << hidden.err;
            // A frame's password too, in what was sent or in the reply that echoes it (a mode set logs
            // neither).
            if (std::regex_search(hidden.err, std::regex(R"(Buf -> :[0-9A-Fa-f]{4}\*\*\*\*)"))) ++framesMasked;

            arguments.push_back("--show-password");
            const Result shown = RunProgram(Kesmzn(arguments), folder.Env(), folder.path());
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_NE(shown.err.find("4321"), std::string::npos) << shown.err;
        }
        std::ifstream file(logFile);
        const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::size_t masked = 0;
        for (const std::string& line : Lines(log)) {
            if (line.find("PassWord is ****") != std::string::npos) ++masked;
        }
        EXPECT_EQ(masked, commands.size()) << "one run in two hid it\n" << log;
        EXPECT_EQ(framesMasked, commands.size() - 1) << "a frame with its password hidden in each run but the mode set's";
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
