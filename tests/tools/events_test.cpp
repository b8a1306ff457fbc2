// kesmzn events: the panel's events, its other lines and the driver's complaints as lines on standard
// output, in each format, against a panel that sends events (every other line with a code the driver
// refuses), and a late reply put on the line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "text/exit_status.h"
#include "panel_on_link.h"

namespace kesmzn::tool::testing {
namespace {

using nlohmann::json;

sim::PanelConfig EventfulPanel() {
    sim::PanelConfig config = PanelConfig(12);
    config.eventIntervalSeconds = 0.3;
    config.unrecognisedEvery = 2;
    return config;
}

// The listener looks at the line often, so that every event is acknowledged before it is sent again.
Environment QuickListener(const TestFolder& folder) {
    Environment environment = folder.Env();
    environment["ZUBPRO_TICK_MS"] = "50";
    return environment;
}

constexpr const char* kDated = "9999-99-99 99:99:99.999";

TEST(ToolEvents, EachFormatGivesThePanelsEventsItsOtherLinesAndTheDriversComplaints) {
    TestFolder folder;
    const auto panel = StartPanel(folder, EventfulPanel());
    const struct {
        const char* format;  // nullptr: text
    } cases[] = {{nullptr}, {"--csv"}, {"--json"}};
    for (const auto& each : cases) {
        std::vector<std::string> arguments = {"events", "--port", "PANEL", "--count", "8"};
        if (each.format != nullptr) arguments.push_back(each.format);
        const std::string name = each.format != nullptr ? each.format : "text";
        const Result result = RunProgram(Kesmzn(arguments), QuickListener(folder));
        ASSERT_EQ(result.status, 0) << name << "\n" << result.err;
        std::vector<std::string> lines = Lines(result.out);
        if (name == "--csv") {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "time,kind,code,line,text") << "the panel's line named as in JSON";
            lines.erase(lines.begin());
        }
        int panelEvents = 0;
        bool refusedCodeSent = false;  // before the last event: its verdict had time to come
        for (const std::string& line : lines) {
            std::string kind;
            std::string code;
            std::string text;
            if (name == "--json") {
                const json object = json::parse(line);
                ASSERT_TRUE(object.contains("time")) << line;
                EXPECT_EQ(object["time"].get<std::string>()[10], 'T') << line;
                kind = object["kind"];
                if (kind != "driver") {
                    code = object["code"];
                    text = object["line"];
                } else {
                    text = object["text"];
                }
            } else {
                ASSERT_TRUE(Shaped(line.substr(0, 23), kDated)) << name << ": " << line;
                const std::string rest = line.substr(name == "--csv" ? 24 : 25);
                if (name == "--csv") {
                    const std::size_t first = rest.find(',');
                    const std::size_t second = rest.find(',', first + 1);
                    kind = rest.substr(0, first);
                    code = rest.substr(first + 1, second - first - 1);
                    // The panel's line in the column "line", a message in "text", the other one empty.
                    const std::string fields = rest.substr(second + 1);
                    if (kind != "driver") {
                        ASSERT_TRUE(fields.ends_with(",")) << line;
                        text = fields.substr(0, fields.size() - 1);
                    } else {
                        ASSERT_TRUE(fields.starts_with(",")) << line;
                        text = fields.substr(1);
                    }
                } else {
                    const auto words = Words(rest);
                    ASSERT_GE(words.size(), 2u) << line;
                    kind = words[0];
                    if (kind != "driver") {
                        code = words[1];
                        text = words[2];
                    } else {
                        text = rest.substr(rest.find(words[1]));
                    }
                }
            }
            if (kind == "event" || kind == "other") {
                // The line with the refused code is shown once, as another line: never as an event,
                // and the driver's complaint about it is that line.
                EXPECT_EQ(kind == "other", code == "5F") << line;
                if (kind == "other" && panelEvents < 7) refusedCodeSent = true;
                if (kind == "event") ++panelEvents;
                EXPECT_EQ(text.rfind(':', 0), 0u) << "the line as the panel sent it: " << line;
                EXPECT_EQ(text.substr(3, 2), code) << line;
                EXPECT_EQ(text.find("\\r"), std::string::npos) << "no line end: " << line;
            } else {
                EXPECT_EQ(kind, "driver") << line;
                EXPECT_EQ(text.find("Unrecognize Command"), std::string::npos) << "shown as the line itself: " << line;
            }
        }
        EXPECT_EQ(panelEvents, 8) << name << "\n" << result.out;
        EXPECT_TRUE(refusedCodeSent) << name << ": every other new line has code 5F\n" << result.out;
        EXPECT_EQ(result.out.find("Unsoliceted Thread"), std::string::npos) << "the listener's own start is no news";
    }
}

TEST(ToolEvents, EachLineReachesAPipeAsItComesAndCtrlCEndsWith130) {
    TestFolder folder;
    const auto panel = StartPanel(folder, EventfulPanel());
    ChildProcess events(Kesmzn({"events", "--port", "PANEL"}), folder.Env());
    ASSERT_TRUE(events.started());
    ASSERT_TRUE(events.WaitForOutput("  event   ", 20s)) << events.out() << events.err();
    events.Signal(SIGINT);
    EXPECT_EQ(events.Finish(), kExitInterrupted) << events.err();
}

// What the listener received that is not an event is shown as what it is: an event whose line came in
// two reads of the listener's (the second holding the rest of it) once, a reply that came too late and
// a stray acknowledgement as themselves, never as events.
TEST(ToolEvents, AnEventSplitAcrossTwoReadsIsOneAndALateReplyIsAReply) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    config.eventIntervalSeconds = 0.3;
    const auto panel = StartPanel(folder, config);
    ChildProcess events(Kesmzn({"events", "--port", "PANEL", "--json"}), QuickListener(folder));
    // One event of the panel's own shows the listener at work; the rest are put on the line by hand.
    ASSERT_TRUE(events.WaitForOutput("\"kind\":\"event\"", 20s)) << events.out() << events.err();
    panel->SetEventGeneration(false);
    ASSERT_TRUE(panel->WaitFor([](const sim::Stats& stats) { return stats.eventsAcknowledged == stats.eventsEmitted; }, 10s));
    std::this_thread::sleep_for(300ms);
    events.Pump(100ms);
    const std::size_t before = Lines(events.out()).size();
    const std::string event = ":05A0000100203F\r\n";
    panel->SendRaw(event.substr(0, 7));
    std::this_thread::sleep_for(400ms);  // longer than the pause that ends a listener's read
    panel->SendRaw(event.substr(7));
    panel->SendRaw(":08091234660010020039\r\n");  // a zone reply, LRC 0x39 over its data pairs
    panel->SendRaw(":\x9A\r\n");
    ASSERT_TRUE(events.WaitForOutput("\"kind\":\"ack\"", 20s)) << events.out();
    events.Signal(SIGINT);
    EXPECT_EQ(events.Finish(), kExitInterrupted) << events.err();
    std::vector<json> panelLines;
    const std::vector<std::string> lines = Lines(events.out());
    for (std::size_t i = before; i < lines.size(); ++i) {
        const json object = json::parse(lines[i]);
        if (object["kind"] != "driver") panelLines.push_back(object);
    }
    ASSERT_EQ(panelLines.size(), 3u) << events.out();
    EXPECT_EQ(panelLines[0]["kind"], "event");
    EXPECT_EQ(panelLines[0]["line"], ":05A0000100203F");
    EXPECT_EQ(panelLines[1]["kind"], "reply");
    EXPECT_EQ(panelLines[1]["code"], "09");
    EXPECT_EQ(panelLines[1]["line"], ":08091234660010020039");
    EXPECT_EQ(panelLines[2]["kind"], "ack");
    EXPECT_EQ(panelLines[2]["line"], ":\\x9A");
}

TEST(ToolEvents, CsvAndJsonTogetherAreAUsageError) {
    const Result result = RunProgram(Kesmzn({"events", "--csv", "--json"}));
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_EQ(result.err.rfind("kesmzn events: ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
