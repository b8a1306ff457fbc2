// What must not happen on a live panel: a tour that changes it, an empty port name that quietly means
// the simulated panel, a simulator that deletes what stands at its link or takes over another one's.
#include <gtest/gtest.h>

#include <fstream>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

// One demo run goes through --port PANEL, a simulator's link that the tool treats as a real panel.
// It must leave zone 3 at 1 and mode 2 at 12, print no "written", and still print its reads. A
// second run without --port writes on the simulated panel.
TEST(ToolDemo, WritesOnlyOnTheSimulatedPanelAndOnlyReadsARealOne) {
    TestFolder folder;
    const auto panel = StartPanel(folder);  // zone 3 holds 1, mode 2 holds 12
    // PANEL is the link StartPanel made in the test's devices folder, found through folder.Env().
    const Result real = RunProgram(Kesmzn({"demo", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(panel->ZoneState(3), 1);
    EXPECT_EQ(panel->Mode(2), 12);
    EXPECT_EQ(real.out.find("written"), std::string::npos) << real.out;
    EXPECT_NE(real.out.find("the demo only reads a real panel"), std::string::npos) << real.out;
    EXPECT_NE(real.out.find("S02 = 12"), std::string::npos) << "the reads still run\n" << real.out;

    // With no --port at all, the demo runs on a simulated panel, where both of its writes must
    // show.
    const Result simulated = RunProgram(Kesmzn({"demo"}), folder.Env());
    EXPECT_EQ(simulated.status, 0) << simulated.err;
    EXPECT_NE(simulated.out.find("003 = 2 written"), std::string::npos) << simulated.out;
    EXPECT_NE(simulated.out.find("S02 = 5 written"), std::string::npos) << simulated.out;
}

TEST(ToolPortOption, AnEmptyNameIsAUsageErrorNotTheSimulatedPanel) {
    TestFolder folder;
    // Every command that takes --port is tried with both spellings of an empty value: "--port"
    // followed by an empty argument, and "--port=".
    const std::vector<std::vector<std::string>> commands = {
        {"read", "007"}, {"write", "003", "2"}, {"poll", "007", "--count", "1"}, {"demo"}, {"doctor"}};
    for (const auto& command : commands) {
        for (const std::vector<std::string>& empty : {std::vector<std::string>{"--port", ""}, {"--port="}}) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), empty.begin(), empty.end());
            const Result result = RunProgram(Kesmzn(arguments), folder.Env());
            SCOPED_TRACE(command[0] + " " + empty[0]);
            // An empty name must stop with a usage error and print nothing on standard output. It
            // must not fall back to the simulated panel, whose notice would say "using a simulated
            // panel". The error must name --port.
            EXPECT_EQ(result.status, kExitUsage) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.find("using a simulated panel"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("--port"), std::string::npos) << result.err;
        }
    }
}

// The simulator as the tool's command and as its own program.
std::vector<std::vector<std::string>> Simulators() {
    // The sim subcommand of the tool and the separate panel program. The link tests below repeat
    // each check with both.
    return {Kesmzn({"sim"}), {KESMZN_PANEL_PATH}};
}

// The command is taken by value, so each call appends to its own copy and the list from Simulators
// stays as it was.
std::vector<std::string> With(std::vector<std::string> command, const std::vector<std::string>& arguments) {
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// COM3 is a regular file with one line and COM4 is a directory. Each simulator must refuse both
// paths with kExitFailure and must not turn either into a link. After all runs, the file's line
// and the directory are checked again.
TEST(ToolSimLink, LeavesAFileOrAFolderAtThePathAlone) {
    TestFolder folder;
    const fs::path file = folder.devices() / "COM3";
    std::ofstream(file) << "a capture worth keeping\n";
    fs::create_directory(folder.devices() / "COM4");
    for (const auto& simulator : Simulators()) {
        for (const fs::path& path : {file, folder.devices() / "COM4"}) {
            SCOPED_TRACE(simulator[0] + " --link " + path.string());
            // --duration 5 bounds a simulator that starts anyway, so a failing case ends instead
            // of hanging.
            const Result result = RunProgram(With(simulator, {"--link", path.string(), "--quiet", "--duration", "5"}));
            EXPECT_EQ(result.status, kExitFailure) << result.out << result.err;
            EXPECT_NE(result.err.find("is not a symbolic link"), std::string::npos) << result.err;
            EXPECT_FALSE(fs::is_symlink(path));
        }
    }
    std::ifstream kept(file);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "a capture worth keeping");
    EXPECT_TRUE(fs::is_directory(folder.devices() / "COM4"));
}

// For each simulator as the first, every simulator as the second is refused with a message naming
// the device the first link points to. The link must be unchanged, the first must still answer
// through COM3, and the link must be gone once the first exits.
TEST(ToolSimLink, ASecondSimulatorOnTheSameLinkIsRefusedWhileTheFirstRuns) {
    TestFolder folder;
    const fs::path link = folder.devices() / "COM3";
    for (const auto& first : Simulators()) {
        SCOPED_TRACE("first: " + first[0]);
        ChildProcess running(With(first, {"--link", link.string(), "--modes", "7", "--quiet"}));
        // The first output line shows the simulator is up with its link made; reading the link
        // before that could fail.
        ASSERT_TRUE(running.WaitFor([&] { return LineCount(running.out()) >= 1; }, 10s)) << running.err();
        // The device the first simulator's link points to. The refusal message and the later check
        // must name this same device.
        const std::string device = fs::read_symlink(link).string();
        for (const auto& second : Simulators()) {
            const Result refused = RunProgram(With(second, {"--link", link.string(), "--quiet", "--duration", "5"}));
            EXPECT_EQ(refused.status, kExitFailure) << second[0] << ": " << refused.out << refused.err;
            EXPECT_NE(refused.err.find("another simulated panel that is still running (to " + device + ")"), std::string::npos)
                << refused.err;
        }
        // The first is still the one behind the name, and its link goes only with it.
        EXPECT_EQ(fs::read_symlink(link).string(), device);
        // 7 is the value the first simulator was given with --modes, so this answer shows the
        // first still serves COM3.
        EXPECT_EQ(RunProgram(Kesmzn({"read", "S01", "--port", "COM3"}), folder.Env()).out, "S01 = 7\n");
        running.Signal(SIGTERM);
        running.Finish(10s);
        // Removed once SIGTERM has ended the first simulator, so the next round starts with no
        // link.
        EXPECT_FALSE(fs::is_symlink(link));
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
