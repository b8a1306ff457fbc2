// kesmzn-panel changed while it runs through its control socket, and kesmzn reading the panel as a
// host does: each command's effect is what the driver sees next.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "panel_on_link.h"
#include "support/control_client.h"
#include "text/exit_status.h"

namespace kesmzn::tool::testing {
namespace {

using kesmzn::testing::ControlClient;

class PanelProgramControl : public ::testing::Test {
protected:
    void SetUp() override {
        panel = std::make_unique<ChildProcess>(std::vector<std::string>{
            KESMZN_PANEL_PATH, "--link", (folder.devices() / "PANEL").string(), "--zones", "12", "--control", socket,
            "--quiet"});
        ASSERT_FALSE(panel->ReadLine().empty()) << panel->err();  // the device: link and socket are there
        control = std::make_unique<ControlClient>(socket);
        ASSERT_TRUE(control->connected());
    }

    Result Kesmzn(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--port", "PANEL"});
        return RunProgram(testing::Kesmzn(arguments), folder.Env());
    }

    TestFolder folder;
    std::string socket = (folder.path() / "control").string();
    std::unique_ptr<ChildProcess> panel;
    std::unique_ptr<ControlClient> control;
};

TEST_F(PanelProgramControl, EachCommandChangesWhatTheDriverSeesNext) {
    EXPECT_EQ(control->Ask("zone 7 2"), "ok zone 7 is 2");
    EXPECT_EQ(Kesmzn({"read", "007"}).out, "007 = 2\n");
    EXPECT_EQ(control->Ask("mode 5 3"), "ok mode 5 is 3");
    EXPECT_EQ(Kesmzn({"read", "S05"}).out, "S05 = 3\n");

    // Garbage for every attempt, then for none: the read fails as on a noisy line, then succeeds.
    EXPECT_EQ(control->Ask("garbage 1000"), "ok garbage for the next 1000 commands");
    const Result garbled = Kesmzn({"read", "007", "--timeout", "100"});
    EXPECT_EQ(garbled.status, kExitNoAnswer) << garbled.out << garbled.err;
    EXPECT_EQ(control->Ask("garbage 0"), "ok garbage for the next 0 commands");
    EXPECT_EQ(Kesmzn({"read", "007"}).out, "007 = 2\n");

    // Silent: nothing is heard, so every attempt times out; the silence ended, the panel answers.
    EXPECT_EQ(control->Ask("silent 60000"), "ok silent for 60000 ms");
    const Result unheard = Kesmzn({"read", "007", "--timeout", "100"});
    EXPECT_EQ(unheard.status, kExitNoAnswer) << unheard.out << unheard.err;
    EXPECT_EQ(control->Ask("silent 0"), "ok silent for 0 ms");
    EXPECT_EQ(Kesmzn({"read", "007"}).out, "007 = 2\n");

    const std::string stats = control->Ask("stats");
    EXPECT_EQ(stats.find(" garbled 0 "), std::string::npos) << stats;
    EXPECT_EQ(stats.find(" unheard 0;"), std::string::npos) << stats;
    EXPECT_EQ(control->Ask("zone 13 1"), "error: the panel has zones 1 to 12, not 13");

    panel->Signal(SIGTERM);
    EXPECT_EQ(panel->Finish(), 0) << panel->err();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "removed at exit";
}

TEST_F(PanelProgramControl, AnEventAskedForReachesTheListener) {
    auto events = std::make_unique<ChildProcess>(
        testing::Kesmzn({"events", "--port", "PANEL", "--count", "1", "--json"}),
        [&] {
            Environment environment = folder.Env();
            environment["ZUBPRO_TICK_MS"] = "50";
            return environment;
        }());
    // The listener is up once the driver has the port: ask until the line is seen (a line sent before
    // the port was opened is lost, as on a real line).
    bool seen = false;
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        EXPECT_EQ(control->Ask("event A3"), "ok event A3 queued");
        seen = events->WaitForOutput("\"A3\"", std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(seen) << events->out() << events->err();
    EXPECT_EQ(events->Finish(), 0) << events->err();
    const std::string stats = control->Ask("stats");
    EXPECT_EQ(stats.find(" acknowledged 0 "), std::string::npos) << stats;
}

// The same socket in both programs: one a second program is refused, a set is read back, the file goes
// at the end (kesmzn sim ends on a signal with 130, kesmzn-panel with 0).
struct SimProgram {
    const char* name;
    std::vector<std::string> command;
    int statusOnSigterm;
};

void PrintTo(const SimProgram& program, std::ostream* out) { *out << program.name; }

class BothPanelPrograms : public ::testing::TestWithParam<SimProgram> {};

TEST_P(BothPanelPrograms, TakeCommandsRefuseASecondProgramOnTheirSocketAndRemoveItAtExit) {
    TestFolder folder;
    const std::string socket = (folder.path() / "control").string();
    std::vector<std::string> command = GetParam().command;
    command.insert(command.end(), {"--link", (folder.devices() / "PANEL").string(), "--control", socket, "--quiet"});
    ChildProcess panel(command, folder.Env());
    ASSERT_FALSE(panel.ReadLine().empty()) << panel.err();
    ControlClient control(socket);
    EXPECT_EQ(control.Ask("zone 4 2"), "ok zone 4 is 2");
    EXPECT_EQ(RunProgram(testing::Kesmzn({"read", "004", "--port", "PANEL"}), folder.Env()).out, "004 = 2\n");

    const Result second = RunProgram({KESMZN_PANEL_PATH, "--control", socket, "--quiet", "--duration", "1"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another running program listens on the control socket " + socket), std::string::npos)
        << second.err;
    EXPECT_EQ(control.Ask("zone 4"), "ok zone 4 is 2") << "the first keeps its socket";

    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.Finish(), GetParam().statusOnSigterm) << panel.err();
    EXPECT_FALSE(std::filesystem::exists(socket));
}

INSTANTIATE_TEST_SUITE_P(Programs, BothPanelPrograms,
                         ::testing::Values(SimProgram{"panel", {KESMZN_PANEL_PATH}, 0},
                                           SimProgram{"sim", {KESMZN_TOOL_PATH, "sim"}, kExitInterrupted}),
                         [](const ::testing::TestParamInfo<SimProgram>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kesmzn::tool::testing
