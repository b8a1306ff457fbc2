// kesmzn events and its line: what it listens to and a long silence said on standard error (standard
// output keeps the panel's lines alone), and a port that goes away, said once, reopened when it comes
// back, with the next event shown once and acknowledged: on a simulated panel's own pseudo-terminal, and
// behind socat, whose pseudo-terminal has no modem lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "panel_on_link.h"
#include "text/exit_status.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

// The listener looks at the line often, so that an event is acknowledged before the panel repeats it.
Environment QuickListener(const TestFolder& folder) {
    Environment environment = folder.Env();
    environment["ZUBPRO_TICK_MS"] = "50";
    return environment;
}

// A panel that makes no events of its own: the test sends each one. Its tick (1 s) repeats an event
// not acknowledged after half of it.
std::unique_ptr<sim::Panel> QuietPanel(const std::function<std::unique_ptr<sim::Panel>(sim::PanelConfig)>& start) {
    sim::PanelConfig config = PanelConfig(12);
    config.eventIntervalSeconds = 1.0;
    auto panel = start(config);
    panel->SetEventGeneration(false);  // before its first tick
    return panel;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every line of standard output is a record of the stream; every line of standard error a notice.
void ExpectStreamsApart(const ChildProcess& events) {
    for (const std::string& line : Lines(events.out())) {
        const json object = json::parse(line, nullptr, false);
        EXPECT_TRUE(!object.is_discarded() && object.contains("kind")) << line;
    }
    for (const std::string& line : Lines(events.err())) EXPECT_EQ(line.rfind("kesmzn: ", 0), 0u) << line;
}

TEST(ToolEventsLine, SaysWhatItListensToAndASilenceOnceAndItsEnd) {
    TestFolder folder;
    const auto panel = QuietPanel([&](sim::PanelConfig config) { return StartPanel(folder, config); });
    const fs::path log = folder.path() / "events.log";
    ChildProcess events(Kesmzn({"events", "--port", "PANEL", "--json", "--silence", "1", "--log", log.string()}),
                        QuickListener(folder));
    const std::string listening =
        "listening to the panel on PANEL (" + panel->DevicePath() + "), 4800 baud 8N1, until Ctrl-C";
    ASSERT_TRUE(events.WaitForError(listening)) << events.err();
    EXPECT_TRUE(Shaped(events.err().substr(0, 32), "kesmzn: 9999-99-99 99:99:99.999 ")) << events.err();
    const std::string silent = "nothing heard from the panel on PANEL (" + panel->DevicePath() + ") for 1 s";
    ASSERT_TRUE(events.WaitForError(silent, 10s)) << events.err();
    events.WaitFor([] { return false; }, 2500ms);  // a silence said at every look would show now
    EXPECT_EQ(Count(events.err(), silent), 1u) << events.err();
    EXPECT_TRUE(events.out().empty()) << events.out();

    panel->SendEventNow("A3");
    ASSERT_TRUE(events.WaitForOutput("\"kind\":\"event\"")) << events.out() << events.err();
    ASSERT_TRUE(events.WaitForError("the panel is heard again after ")) << events.err();
    events.Signal(SIGINT);
    EXPECT_EQ(events.Finish(), kExitInterrupted) << events.err();
    ExpectStreamsApart(events);
    EXPECT_EQ(Count(events.err(), "listening to the panel"), 1u) << events.err();

    // The --log file: the notices, and what the panel sent, which the driver's lines there (without
    // --trace) do not hold.
    const std::string logged = FileText(log);
    for (const std::string& part : {"[kesmzn] " + listening, "[kesmzn] " + silent, std::string("[kesmzn] event A3 :05A3")}) {
        EXPECT_NE(logged.find(part), std::string::npos) << part << "\n" << logged;
    }
}

// As poll and watch: a port not there yet is waited for, and what is listened to said once it opens.
TEST(ToolEventsLine, APortMissingAtTheStartIsWaitedForThenListenedTo) {
    TestFolder folder;
    ChildProcess events(Kesmzn({"events", "--port", "PANEL", "--json"}), QuickListener(folder));
    ASSERT_TRUE(events.WaitForError("; waiting for it: trying again in 0.5 s")) << events.err();
    EXPECT_EQ(events.err().find("listening"), std::string::npos) << events.err();
    const auto panel = QuietPanel([&](sim::PanelConfig config) { return StartPanel(folder, config); });
    const std::string opened = "port PANEL (" + panel->DevicePath() + ") opened after ";
    ASSERT_TRUE(events.WaitForError("listening to the panel on PANEL (" + panel->DevicePath() + ")", 20s)) << events.err();
    EXPECT_LT(events.err().find(opened), events.err().find("listening")) << events.err();
    panel->SendEventNow("A4");
    ASSERT_TRUE(events.WaitForOutput("\"code\":\"A4\"")) << events.out() << events.err();
    events.Signal(SIGINT);
    EXPECT_EQ(events.Finish(), kExitInterrupted) << events.err();
    ExpectStreamsApart(events);
}

// A panel on a line that can be taken away and given back, as the port name PANEL.
class PanelLine {
public:
    virtual ~PanelLine() = default;
    virtual sim::Panel& panel() = 0;
    virtual void GoAway() = 0;
    virtual void ComeBack() = 0;
};

// The simulator's own pseudo-terminal: when it stops, its device and its link go.
class OwnPty : public PanelLine {
public:
    explicit OwnPty(const TestFolder& folder) : folder_(folder) { Start(); }
    sim::Panel& panel() override { return *panel_; }
    void GoAway() override { panel_->Stop(); }
    void ComeBack() override { Start(); }

private:
    void Start() { panel_ = QuietPanel([&](sim::PanelConfig config) { return StartPanel(folder_, config); }); }
    const TestFolder& folder_;
    std::unique_ptr<sim::Panel> panel_;
};

// socat between the port name's pseudo-terminal and the panel's, a device without modem lines. The
// panel waits on its side and takes the new line when socat is back.
class BehindSocat : public PanelLine {
public:
    explicit BehindSocat(const TestFolder& folder)
        : link_(folder.devices() / "PANEL"), inner_(folder.path() / "inner"), log_(folder.path() / "socat.log") {
        Start();
        panel_ = QuietPanel([&](sim::PanelConfig config) { return sim::StartOnDevice(inner_.string(), config); });
    }
    sim::Panel& panel() override { return *panel_; }
    // Stopped, socat removes its links. (Killed, it would leave them pointing at pseudo-terminal numbers
    // that any program on the machine may be given next, and the port would open a stranger's terminal.)
    void GoAway() override {
        socat_->Signal(SIGTERM);
        socat_->Finish();
    }
    void ComeBack() override { Start(); }

private:
    void Start() {
        socat_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kesmzn::testing::FindProgram("socat"), "pty,rawer,link=" + link_.string(), "pty,rawer,link=" + inner_.string()},
            kesmzn::testing::LogFile{log_});
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && !(fs::exists(link_) && fs::exists(inner_))) std::this_thread::sleep_for(20ms);
    }
    fs::path link_;
    fs::path inner_;
    fs::path log_;
    std::unique_ptr<ChildProcess> socat_;
    std::unique_ptr<sim::Panel> panel_;
};

struct LossCase {
    const char* name;
    std::function<std::unique_ptr<PanelLine>(const TestFolder&)> start;
};

class LostPort : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostPort, SaidOnceReopenedAndTheNextEventShownOnceAndAcknowledged) {
    if (std::string(GetParam().name) == "BehindSocat" && kesmzn::testing::FindProgram("socat").empty()) {
        GTEST_SKIP() << "socat is not installed (scripts/test.sh installs it)";
    }
    TestFolder folder;
    const auto line = GetParam().start(folder);
    const fs::path log = folder.path() / "events.log";
    ChildProcess events(Kesmzn({"events", "--port", "PANEL", "--json", "--log", log.string()}), QuickListener(folder));
    ASSERT_TRUE(events.WaitForError("listening to the panel on PANEL")) << events.err();
    // The listener's first look comes a second after the port opened: the panel may repeat this one.
    line->panel().SendEventNow("A1");
    ASSERT_TRUE(line->panel().WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged == 1; }, 10s));
    ASSERT_TRUE(events.WaitForOutput("\"code\":\"A1\"")) << events.out() << events.err();

    line->GoAway();
    ASSERT_TRUE(events.WaitForError("port lost: PANEL (", 15s)) << events.out() << events.err();
    events.WaitFor([] { return false; }, 1500ms);  // a loss said at every look would show now
    EXPECT_EQ(Count(events.err(), "port lost"), 1u) << events.err();
    EXPECT_EQ(events.out().find("CheckUnsolicetedMessages"), std::string::npos) << "the driver's own line on it is left out";

    line->ComeBack();
    ASSERT_TRUE(events.WaitForError(" back after ", 20s)) << events.err();
    sim::Panel& panel = line->panel();
    const sim::Stats before = panel.Stats();
    panel.SendEventNow("A2");
    EXPECT_TRUE(panel.WaitFor([&](const sim::Stats& stats) { return stats.eventsAcknowledged > before.eventsAcknowledged; }, 10s))
        << events.err();
    events.WaitFor([] { return false; }, 1500ms);  // past the panel's tick: a repeat would have gone out
    const sim::Stats after = panel.Stats();
    EXPECT_EQ(after.eventsAcknowledged, before.eventsAcknowledged + 1);
    EXPECT_EQ(after.eventRepeats, before.eventRepeats) << "the event was sent once";
    events.Signal(SIGINT);
    EXPECT_EQ(events.Finish(), kExitInterrupted) << events.err();
    ExpectStreamsApart(events);

    // The stream: the first event (as often as it was sent), the loss, the return, the next event once;
    // nothing from the driver about the loss (the program's own lines say it).
    std::vector<std::string> seen;
    for (const std::string& text : Lines(events.out())) {
        const json object = json::parse(text);
        if (object["kind"] == "port") seen.push_back(object["text"].get<std::string>().rfind("port lost: ", 0) == 0 ? "lost" : "back");
        else seen.push_back(object["kind"].get<std::string>() + " " + object.value("code", ""));
    }
    const auto first = std::find_if(seen.begin(), seen.end(), [](const std::string& kind) { return kind != "event A1"; });
    EXPECT_NE(first, seen.begin()) << events.out();
    EXPECT_EQ(std::vector<std::string>(first, seen.end()), (std::vector<std::string>{"lost", "back", "event A2"})) << events.out();

    const std::string logged = FileText(log);
    for (const std::string part : {"[kesmzn] port lost: PANEL (", "[kesmzn] port PANEL (", " back after ", "[kesmzn] event A2 "}) {
        EXPECT_NE(logged.find(part), std::string::npos) << part << "\n" << logged;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostPort,
    ::testing::Values(LossCase{"OwnPseudoTerminal", [](const TestFolder& folder) -> std::unique_ptr<PanelLine> {
                                   return std::make_unique<OwnPty>(folder);
                               }},
                      LossCase{"BehindSocat", [](const TestFolder& folder) -> std::unique_ptr<PanelLine> {
                                   return std::make_unique<BehindSocat>(folder);
                               }}),
    [](const auto& testCase) { return testCase.param.name; });

// The port's loss and return as JSON lines: poll and events give them one shape (events adds its kind),
// and the loss names the device that was lost, which no longer resolves from the name.
TEST(PortLines, PollAndEventsSayTheLossAndTheReturnInOneShapeNamingTheDeviceLost) {
    const std::vector<std::string> commands[] = {
        {"poll", "007", "--interval", "100", "--json", "--port", "PANEL"},
        {"events", "--json", "--port", "PANEL"},
    };
    std::vector<std::set<std::string>> shapes;  // the fields of the lost and the back line, of each command
    for (const auto& arguments : commands) {
        TestFolder folder;
        auto panel = StartPanel(folder);
        const std::string lostDevice = panel->DevicePath();
        ChildProcess process(Kesmzn(arguments), QuickListener(folder));
        if (arguments[0] == "poll") {
            ASSERT_TRUE(process.WaitForOutput("\"value\":1")) << process.err();
        } else {
            ASSERT_TRUE(process.WaitForError("listening to the panel")) << process.err();
        }
        panel->Stop();
        ASSERT_TRUE(process.WaitForOutput("\"event\":\"port lost\"", 15s)) << arguments[0] << "\n" << process.out() << process.err();
        panel = StartPanel(folder);
        ASSERT_TRUE(process.WaitForOutput("\"event\":\"port back\"", 20s)) << arguments[0] << "\n" << process.out() << process.err();
        process.Signal(SIGINT);
        process.Finish(10s);

        json lost;
        json back;
        for (const std::string& line : Lines(process.out())) {
            const json object = json::parse(line);
            if (object.value("event", "") == "port lost") lost = object;
            if (object.value("event", "") == "port back") back = object;
        }
        ASSERT_TRUE(lost.is_object() && back.is_object()) << process.out();
        EXPECT_EQ(lost["port"], "PANEL") << arguments[0];
        EXPECT_EQ(lost["device"], lostDevice) << arguments[0] << ": the device lost, not what the name resolves to now";
        EXPECT_EQ(back["device"], panel->DevicePath()) << arguments[0];
        EXPECT_EQ(lost["text"].get<std::string>().rfind("port lost: PANEL", 0), 0u) << lost;
        EXPECT_NE(back["text"].get<std::string>().find(" back after "), std::string::npos) << back;
        if (arguments[0] == "events") {
            EXPECT_EQ(lost["kind"], "port");
            lost.erase("kind");
            back.erase("kind");
        }
        std::set<std::string> shape;
        for (const auto& [key, value] : lost.items()) shape.insert("lost." + key);
        for (const auto& [key, value] : back.items()) shape.insert("back." + key);
        shapes.push_back(shape);
    }
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0], shapes[1]) << "poll and events give the port's lines one shape";
}

}  // namespace
}  // namespace kesmzn::tool::testing
