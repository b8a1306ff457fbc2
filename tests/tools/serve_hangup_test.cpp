// A hang-up signal: kesmzn serve opens its --log file again (log rotation) and serves on; the other
// long-running commands still end on it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "serve_peers.h"
#include "text/exit_status.h"

namespace kesmzn::tool::testing {
namespace {

std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ToolServeHangUp, EachHangUpOpensTheLogAgainAndTheGatewayServesOnUntilSigterm) {
    TestFolder folder;
    sim::PanelConfig config = PanelConfig(12);
    auto panel = StartPanel(folder, config);
    const fs::path log = folder.path() / "serve.log";
    Gateway gateway;
    StartGateway(gateway, folder, {"--log", log.string()});
    ASSERT_TRUE(gateway.serve->WaitForError("the panel answers", 20s)) << gateway.serve->err();
    auto zone = Subscribe(gateway.mqtt, "kesmzn/01/zone/003");
    ASSERT_TRUE(zone->WaitForOutput("kesmzn/01/zone/003 1\n", 10s)) << zone->out();

    for (int rotation = 1; rotation <= 3; ++rotation) {
        SCOPED_TRACE(rotation);
        // As logrotate does: the file moved away, then the signal.
        const fs::path rotated = folder.path() / ("serve.log." + std::to_string(rotation));
        fs::rename(log, rotated);
        gateway.serve->Signal(SIGHUP);
        ASSERT_TRUE(gateway.serve->WaitFor(
            [&] { return Count(gateway.serve->err(), "hang-up signal: the log file " + log.string() + " opened again") ==
                         static_cast<std::size_t>(rotation); },
            10s))
            << gateway.serve->err();
        EXPECT_TRUE(fs::exists(log));
        // Still serving: a change on the panel reaches the subscriber.
        const std::uint8_t state = rotation % 2 == 1 ? 2 : 1;
        panel->SetZoneState(3, state);
        EXPECT_TRUE(zone->WaitForOutput("kesmzn/01/zone/003 " + std::to_string(state) + "\n", 10s)) << zone->out();
        // The driver's lines after the signal go to the new file: a line with a code it does not know
        // is one it logs without --trace.
        panel->SendEventNow("5F");
        EXPECT_TRUE(WaitUntil([&] { return FileText(log).find("5F") != std::string::npos; }, 10s))
            << "nothing logged in the new file";
    }
    EXPECT_NE(FileText(folder.path() / "serve.log.1").find("ColdStart"), std::string::npos)
        << "the lines before the first signal stay in the file moved away";
    EXPECT_EQ(FileText(folder.path() / "serve.log.1").find("5F"), std::string::npos);

    // Several at once: each one answered at most once, none ends it.
    for (int i = 0; i < 5; ++i) gateway.serve->Signal(SIGHUP);
    EXPECT_TRUE(gateway.serve->WaitFor([&] { return Count(gateway.serve->err(), "opened again") >= 4; }, 10s));
    panel->SetZoneState(3, 2);
    EXPECT_TRUE(zone->WaitForOutput("kesmzn/01/zone/003 2\n", 10s)) << zone->out();
    EXPECT_TRUE(gateway.serve->Running());

    gateway.serve->Signal(SIGTERM);
    EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
    EXPECT_NE(gateway.serve->err().find("stopped"), std::string::npos) << gateway.serve->err();
}

TEST(ToolServeHangUp, WithoutALogFileAHangUpIsSaidAndIgnoredAndWithJsonItIsALine) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    Gateway gateway;
    StartGateway(gateway, folder, {"--json"});
    ASSERT_TRUE(gateway.serve->WaitForOutput("\"event\":\"panel online\"", 20s)) << gateway.serve->out();
    gateway.serve->Signal(SIGHUP);
    EXPECT_TRUE(gateway.serve->WaitForOutput("\"event\":\"hang-up\"", 10s)) << gateway.serve->out();
    EXPECT_TRUE(gateway.serve->Running());
    gateway.serve->Signal(SIGINT);
    EXPECT_EQ(gateway.serve->Finish(), 0) << gateway.serve->err();
}

// The other long-running commands keep their old meaning of a hang-up: the end, with 130.
TEST(ToolServeHangUp, PollAndEventsStillEndOnAHangUp) {
    TestFolder folder;
    auto panel = StartPanel(folder);
    // --trace: the driver's log on standard error shows that the command runs, signals collected.
    const std::vector<std::string> cases[] = {
        {"poll", "001", "--port", "PANEL", "--interval", "200", "--trace"},
        {"events", "--port", "PANEL", "--trace"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        ChildProcess command(Kesmzn(arguments), folder.Env());
        ASSERT_TRUE(command.WaitForError("KesMZN", 10s)) << command.err();
        command.Signal(SIGHUP);
        EXPECT_EQ(command.Finish(10s), kExitInterrupted) << command.err();
    }
}

}  // namespace
}  // namespace kesmzn::tool::testing
