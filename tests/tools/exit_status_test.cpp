// One rule for every command: a stop signal gives 130 (after the summary of a long-running command),
// and a port that is missing when poll starts is waited for, as one lost while it runs.
#include <gtest/gtest.h>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

// The tests compare with the names; the numbers themselves are what users' scripts test for (README,
// --help), so they are pinned here.
static_assert(kExitOk == 0 && kExitFailure == 1 && kExitUsage == 2 && kExitPortNotOpened == 3 && kExitNoAnswer == 4 &&
              kExitInvalidAddress == 5 && kExitInterrupted == 130);

sim::PanelConfig SilentPanel() {
    sim::PanelConfig config = PanelConfig();
    config.faults[static_cast<std::size_t>(sim::Fault::Silent)].probability = 1.0;
    return config;
}

TEST(ToolExitStatus, AStopSignalGives130InEveryCommand) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const auto silent = StartPanel(folder, SilentPanel(), "QUIET");  // a read waits for its ten attempts
    const fs::path link = folder.path() / "SIMLINK";
    const struct {
        std::vector<std::string> arguments;
        int signal;
        std::string summary;  // what the command still prints on its way out
        std::string said;     // on standard error
    } cases[] = {
        {{"read", "007", "--port", "QUIET"}, SIGTERM, "", ""},
        // Write frames may have gone out: the user is told to look, not left with a bare ^C.
        {{"write", "005", "2", "--port", "QUIET"}, SIGINT, "",
         "kesmzn: interrupted: the write of 2 to 005 may have reached the panel; check with kesmzn read 005 --port QUIET\n"},
        {{"write", "S", "7", "--mode", "3", "--port", "QUIET"}, SIGTERM, "",
         "interrupted: the write of 7 to S (mode 3) may have reached the panel; check with kesmzn read S --mode 3 --port QUIET"},
        {{"poll", "007", "--interval", "100", "--port", "PANEL"}, SIGINT, " reads sent, ", ""},
        {{"poll", "007", "--interval", "100", "--port", "PANEL"}, SIGTERM, " reads sent, ", ""},
        {{"poll", "007", "--interval", "100", "--port", "QUIET"}, SIGINT, " reads sent, ", ""},
        {{"sim", "--link", link.string(), "--quiet"}, SIGTERM, "commands received", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.arguments[0] + " " + each.arguments[1] + " " + each.arguments.back() + " signal " +
                     std::to_string(each.signal));
        ChildProcess process(Kesmzn(each.arguments), folder.Env());
        ASSERT_TRUE(process.started());
        // Under way: a first line from poll and sim, the first request at the silent panel for read.
        const std::uint64_t heard = silent->Stats().commandsReceived;
        ASSERT_TRUE(process.WaitFor(
            [&] { return LineCount(process.out()) >= 1 || silent->Stats().commandsReceived > heard; }, 10s))
            << process.err();
        process.Signal(each.signal);
        EXPECT_EQ(process.Finish(20s), kExitInterrupted) << process.out() << process.err();
        EXPECT_NE(process.out().find(each.summary), std::string::npos) << process.out();
        if (each.said.empty()) EXPECT_EQ(process.err().find("interrupted"), std::string::npos) << process.err();
        else EXPECT_NE(process.err().find(each.said), std::string::npos) << process.err();
    }
}

TEST(ToolExitStatus, PollCountedRoundsEndWithWhatHappened) {
    TestFolder folder;
    const auto panel = StartPanel(folder);
    const auto silent = StartPanel(folder, SilentPanel(), "QUIET");
    const struct {
        const char* port;
        int status;
    } cases[] = {{"PANEL", 0}, {"QUIET", 4}};
    for (const auto& each : cases) {
        const Result result = RunProgram(Kesmzn({"poll", "007", "--count", "1", "--port", each.port}), folder.Env());
        EXPECT_EQ(result.status, each.status) << each.port << ": " << result.err;
        EXPECT_EQ(Statistics(result.out).size(), 3u) << result.out;
    }
}

TEST(ToolExitStatus, PollWaitsForAPortMissingAtTheStart) {
    TestFolder folder;
    ChildProcess poll(Kesmzn({"poll", "007", "--interval", "100", "--port", "LATE"}), folder.Env());
    ASSERT_TRUE(poll.started());
    ASSERT_TRUE(poll.WaitForError("waiting for it")) << poll.err();
    EXPECT_NE(poll.err().find("cannot open port LATE ("), std::string::npos) << poll.err();
    EXPECT_NE(poll.err().find("has no entry LATE"), std::string::npos) << "the cause, as at any start\n" << poll.err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(poll.out(), "") << "no reads while there is no port";

    const auto panel = StartPanel(folder, PanelConfig(), "LATE");
    ASSERT_TRUE(poll.WaitForError("port LATE (" + panel->DevicePath() + ") opened after", 20s)) << poll.err();
    ASSERT_TRUE(poll.WaitForOutput("007 = 1")) << poll.out() << poll.err();
    poll.Signal(SIGINT);
    EXPECT_EQ(poll.Finish(10s), kExitInterrupted) << poll.err();
    const auto counts = Statistics(poll.out());
    ASSERT_EQ(counts.size(), 3u) << poll.out();
    EXPECT_GE(counts[1], 1);
    EXPECT_EQ(counts[2], 0) << "waiting is not a failed read";
}

}  // namespace
}  // namespace kesmzn::tool::testing
