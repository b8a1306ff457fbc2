// The panel changed while it runs: its commands in-process on a line read raw, and the control socket
// with clients of its own.
#include "kesmzn_sim/control.h"
#include "kesmzn_sim/panel.h"
#include "line_client.h"
#include "support/control_client.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kesmzn::sim {
namespace {

using namespace std::chrono_literals;
using client::LineClient;

// Frames with password 1234, written out by hand (":" count data LRC CR LF).
constexpr std::string_view kPointQuery7 = ":06091234660070DB\r\n";
// The LRC 0xCF comes from 09+12+34+72+00+70 = 0x131: its low byte is 0x31, and 0x100 − 0x31 =
// 0xCF. The panel's acknowledgement of this set carries that byte raw, as the garble test checks.
constexpr std::string_view kZoneSet7To2 = ":06091234720070CF\r\n";
constexpr std::string_view kAckA3 = ":01A35D\r\n";  // the LRC of the code alone: 0x100 - 0xA3

// Zone n starts in state n, so an answer names its zone and a changed zone stands out against its
// number. Password 1234 matches the hand-written frames above.
PanelConfig SixteenZones() {
    PanelConfig config;
    config.password = 1234;
    config.zones = 16;
    for (std::uint8_t i = 1; i <= 16; ++i) config.zoneStates.push_back(i);
    return config;
}

// Each test gets a fresh panel on a pseudo-terminal and a LineClient on its device, so no panel
// state carries from one test to the next. SetUp stops the test if the client did not open.
class PanelControl : public ::testing::Test {
protected:
    void SetUp() override {
        panel = StartOnPty(SixteenZones());
        client = std::make_unique<LineClient>(panel->DevicePath());
        ASSERT_TRUE(client->ok());
    }

    // Runs one control line against the panel in-process, passing start as the zero from which the
    // time command counts.
    std::string Run(std::string_view line) { return RunControlCommand(*panel, line, start); }

    // Set when the fixture is built. TimeIsOnTheLogsClock moves it 2.5 s back, so the time command
    // has a known floor.
    Clock::time_point start = Clock::now();
    std::unique_ptr<Panel> panel;
    std::unique_ptr<LineClient> client;
};

// One control line and the exact answer it must get.
struct CommandCase {
    const char* line;
    const char* answer;
};

// Each line against a panel of sixteen zones, zone n in state n, every mode 0 (stats first: the events
// asked for below go out meanwhile).
constexpr CommandCase kCommandCases[] = {
    {"stats", "ok commands 0 answered 0 garbled 0 unheard 0; events 0 acknowledged 0 repeated 0 unrecognised 0"},
    {"zone 7 2", "ok zone 7 is 2"},
    {"zone 7", "ok zone 7 is 7"},
    {"  zone\t16   255 ", "ok zone 16 is 255"},
    {"zone 17 1", "error: the panel has zones 1 to 16, not 17"},
    {"zone 0 1", "error: the panel has zones 1 to 16, not 0"},
    {"zone 7 256", "error: a zone state is 0 to 255, not 256"},
    {"zone 7 2x", "error: a zone state is 0 to 255, not 2x"},
    {"zone", "error: usage: zone N [STATE]"},
    {"zone 1 2 3", "error: usage: zone N [STATE]"},
    {"mode 5 3", "ok mode 5 is 3"},
    {"mode 19", "ok mode 19 is 0"},
    {"mode 20 1", "error: the modes are 1 to 19, not 20"},
    {"event", "ok event line queued"},
    {"event a3", "ok event A3 queued"},
    {"event A", "error: an event code is two hexadecimal digits, not A"},
    {"event G1", "error: an event code is two hexadecimal digits, not G1"},
    {"silent 0", "ok silent for 0 ms"},
    {"silent -5", "error: a silence is 0 to 86400000 ms, not -5"},
    {"garbage 0", "ok garbage for the next 0 commands"},
    {"garbage many", "error: a count of commands is 0 to 1000000, not many"},
    {"help", "ok commands: zone N [STATE], mode N [VALUE], event [CODE], silent MS, garbage N, stats, time, help"},
    {"", "error: an empty line (help lists the commands)"},
    {"fly 3", "error: unknown command fly (help lists the commands)"},
};

TEST_F(PanelControl, EachCommandLineGetsItsAnswer) {
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(c.line);
        // The table runs in order on one panel, so every zone and mode a case may change is put
        // back first. Without this, "zone 7" after "zone 7 2" would answer 2 instead of 7.
        panel->SetZoneState(7, 7);
        panel->SetZoneState(16, 16);
        panel->SetMode(5, 0);
        EXPECT_EQ(Run(c.line), c.answer);
    }
}

TEST_F(PanelControl, ZoneAndModeSetsAreWhatTheDriverReadsNext) {
    EXPECT_EQ(Run("zone 7 2"), "ok zone 7 is 2");
    EXPECT_EQ(Run("mode 5 3"), "ok mode 5 is 3");
    EXPECT_EQ(panel->ZoneState(7), 2);
    EXPECT_EQ(panel->Mode(5), 3);
    // The set came through the control line, yet the driver's point query must see it. The first
    // line back is only checked for its colon. The state is read from the second line at offset
    // 15, after the colon, the count and the twelve echoed data characters.
    client->send(kPointQuery7);
    EXPECT_EQ(client->readLine().substr(0, 1), ":");
    EXPECT_EQ(client->readLine().substr(15, 2), "02");
}

TEST_F(PanelControl, TimeIsOnTheLogsClock) {
    start = Clock::now() - 2500ms;
    const std::string answer = Run("time");
    ASSERT_EQ(answer.substr(0, 8), "ok time ");
    // std::stod reads the seconds after the prefix. Since the count starts from start, which was
    // moved 2.5 s back, the answer cannot be below 2.5.
    const double seconds = std::stod(answer.substr(8));
    EXPECT_GE(seconds, 2.5);
    EXPECT_LT(seconds, 60.0);  // generous: a loaded machine
}

TEST_F(PanelControl, AnEventAskedForGoesOutAtOnceAndARecognisedOneWaitsForItsAcknowledgement) {
    // No --events interval: nothing goes out unless asked for.
    panel->SendEventNow("A3");
    // No event interval is configured, so the only line on the wire is the one asked for. Its data
    // count 05 comes first, then the code.
    const std::string line = client->readLine();
    ASSERT_EQ(line.substr(0, 5), ":05A3") << line;
    EXPECT_EQ(panel->Stats().eventsEmitted, 1u);
    // Asked for again while pending: the same line again, not a second event.
    panel->SendEventNow("A3");
    // The repeat is byte for byte the pending line, and it counts as a repeat, not as a second
    // emission.
    EXPECT_EQ(client->readLine(), line);
    client->send(kAckA3);
    // WaitFor polls Stats until the predicate holds or 2 s pass, because the panel reads the
    // acknowledgement on its own side of the line.
    ASSERT_TRUE(panel->WaitFor([](const Stats& s) { return s.eventsAcknowledged == 1; }, 2s));

    panel->SendEventNow();  // the next free recognised code
    // With nothing pending, the call without a code picks A0.
    EXPECT_EQ(client->readLine().substr(0, 5), ":05A0");
    panel->SendEventNow("5F");  // not one the driver knows: sent once, never repeated
    EXPECT_EQ(client->readLine().substr(0, 5), ":055F");
    // Three events went out, but the unrecognised 5F is counted apart: eventsEmitted is 2 (A3 and
    // A0), unrecognisedEmitted is 1, and the one resend of A3 is the single repeat.
    const Stats stats = panel->Stats();
    EXPECT_EQ(stats.eventsEmitted, 2u);
    EXPECT_EQ(stats.eventRepeats, 1u);
    EXPECT_EQ(stats.unrecognisedEmitted, 1u);
    // The method takes upper-case codes only. The control line "event a3" is still accepted and
    // reported as A3, as the table shows.
    EXPECT_THROW(panel->SendEventNow("a3"), std::invalid_argument);
}

TEST_F(PanelControl, ASilentPanelHearsNothingSendsNothingAndThenAnswersAgain) {
    // For 600 ms the panel neither acts on what it reads nor writes anything. The zone set and the
    // event requested inside that window test both halves.
    panel->SilentFor(600ms);
    client->send(kZoneSet7To2);
    panel->SendEventNow("A1");
    // 300 ms of quiet ends well inside the 600 ms silence, so nothing may have arrived by then.
    EXPECT_EQ(client->readUntilQuiet(300ms), "");
    EXPECT_EQ(panel->ZoneState(7), 7) << "a command heard while silent is not carried out";
    // After the silence the event asked for goes out, and the panel answers again.
    EXPECT_EQ(client->readLine(2000ms).substr(0, 5), ":05A1");
    client->send(kPointQuery7);
    ASSERT_TRUE(panel->WaitFor([](const Stats& s) { return s.commandsAnswered == 1; }, 2s));
    const Stats stats = panel->Stats();
    // The zone set heard while silent counts as one unheard line, not as a received command. The
    // one received command is the point query.
    EXPECT_EQ(stats.linesUnheard, 1u);
    EXPECT_EQ(stats.commandsReceived, 1u);
    // A zero silence cuts a 10 s one short, so a later SilentFor replaces the earlier one rather
    // than adding to it.
    panel->SilentFor(10s);
    panel->SilentFor(0ms);  // ends it
    // The earlier query's answer was never read. Flushing before the new query keeps those bytes
    // from being taken as its answer.
    client->flush();
    client->send(kPointQuery7);
    EXPECT_EQ(client->readLine().substr(0, 1), ":");
}

TEST_F(PanelControl, GarbledCommandsGetBytesThatAreNoFrameAndChangeNothing) {
    // The next two commands are each answered with bytes that hold no colon and end in CR LF.
    // Neither is carried out, so zone 7 stays 7.
    panel->GarbleNext(2);
    for (int i = 0; i < 2; ++i) {
        client->send(kZoneSet7To2);
        const std::string answer = client->readLine();
        EXPECT_EQ(answer.find(':'), std::string::npos) << answer;
        EXPECT_EQ(answer.substr(answer.size() - 2), "\r\n");
        EXPECT_EQ(panel->ZoneState(7), 7);
    }
    client->send(kZoneSet7To2);
    // The third zone set is heard and carried out. Its acknowledgement is a colon, then the
    // command's own LRC 0xCF as one raw byte, then CR LF.
    EXPECT_EQ(client->readLine(), std::string(":") + static_cast<char>(0xCF) + "\r\n");
    EXPECT_EQ(panel->ZoneState(7), 2);
    const Stats stats = panel->Stats();
    // Garbled answers count as received but not as answered: 3 received, 1 answered, 2 garbled.
    EXPECT_EQ(stats.garbledAnswers, 2u);
    EXPECT_EQ(stats.commandsReceived, 3u);
    EXPECT_EQ(stats.commandsAnswered, 1u);
}

using kesmzn::testing::ControlClient;

// Members are built in declaration order, and path needs folder to exist before it. Each test
// starts the socket itself, so it decides when the socket begins listening.
class ControlSocketTest : public ::testing::Test {
protected:
    const kesmzn::testing::TempFolder folder{"kesmzn-sim-control"};
    const std::string path = (folder.path() / "control").string();
    std::unique_ptr<Panel> panel = StartOnPty(SixteenZones());
};

TEST_F(ControlSocketTest, ClientsAtOnceEachGetTheirAnswersAndTheFileGoesAtStop) {
    auto control = StartControlSocket(*panel, path, Clock::now());
    ControlClient first(path);
    ControlClient second(path);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(second.connected());
    // A line may come in pieces and end with CR LF; several lines may come in one write.
    first.Send("zone 3");
    // Two lines in one write get two answers, in order. The second line queries the mode the first
    // one set.
    second.Send("mode 2 9\nmode 2\r\n");
    // These bytes complete first's "zone 3" into "zone 3 5". Partial lines are kept per client, so
    // second's traffic in between does not mix in.
    first.Send(" 5\r\n");
    // Socket answers end in LF alone, whatever ending the line came with.
    EXPECT_EQ(first.ReadLine(), "ok zone 3 is 5\n");
    EXPECT_EQ(second.ReadLine(), "ok mode 2 is 9\n");
    EXPECT_EQ(second.ReadLine(), "ok mode 2 is 9\n");
    EXPECT_EQ(panel->ZoneState(3), 5);
    {
        ControlClient third(path);  // one after the other too
        third.Send("zone 3\n");
        EXPECT_EQ(third.ReadLine(), "ok zone 3 is 5\n");
    }
    // 600 bytes without an LF pass the 512-byte limit, so the server answers with an error and
    // closes this client. Second keeps working.
    first.Send(std::string(600, 'x'));
    EXPECT_EQ(first.ReadLine(), "error: a line longer than 512 bytes; closed\n");
    EXPECT_TRUE(first.Closed());
    second.Send("stats\n");
    EXPECT_EQ(second.ReadLine().substr(0, 12), "ok commands ");

    // Stop removes the socket file and closes the clients still connected.
    control->Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(second.Closed());
}

TEST_F(ControlSocketTest, AClientBeyondSixteenIsToldAndClosed) {
    auto control = StartControlSocket(*panel, path, Clock::now());
    std::vector<std::unique_ptr<ControlClient>> clients;
    // Each client makes one round trip before the next one connects, so the server has taken all
    // sixteen before the extra one arrives.
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<ControlClient>(path));
        clients.back()->Send("zone 1\n");
        ASSERT_EQ(clients.back()->ReadLine(), "ok zone 1 is 1\n") << i;
    }
    ControlClient extra(path);
    // The seventeenth client is told without sending anything, and is then closed.
    EXPECT_EQ(extra.ReadLine(), "error: 16 control clients already; try again later\n");
    EXPECT_TRUE(extra.Closed());
    // Dropping one client frees a place only once the server notices the hang-up. Hence up to 20
    // attempts, each with a new client.
    clients.pop_back();
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {  // the server sees the hang-up first
        ControlClient retry(path);
        retry.Send("zone 1\n");
        answered = retry.ReadLine() == "ok zone 1 is 1\n";
    }
    EXPECT_TRUE(answered);
}

TEST_F(ControlSocketTest, AStaleSocketIsReplacedALiveOneAndAnythingElseRefused) {
    {
        // Left by a program killed outright: a socket file nobody listens on.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        // The braces zero sun_path, so copying the path without its NUL still leaves it
        // terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Closing without an unlink leaves the socket file in place with nobody listening on it.
        close(stale);
    }
    // The stale file is replaced, and this panel now serves the path.
    auto control = StartControlSocket(*panel, path, Clock::now());
    ControlClient client(path);
    client.Send("zone 2\n");
    EXPECT_EQ(client.ReadLine(), "ok zone 2 is 2\n");

    auto other = StartOnPty(SixteenZones());
    try {
        // A second panel asking for a path that a live program listens on must throw, and must
        // leave the first panel's socket alone.
        StartControlSocket(*other, path, Clock::now());
        ADD_FAILURE() << "a socket a running panel listens on was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("another running program listens on the control socket"),
                  std::string::npos)
            << error.what();
    }
    client.Send("zone 2\n");
    EXPECT_EQ(client.ReadLine(), "ok zone 2 is 2\n") << "the first panel keeps its socket";

    const std::string file = (folder.path() / "file").string();
    std::ofstream(file) << "kept\n";
    // A regular file at the path is refused, and the file is not deleted.
    EXPECT_THROW(StartControlSocket(*other, file, Clock::now()), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // 125 characters are more than sun_path can hold, so the address cannot be built and the call
    // throws.
    EXPECT_THROW(StartControlSocket(*other, "/tmp/" + std::string(120, 'a'), Clock::now()), std::runtime_error);
}

}  // namespace
}  // namespace kesmzn::sim
