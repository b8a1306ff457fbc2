// kesmzn events: the panel's spontaneous lines and the driver's complaints as lines on standard output,
// in each format, against a panel that sends events (every other one with a code the driver refuses).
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

TEST(ToolEvents, EachFormatGivesThePanelsLinesAndTheDriversComplaints) {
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
            EXPECT_EQ(lines.front(), "time,kind,code,text");
            lines.erase(lines.begin());
        }
        int panelLines = 0;
        bool refusedCodeSent = false;  // before the last panel line: its complaint had time to come
        bool refusedCode = false;
        for (const std::string& line : lines) {
            std::string kind;
            std::string code;
            std::string text;
            if (name == "--json") {
                const json object = json::parse(line);
                ASSERT_TRUE(object.contains("time")) << line;
                EXPECT_EQ(object["time"].get<std::string>()[10], 'T') << line;
                kind = object["kind"];
                if (kind == "event") {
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
                    text = rest.substr(second + 1);
                } else {
                    const auto words = Words(rest);
                    ASSERT_GE(words.size(), 2u) << line;
                    kind = words[0];
                    if (kind == "event") {
                        code = words[1];
                        text = words[2];
                    } else {
                        text = rest.substr(rest.find(words[1]));
                    }
                }
            }
            if (kind == "event") {
                if (refusedCodeSent == false && code == "5F" && panelLines < 7) refusedCodeSent = true;
                ++panelLines;
                EXPECT_EQ(text.rfind(':', 0), 0u) << "the line as the panel sent it: " << line;
                EXPECT_EQ(text.substr(3, 2), code) << line;
                EXPECT_EQ(text.find("\\r"), std::string::npos) << "no line end: " << line;
            } else {
                EXPECT_EQ(kind, "driver") << line;
                refusedCode = refusedCode || text.find("Unrecognize Command -> 5F") != std::string::npos;
            }
        }
        EXPECT_EQ(panelLines, 8) << name << "\n" << result.out;
        EXPECT_TRUE(refusedCodeSent) << name << ": every other new line has code 5F\n" << result.out;
        EXPECT_TRUE(refusedCode) << name << ": the driver's complaint about code 5F\n" << result.out;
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

TEST(ToolEvents, CsvAndJsonTogetherAreAUsageError) {
    const Result result = RunProgram(Kesmzn({"events", "--csv", "--json"}));
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_EQ(result.err.rfind("kesmzn events: ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace kesmzn::tool::testing
