// The live view under tmux, as a person sees it: the grid, a zone or mode set with the keys once armed,
// the next refresh, a write on a dead line that leaves the view running, a small window.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "kesmzn_sim/frame.h"
#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

// A tmux server of the test's own (its own socket), with one detached session that runs a command.
class Tmux {
public:
    Tmux(const TestFolder& folder, const std::string& command, int width = 100, int height = 30)
        : socket_((folder.path() / "tmux.socket").string()) {
        const Result started = RunProgram({"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x",
                                           std::to_string(width), "-y", std::to_string(height), "-s", "watch", command});
        ok_ = started.status == 0;
        error_ = started.err;
    }
    ~Tmux() { RunProgram({"/usr/bin/tmux", "-S", socket_, "kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    std::string Screen() const { return RunProgram({"/usr/bin/tmux", "-S", socket_, "capture-pane", "-p", "-t", "watch"}).out; }

    void Keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> command = {"/usr/bin/tmux", "-S", socket_, "send-keys", "-t", "watch"};
        command.insert(command.end(), keys.begin(), keys.end());
        const Result sent = RunProgram(command);
        EXPECT_EQ(sent.status, 0) << "the keys did not reach the view: " << sent.err;
    }

    // Waits until the screen shows text; the last screen is kept for messages.
    bool WaitForScreen(const std::string& text, std::chrono::milliseconds timeout = 15s) {
        return WaitUntil([&](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
    }

    // Waits until the screen is as wanted.
    template <typename Wanted>
    bool WaitUntil(Wanted wanted, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            last_ = Screen();
            if (wanted(last_)) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    const std::string& last() const { return last_; }

private:
    std::string socket_;
    bool ok_ = false;
    std::string error_;
    std::string last_;
};

// The program's exit status, written by the shell that runs it inside tmux.
std::string WatchCommand(const TestFolder& folder, const std::string& arguments) {
    const std::string status = (folder.path() / "status").string();
    return "env KESMZN_DEVICES=" + folder.devices().string() + " " + KESMZN_TOOL_PATH + " watch " + arguments +
           "; echo $? > " + status;
}

std::string ExitStatus(const TestFolder& folder) {
    const auto deadline = Clock::now() + 10s;
    std::string status;
    while (Clock::now() < deadline) {
        std::ifstream file(folder.path() / "status");
        if (std::getline(file, status)) return status;
        std::this_thread::sleep_for(50ms);
    }
    return "none";
}

// Every zone 001..zones shows "--" and none a state.
bool AllZonesStale(const std::string& screen, int zones) {
    for (int zone = 1; zone <= zones; ++zone) {
        char cell[16];
        std::snprintf(cell, sizeof cell, "%03d:", zone);
        const std::size_t at = screen.find(cell);
        if (at == std::string::npos || screen.compare(at + 4, 2, "--") != 0) return false;
    }
    return true;
}

// A folder of the test's own, maybe a panel linked in it, and the view under tmux.
class ToolWatch : public ::testing::Test {
protected:
    // Starts the view with the arguments (and the environment variables, as env takes them) and waits
    // until its screen shows ready.
    ::testing::AssertionResult Watch(const std::string& arguments, const std::string& ready,
                                     const std::string& environment = {}, int width = 100, int height = 30) {
        tmux.reset();  // one server on the folder's socket at a time
        tmux = std::make_unique<Tmux>(folder, (environment.empty() ? "" : "env " + environment + " ") +
                                                  WatchCommand(folder, arguments), width, height);
        if (!tmux->ok()) return ::testing::AssertionFailure() << "tmux did not start: " << tmux->error();
        if (!tmux->WaitForScreen(ready)) return ::testing::AssertionFailure() << "no " << ready << " on the screen:\n" << tmux->last();
        return ::testing::AssertionSuccess();
    }

    // q ends the view, with 0.
    void Quit() {
        tmux->Keys({"q"});
        EXPECT_EQ(ExitStatus(folder), "0");
    }

    TestFolder folder;
    std::unique_ptr<sim::Panel> panel;
    std::unique_ptr<Tmux> tmux;
};

TEST_F(ToolWatch, ShowsTheGridAndAZoneSetWithTheKeysOnTheNextRefresh) {
    panel = StartPanel(folder, PanelConfig(12));
    // No --zones: the view finds the panel's twelve zones by itself.
    ASSERT_TRUE(Watch("--port PANEL --interval 300", "012:1"));
    EXPECT_NE(tmux->last().find("[001:1]"), std::string::npos) << "the first zone is selected\n" << tmux->last();
    EXPECT_EQ(tmux->last().find("013:"), std::string::npos) << tmux->last();
    EXPECT_NE(tmux->last().find("port PANEL (" + panel->DevicePath() + ")"), std::string::npos) << tmux->last();

    tmux->Keys({"Right", "Right", "Down", "Up", "a", "2"});
    ASSERT_TRUE(tmux->WaitForScreen("[003:2]")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(3), 2);
    EXPECT_NE(tmux->last().find("003 = 2 written"), std::string::npos) << tmux->last();

    tmux->Keys({"a", "1"});
    ASSERT_TRUE(tmux->WaitForScreen("[003:1]")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(3), 1);

    // A change on the panel's side shows on a later refresh.
    panel->SetZoneState(9, 2);
    ASSERT_TRUE(tmux->WaitForScreen(" 009:2 ")) << tmux->last();
    Quit();
}

TEST_F(ToolWatch, SurvivesThePanelGoingAwayAndComingBack) {
    panel = StartPanel(folder, PanelConfig(12));
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 200", "012:1"));

    panel->Stop();
    ASSERT_TRUE(tmux->WaitForScreen("lost")) << tmux->last();
    // While it is lost no zone shows a state as if current.
    ASSERT_TRUE(tmux->WaitForScreen("port lost: reopening: the zones show --")) << tmux->last();
    EXPECT_TRUE(AllZonesStale(tmux->last(), 12)) << tmux->last();
    sim::PanelConfig config = PanelConfig(12);
    config.zoneStates = {2};
    panel = StartPanel(folder, config);
    ASSERT_TRUE(tmux->WaitForScreen("back after", 20s)) << tmux->last();
    ASSERT_TRUE(tmux->WaitForScreen("[001:2]")) << tmux->last();
    Quit();
}

TEST_F(ToolWatch, APanelThatStopsAnsweringLeavesNoStateOnTheScreenUntilItAnswersAgain) {
    panel = StartPanel(folder, PanelConfig(12));
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 200", "012:1"));

    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    ASSERT_TRUE(tmux->WaitForScreen("the zones show -- until a read succeeds", 20s)) << tmux->last();
    EXPECT_TRUE(AllZonesStale(tmux->last(), 12)) << tmux->last();
    EXPECT_NE(tmux->last().find("(last at "), std::string::npos) << "the time of the last read that succeeded\n" << tmux->last();

    panel->SetFault(sim::Fault::Silent, sim::FaultRate{0.0, 0});
    panel->SetZoneState(12, 2);
    ASSERT_TRUE(tmux->WaitForScreen("012:2", 20s)) << tmux->last();
    EXPECT_NE(tmux->last().find("read at "), std::string::npos) << tmux->last();
    Quit();
}

TEST_F(ToolWatch, WaitsForAPortMissingAtTheStart) {
    ASSERT_TRUE(Watch("--port LATE --zones 12 --interval 200", "port not opened: waiting for it"));
    EXPECT_NE(tmux->last().find("cannot open port LATE"), std::string::npos) << tmux->last();
    EXPECT_TRUE(AllZonesStale(tmux->last(), 12)) << tmux->last();

    panel = StartPanel(folder, PanelConfig(12), "LATE");
    ASSERT_TRUE(tmux->WaitForScreen("012:1", 20s)) << tmux->last();
    EXPECT_NE(tmux->last().find("opened after"), std::string::npos) << tmux->last();
    Quit();
}

TEST_F(ToolWatch, RunsOnTheSimulatedPanelWithSimAndEndsOnCtrlC) {
    ASSERT_TRUE(Watch("--sim --interval 200", "016:1"));
    EXPECT_NE(tmux->last().find("simulated panel"), std::string::npos) << tmux->last();
    tmux->Keys({"End", "a", "2"});
    ASSERT_TRUE(tmux->WaitForScreen("[016:2]")) << tmux->last();
    tmux->Keys({"C-c"});
    EXPECT_EQ(ExitStatus(folder), "130") << "Ctrl-C ends it as it ends every command; q is the way out with 0";
}

TEST_F(ToolWatch, WithoutZonesFindsTheCountWithoutFillingTheEventsWithTheProbe) {
    panel = StartPanel(folder, PanelConfig(24));
    ASSERT_TRUE(Watch("--port PANEL --interval 300", "024:1"));
    EXPECT_NE(tmux->last().find("the panel has 24 zones"), std::string::npos) << tmux->last();
    for (const char* probe : {"Please set Block size", "BlockRead() failed", "block read failed"}) {
        EXPECT_EQ(tmux->last().find(probe), std::string::npos) << probe << "\n" << tmux->last();
    }
    Quit();
}

// On a slow line a large panel's reply takes seconds, and the driver makes its ten attempts at the
// guessed count whatever it replies: the view takes the count from the first reply, shows every zone
// at once (as not read yet), and says the option that spares the wait.
TEST_F(ToolWatch, WithoutZonesTakesTheCountFromThePanelsFirstReply) {
    sim::PanelConfig config = PanelConfig(200);
    config.baud = 1200;
    config.pace = true;  // each reply of 200 zones takes about 3.5 s on the wire: ten of them, half a minute
    panel = StartPanel(folder, config);
    ASSERT_TRUE(Watch("--port PANEL --baud 1200 --interval 1000", "reading the zones..."));
    ASSERT_TRUE(tmux->WaitForScreen("200 zones: read once the driver's attempts at 16 end; --zones 200 spares them", 20s))
        << tmux->last();
    EXPECT_NE(tmux->last().find("   200 zones   "), std::string::npos) << "the heading\n" << tmux->last();
    EXPECT_NE(tmux->last().find("kesmzn: the panel has 200 zones, as its first reply to a read of 16 says"), std::string::npos)
        << tmux->last();
    EXPECT_LT(panel->Stats().commandsReceived, 8u) << "well before the ten attempts are over";
    tmux->Keys({"q"});
    EXPECT_EQ(ExitStatus(folder), "0");
}

// The screen with its attributes as escape sequences: colours show as SGR 3x codes.
std::string ScreenWithColours(const TestFolder& folder) {
    return RunProgram({"/usr/bin/tmux", "-S", (folder.path() / "tmux.socket").string(), "capture-pane", "-e", "-p", "-t", "watch"}).out;
}

TEST_F(ToolWatch, ColoursUnlessNoColorIsSet) {
    const struct {
        const char* environment;
        bool coloured;
    } cases[] = {{"", true}, {"NO_COLOR=1", false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.environment);
        // Each case with a view and a panel of its own, and no exit status left from the case before.
        tmux.reset();
        panel.reset();
        fs::remove(folder.path() / "status");
        panel = StartPanel(folder);
        ASSERT_TRUE(Watch("--port PANEL --zones 12", "012:1", std::string(each.environment) + " TERM=xterm-256color"));
        const std::string screen = ScreenWithColours(folder);
        EXPECT_EQ(screen.find("\033[32m") != std::string::npos, each.coloured) << each.environment << "\n" << screen;
        Quit();
    }
}

TEST_F(ToolWatch, RefusesADumbTerminalWithAHint) {
    const std::string err = (folder.path() / "err").string();
    tmux = std::make_unique<Tmux>(folder, "env TERM=dumb " + WatchCommand(folder, "--port PANEL 2>" + err));
    ASSERT_TRUE(tmux->ok()) << tmux->error();
    EXPECT_EQ(ExitStatus(folder), "2");
    std::ifstream file(err);
    const std::string message((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("TERM=dumb"), std::string::npos) << message;
    EXPECT_NE(message.find("poll"), std::string::npos) << "the hint names the command that works there\n" << message;
}

std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The heading's clock: "08:12:01" at the end of the first line.
std::string HeadingClock(const std::string& screen) {
    std::string first = screen.substr(0, screen.find('\n'));
    first.erase(first.find_last_not_of(' ') + 1);
    return first.size() >= 8 ? first.substr(first.size() - 8) : first;
}

TEST_F(ToolWatch, WritesOnlyOnceArmedAndEachWriteDisarms) {
    panel = StartPanel(folder, PanelConfig(12));
    const fs::path log = folder.path() / "watch.log";
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 300 --log " + log.string(), "012:1"));
    EXPECT_TRUE(Has(tmux->last(), "writes disarmed (a arms them)")) << tmux->last();

    // A stray key writes nothing.
    tmux->Keys({"2"});
    ASSERT_TRUE(tmux->WaitForScreen("001 = 2 not written: writes are disarmed, a arms them")) << tmux->last();
    tmux->Keys({"a"});
    ASSERT_TRUE(tmux->WaitForScreen("WRITES ARMED")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(1), 1);

    tmux->Keys({"2"});
    ASSERT_TRUE(tmux->WaitForScreen("001 = 2 written")) << tmux->last();
    ASSERT_TRUE(tmux->WaitForScreen("[001:2]")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(1), 2);
    EXPECT_TRUE(Has(tmux->last(), "writes disarmed (a arms them)")) << "an arming is for one write\n" << tmux->last();

    // Armed and disarmed again by the same key: the next write key is refused.
    tmux->Keys({"Right", "a", "a", "2"});
    ASSERT_TRUE(tmux->WaitForScreen("002 = 2 not written: writes are disarmed")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(2), 1);
    Quit();

    const std::string written = FileText(log);
    EXPECT_TRUE(Has(written, "[kesmzn] watch: writing 001 = 2\n")) << written;
    EXPECT_TRUE(Has(written, "[kesmzn] watch: 001 = 2 written\n")) << written;
    EXPECT_FALSE(Has(written, "writing 002")) << written;
}

TEST_F(ToolWatch, ReadOnlyRefusesEveryWrite) {
    panel = StartPanel(folder, PanelConfig(12));
    const fs::path log = folder.path() / "watch.log";
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 300 --read-only --log " + log.string(), "012:1"));
    EXPECT_TRUE(Has(tmux->last(), "read-only: writes are off")) << tmux->last();

    tmux->Keys({"a"});
    ASSERT_TRUE(tmux->WaitForScreen("nothing arms writes")) << tmux->last();
    tmux->Keys({"2"});
    ASSERT_TRUE(tmux->WaitForScreen("001 = 2 not written: read-only (--read-only)")) << tmux->last();
    tmux->Keys({"Tab", "a", "5"});
    ASSERT_TRUE(tmux->WaitForScreen("S01 = 5 not written: read-only (--read-only)")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(1), 1);
    EXPECT_EQ(panel->Mode(1), 11);
    Quit();

    const std::string written = FileText(log);
    EXPECT_TRUE(Has(written, "[kesmzn] watch: started read-only")) << written;
    EXPECT_FALSE(Has(written, "writing")) << written;
}

TEST_F(ToolWatch, ShowsTheModesAndSetsOneSelectedWithTab) {
    panel = StartPanel(folder, PanelConfig(12));
    const fs::path log = folder.path() / "watch.log";
    // The simulated panel's modes are 10 more than their numbers: S19 read last. A long interval lets
    // the modes be read one after the other rather than between reads of the zones.
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 5000 --log " + log.string(), "S19:29"));
    EXPECT_TRUE(Has(tmux->last(), " S03:13 ")) << tmux->last();

    tmux->Keys({"Tab", "Right", "Right", "a", "7"});
    ASSERT_TRUE(tmux->WaitForScreen("S03 = 7 written")) << tmux->last();
    ASSERT_TRUE(tmux->WaitForScreen("[S03:7]")) << tmux->last();
    EXPECT_EQ(panel->Mode(3), 7);
    EXPECT_EQ(panel->ZoneState(1), 1) << "the zone selected before Tab is left alone";
    Quit();

    EXPECT_TRUE(Has(FileText(log), "[kesmzn] watch: S03 = 7 written\n")) << FileText(log);
}

// A panel that answers one read of the zones and its modes, then nothing: the interval keeps any other
// read away, so that the write alone meets the dead line.
class ToolWatchDeadLine : public ToolWatch {
protected:
    void SetUp() override {
        panel = StartPanel(folder, PanelConfig(12));
        ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 60000 --log " + log.string() + arguments, "S19:29"));
        panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
        tmux->Keys({"a", "2"});
        ASSERT_TRUE(tmux->WaitForScreen("writing 001 = 2 ...")) << tmux->last();
    }

    const fs::path log = folder.path() / "watch.log";
    const fs::path err = folder.path() / "err";
    const std::string arguments = " 2>" + err.string();
};

TEST_F(ToolWatchDeadLine, AWriteLeavesTheViewRunningAndShowsItsOutcome) {
    const std::string clock = HeadingClock(tmux->last());
    // While the driver waits for the panel the clock moves and the arrows still select.
    tmux->Keys({"Right"});
    EXPECT_TRUE(tmux->WaitUntil(
        [&](const std::string& screen) {
            return HeadingClock(screen) != clock && Has(screen, "[002:1]") && Has(screen, "writing 001 = 2 ...");
        },
        5s))
        << clock << "\n" << tmux->last();
    // One write at a time: another, armed, is refused and keeps its arming; the outcome replaces the refusal.
    tmux->Keys({"a", "1"});
    ASSERT_TRUE(tmux->WaitForScreen("002 = 1 not written: another write is under way")) << tmux->last();
    EXPECT_TRUE(Has(tmux->last(), "WRITES ARMED")) << tmux->last();
    // Its frames went out unacknowledged: the panel may have carried it out.
    ASSERT_TRUE(tmux->WaitForScreen("001 = 2 not confirmed: the panel may have carried it out", 30s)) << tmux->last();
    Quit();

    const std::string written = FileText(log);
    EXPECT_TRUE(Has(written, "[kesmzn] watch: writing 001 = 2\n")) << written;
    EXPECT_TRUE(Has(written, "[kesmzn] watch: 001 = 2 not confirmed: the panel may have carried it out: write 001 on port PANEL"))
        << written;
    EXPECT_FALSE(Has(written, "001 = 2 not written")) << written;
    EXPECT_FALSE(Has(written, "002 = 1")) << written;
}

TEST_F(ToolWatchDeadLine, QEndsWithinASecondAbandoningTheWrite) {
    const auto pressed = Clock::now();
    tmux->Keys({"q"});
    EXPECT_EQ(ExitStatus(folder), "130") << "the write's outcome is unknown, as when a write is interrupted";
    // A second is promised; the write itself goes on for six or more. The bound leaves room for a busy machine.
    EXPECT_LT(Clock::now() - pressed, 3s);

    EXPECT_TRUE(Has(FileText(log), "[kesmzn] watch: 001 = 2 abandoned: the view ended before the panel answered")) << FileText(log);
    const std::string message = FileText(err);
    EXPECT_TRUE(Has(message, "may have reached the panel")) << message;
    EXPECT_TRUE(Has(message, "kesmzn read 001 --port PANEL")) << message;
}

TEST_F(ToolWatch, QEndsWithinASecondDuringAReadOnADeadLine) {
    panel = StartPanel(folder, PanelConfig(12));
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    const fs::path log = folder.path() / "watch.log";
    // The first read of the zones waits its ten attempts: the view is up meanwhile.
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 200 --log " + log.string(), "reading the zones..."));
    std::this_thread::sleep_for(500ms);
    const auto pressed = Clock::now();
    tmux->Keys({"q"});
    EXPECT_EQ(ExitStatus(folder), "0") << "a read left behind changes nothing on the panel";
    EXPECT_LT(Clock::now() - pressed, 3s);
    EXPECT_FALSE(Has(FileText(log), "abandoned")) << FileText(log);
}

// q while a write waits for a read of the zones on a dead line: the write never goes out, and the view
// says so after the screen closes and ends as an interrupted write does, not with 0 as if nothing was
// asked for.
TEST_F(ToolWatch, QOnAWriteNotYetSentSaysItWasNotWrittenAndEndsAsInterrupted) {
    panel = StartPanel(folder, PanelConfig(12));
    panel->SetFault(sim::Fault::Silent, sim::FaultRate{1.0, 0});
    const fs::path log = folder.path() / "watch.log";
    const fs::path err = folder.path() / "err";
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 200 --log " + log.string() + " 2>" + err.string(),
                      "reading the zones..."));
    tmux->Keys({"a", "2"});
    ASSERT_TRUE(tmux->WaitForScreen("writing 001 = 2 ...")) << tmux->last();
    tmux->Keys({"q"});
    EXPECT_EQ(ExitStatus(folder), "130");
    const std::string message = FileText(err);
    EXPECT_TRUE(Has(message, "kesmzn: 001 = 2 not written: the view ended before it went out")) << message;
    EXPECT_EQ(panel->Stats().perKind[static_cast<std::size_t>(sim::CommandKind::ZoneSet)], 0u) << "nothing was sent";
    EXPECT_TRUE(Has(FileText(log), "[kesmzn] watch: 001 = 2 not written: the view ended before it went out")) << FileText(log);
}

// q right after a write key: the write, under way (it takes a few hundred milliseconds), ends within the
// view's last second, and its outcome, which the screen never showed, is said after it closes. Should a
// busy machine let q in before the write went out, that is said instead, and the panel agrees.
TEST_F(ToolWatch, QOnAWriteUnderWaySaysItsOutcomeAfterTheScreenCloses) {
    panel = StartPanel(folder, PanelConfig(12));
    const fs::path err = folder.path() / "err";
    ASSERT_TRUE(Watch("--port PANEL --zones 12 --interval 60000 2>" + err.string(), "S19:29"));
    tmux->Keys({"a", "2"});
    std::this_thread::sleep_for(50ms);  // the write's own pauses are longer
    tmux->Keys({"q"});
    EXPECT_EQ(ExitStatus(folder), "130");
    const std::string message = FileText(err);
    if (message.find("before it went out") == std::string::npos) {
        EXPECT_TRUE(Has(message, "kesmzn: the view ended while a write was under way: 001 = 2 written")) << message;
        EXPECT_EQ(panel->ZoneState(1), 2);
    } else {
        EXPECT_TRUE(Has(message, "kesmzn: 001 = 2 not written: the view ended before it went out")) << message;
        EXPECT_EQ(panel->ZoneState(1), 1);
    }
}

TEST_F(ToolWatch, ASmallWindowKeepsTheSelectionOnTheScreen) {
    panel = StartPanel(folder, PanelConfig(40));
    ASSERT_TRUE(Watch("--port PANEL --zones 40 --interval 5000", "[001:1]", {}, 30, 8));
    // 017, as on the site: five rows down at three columns, then one to the right.
    tmux->Keys({"Down", "Down", "Down", "Down", "Down", "Right"});
    ASSERT_TRUE(tmux->WaitForScreen("[017:1]")) << tmux->last();
    tmux->Keys({"a", "2"});
    ASSERT_TRUE(tmux->WaitForScreen("[017:2]")) << tmux->last();
    EXPECT_EQ(panel->ZoneState(17), 2);
    // The outcome leads the write line: 30 columns cut the arming text after it, not the outcome.
    EXPECT_TRUE(Has(tmux->last(), "017 = 2 written")) << tmux->last();

    tmux->Keys({"End"});
    ASSERT_TRUE(tmux->WaitForScreen("[040:1]")) << tmux->last();
    EXPECT_FALSE(Has(tmux->last(), "001:")) << "scrolled\n" << tmux->last();
    tmux->Keys({"Tab", "End"});
    ASSERT_TRUE(tmux->WaitForScreen("[S19:29]")) << tmux->last();
    tmux->Keys({"Tab", "Home"});
    ASSERT_TRUE(tmux->WaitForScreen("[001:1]")) << tmux->last();
    Quit();
}

TEST_F(ToolWatch, NeedsATerminal) {
    const Result result = RunProgram(Kesmzn({"watch"}));
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_NE(result.err.find("needs a terminal"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
