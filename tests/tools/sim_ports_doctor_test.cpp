// The commands around the panel: sim plays one for another process, ports lists what can be opened,
// doctor checks a port step by step.
#include <gtest/gtest.h>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

// The exit status doctor gives when the device behind the port name cannot be opened, as the NOPE
// case below checks.
constexpr int kPortNotOpened = 3;
// The exit status doctor gives when the port opens but the panel never answers the mode query.
constexpr int kNoAnswer = 4;

TEST(ToolSim, PlaysThePanelForAnotherProgramUntilStopped) {
    TestFolder folder;
    const fs::path link = folder.devices() / "SIMX";
    // The simulated panel runs as a separate process, so the read commands below reach it only
    // through the link in the devices folder.
    ChildProcess sim(Kesmzn({"sim", "--link", link.string(), "--zones", "4", "--modes", "9,8", "--quiet"}));
    ASSERT_TRUE(sim.started());
    // Waits for sim's first output line, which should be the target of the link it made.
    ASSERT_TRUE(sim.WaitFor([&] { return LineCount(sim.out()) >= 1; }, 10s)) << sim.err();
    EXPECT_EQ(sim.out(), fs::read_symlink(link).string() + "\n");

    // S01 reads 9 because it is the first value given to --modes.
    EXPECT_EQ(RunProgram(Kesmzn({"read", "S01", "--port", "SIMX"}), folder.Env()).out, "S01 = 9\n");
    const Result block = RunProgram(Kesmzn({"read", "001", "--block", "4", "--port", "SIMX"}), folder.Env());
    EXPECT_EQ(block.status, 0) << block.err;

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish(10s), kExitInterrupted) << "ended by a signal, as every command";
    // Two commands were received: the read of S01 and the block read of four zones from 001.
    EXPECT_NE(sim.out().find("commands received 2, answered 2"), std::string::npos) << sim.out();
    // The panel removes its link when it ends, so the port name does not go stale.
    EXPECT_FALSE(fs::is_symlink(link)) << "the link goes with the panel";
}

TEST(ToolSim, RefusesBadOptions) {
    // Each case puts one option out of range; arguments[1] and arguments[2] name it in the failure
    // message.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"sim", "--zones", "300"}, {"sim", "--drop-ack", "2"}, {"sim", "--modes", "1,300"}, {"sim", "--password", "70000"}}) {
        EXPECT_EQ(RunProgram(Kesmzn(arguments)).status, kExitUsage) << arguments[1] << " " << arguments[2];
    }
    // A bad device is a runtime failure, not a usage error.
    EXPECT_EQ(RunProgram(Kesmzn({"sim", "--device", "/nonexistent/tty", "--quiet"})).status, kExitFailure);
}

TEST(ToolPorts, ListsThePortNamesOfKesmznDevicesAndWhatIsMissing) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    // The link's target does not exist, so ports must list it as missing.
    fs::create_symlink("/dev/ttyUSB97", folder.devices() / "GONE");
    // ports must flag this name for being longer than 11 characters.
    fs::create_symlink("/dev/null", folder.devices() / "MUCH-TOO-LONG-NAME");
    const Result result = RunProgram(Kesmzn({"ports"}), folder.Env());
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    // Returns the first output line that starts with two blanks and the name, or an empty string
    // if there is none. An empty string makes the EXPECT_EQ check for missing pass, but the
    // EXPECT_NE checks catch the absent line.
    auto line = [&](const std::string& start) {
        for (const auto& each : lines) {
            if (each.rfind("  " + start, 0) == 0) return each;
        }
        return std::string();
    };
    EXPECT_NE(line("PANEL").find("-> " + panel->DevicePath()), std::string::npos) << result.out;
    EXPECT_EQ(line("PANEL").find("missing"), std::string::npos) << result.out;
    EXPECT_NE(line("GONE").find("-> /dev/ttyUSB97  (missing)"), std::string::npos) << result.out;
    EXPECT_NE(line("MUCH-TOO-LONG-NAME").find("longer than 11 characters"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("serial devices:"), std::string::npos);

    // With KESMZN_DEVICES unset, ports must say so rather than list nothing.
    const Result unset = RunProgram(Kesmzn({"ports"}), {{"KESMZN_DEVICES", std::nullopt}});
    EXPECT_NE(unset.out.find("KESMZN_DEVICES is not set"), std::string::npos) << unset.out;
}

TEST(ToolDoctor, EveryCheckPassesOnAWorkingPort) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const Result result = RunProgram(Kesmzn({"doctor", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Each expected text is checked anywhere in the output. The free check names this test's pid
    // because the panel started by StartPanel runs inside the test process.
    for (const std::string& expected :
         {"  ok    name         PANEL -> " + (folder.devices() / "PANEL").string(), std::string("  ok    device "),
          std::string("  ok    access "), std::string("  ok    terminal "), 
          // The panel's process holds both ends of its pseudo-terminal: the other end, no competitor.
          "  ok    free         no other program holds it (pid " + std::to_string(getpid()) +
              " (tool_tests) is the program at its other end)",
          std::string("  note  modem lines  none"), std::string("  ok    panel        the mode query S01 was answered: 11"),
          std::string("all checks passed")}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
    EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
}

TEST(ToolDoctor, StopsAtTheFirstFailureWithWhatToDo) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig();
    // With a probability of 1.0 the panel ignores every command.
    config.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    const auto silent = StartPanel(folder, config, "QUIET");

    const Result missing = RunProgram(Kesmzn({"doctor", "--port", "NOPE"}), folder.Env());
    EXPECT_EQ(missing.status, kPortNotOpened) << missing.out;
    EXPECT_NE(missing.out.find("  FAIL  device       /dev/NOPE does not exist"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("-> is the adapter plugged in?"), std::string::npos) << missing.out;
    // The missing port fails at the device check, so the later panel check never runs and never
    // prints.
    EXPECT_EQ(missing.out.find("panel"), std::string::npos) << "nothing after the first failure\n" << missing.out;

    const Result quiet = RunProgram(Kesmzn({"doctor", "--port", "QUIET"}), folder.Env());
    EXPECT_EQ(quiet.status, kNoAnswer) << quiet.out;
    // The checks before the panel check still pass on QUIET; only the query goes unanswered.
    EXPECT_NE(quiet.out.find("  ok    settings "), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("  FAIL  panel        no answer to the mode query S01 after ten attempts"), std::string::npos)
        << quiet.out;
}

// A line that loses frames: the mode query is answered, but only after retries, which every read and
// write on it would pay for too. The answer alone would hide it.
TEST(ToolDoctor, WarnsOfAModeQueryAnsweredOnlyAfterRetries) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig();
    // A rate of 0.0 with a count of 2 drops only the first two commands, so the third attempt
    // succeeds.
    config.faults[static_cast<std::size_t>(sim::Fault::DropAck)] = sim::FaultRate{0.0, 2};  // the first two commands
    const auto panel = StartPanel(folder, config);
    const Result result = RunProgram(Kesmzn({"doctor", "--port", "PANEL"}), folder.Env());
    EXPECT_EQ(result.status, 0) << "a warning, not a failure\n" << result.out << result.err;
    EXPECT_NE(result.out.find("  WARN  panel        the mode query S01 was answered: 11 (4800 baud 8N1), but only at attempt 3 "
                              "of 10 (2 retries)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("-> frames are lost or garbled on the way"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("the panel answers, but see WARN above"), std::string::npos) << result.out;
    // Two dropped commands plus the answered one make three, which matches "attempt 3 of 10".
    EXPECT_EQ(panel->Stats().commandsReceived, 3u);
}

}  // namespace
}  // namespace kesmzn::tool::testing
