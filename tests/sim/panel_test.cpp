// The simulated panel end to end on a line, talked to with raw reads and writes (not the driver).
#include "kesmzn_sim/frame.h"
#include "kesmzn_sim/panel.h"
#include "line_client.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/socket.h>
#include <thread>

namespace kesmzn::sim {
namespace {

using namespace std::chrono_literals;
using client::LineClient;
using client::Millis;

// Frames with password 1234, written out by hand (":" count data LRC CR LF).
constexpr std::string_view kPointQuery7 = ":06091234660070DB\r\n";
constexpr std::string_view kModeQuery7 = ":05081234680743\r\n";
constexpr std::string_view kBlockQuery = ":04061234664E\r\n";
constexpr std::string_view kZoneSet7To2 = ":06091234720070CF\r\n";
constexpr std::string_view kModeSet5To3 = ":05071234305033\r\n";
constexpr std::string_view kModeQuery5 = ":05081234680545\r\n";
constexpr std::string_view kAckA0 = ":01A060\r\n";

// The acknowledgement: ":" and the command frame's LRC as one raw byte.
std::string ackOf(std::uint8_t lrc) { return std::string(":") + static_cast<char>(lrc) + "\r\n"; }

std::string sixteenValues() { return "0102030405060708090A0B0C0D0E0F10"; }

class PanelOnLine : public ::testing::Test {
protected:
    void start(PanelConfig config = sixteenZones()) {
        panel = StartOnPty(std::move(config));
        client = std::make_unique<LineClient>(panel->DevicePath());
        ASSERT_TRUE(client->ok());
    }

    // The sixteen zones, with the panel's first event line waiting unread on the line.
    void startWithAnEventWaiting() {
        PanelConfig config = sixteenZones();
        config.eventIntervalSeconds = 0.3;
        start(config);
        ASSERT_TRUE(panel->WaitFor([](const Stats& s) { return s.eventsEmitted == 1; }, 2s));
        ASSERT_TRUE(client->waitReadable(1s));
    }

    static PanelConfig sixteenZones() {
        PanelConfig config;
        config.password = 1234;
        config.zones = 16;
        for (std::uint8_t i = 1; i <= 16; ++i) config.zoneStates.push_back(i);
        config.modes[7] = 0x2A;
        return config;
    }

    // The answer to one frame: its acknowledgement line and its reply line.
    std::pair<std::string, std::string> exchange(std::string_view frame) {
        client->flush();
        EXPECT_TRUE(client->send(frame));
        std::string ack = client->readLine();
        std::string reply = client->readLine();
        return {ack, reply};
    }

    std::unique_ptr<Panel> panel;
    std::unique_ptr<LineClient> client;
};

TEST_F(PanelOnLine, ModeQueryGetsTheRawByteAcknowledgementThenTheValueAt13) {
    start();
    const auto [ack, reply] = exchange(kModeQuery7);
    EXPECT_EQ(ack, ackOf(0x43));
    EXPECT_EQ(reply, ":0608123468072A19\r\n");
    EXPECT_EQ(reply.substr(13, 2), "2A");
}

TEST_F(PanelOnLine, PointQueryReplyCarriesTheStateAndARightLrc) {
    start();
    const auto [ack, reply] = exchange(kPointQuery7);
    EXPECT_EQ(ack, ackOf(0xDB));
    // State 07 at 15-16; the LRC over 09 12 34 66 00 70 07 00 (sum 0x12C) is 0xD4, at 19-20.
    EXPECT_EQ(reply, ":080912346600700700D4\r\n");
}

TEST_F(PanelOnLine, BlockQueryAnswersAllSixteenZones) {
    start();
    const auto [ack, reply] = exchange(kBlockQuery);
    EXPECT_EQ(ack, ackOf(0x4E));
    EXPECT_EQ(reply, ":0F06" + sixteenValues() + "78\r\n");
}

TEST_F(PanelOnLine, SetCommandsChangeTheStateAndLaterQueriesShowIt) {
    start();
    auto [ack, reply] = exchange(kZoneSet7To2);
    EXPECT_EQ(ack, ackOf(0xCF));
    EXPECT_EQ(reply, ":020900F7\r\n");
    EXPECT_EQ(panel->ZoneState(7), 2);
    EXPECT_EQ(exchange(kPointQuery7).second.substr(15, 2), "02");

    std::tie(ack, reply) = exchange(kModeSet5To3);
    EXPECT_EQ(ack, ackOf(0x33));
    EXPECT_EQ(reply, ":020700F9\r\n");
    EXPECT_EQ(panel->Mode(5), 3);
    EXPECT_EQ(exchange(kModeQuery5).second.substr(13, 2), "03");

    // State set from the test side is what the panel reports.
    panel->SetZoneState(7, 0xC4);
    EXPECT_EQ(exchange(kPointQuery7).second.substr(15, 2), "C4");

    const Stats stats = panel->Stats();
    EXPECT_EQ(stats.commandsReceived, 5u);
    EXPECT_EQ(stats.commandsAnswered, 5u);
    EXPECT_EQ(stats.perKind[static_cast<std::size_t>(CommandKind::ZoneSet)], 1u);
    EXPECT_EQ(stats.perKind[static_cast<std::size_t>(CommandKind::PointQuery)], 2u);
    EXPECT_EQ(stats.perKind[static_cast<std::size_t>(CommandKind::ModeSet)], 1u);
    EXPECT_EQ(stats.perKind[static_cast<std::size_t>(CommandKind::ModeQuery)], 1u);
}

TEST_F(PanelOnLine, D5ShapesForModePointAndBlock) {
    PanelConfig config = sixteenZones();
    config.d5 = true;
    start(config);
    EXPECT_EQ(exchange(kModeQuery7).second, ":07D51234680702A0D4\r\n");
    EXPECT_EQ(exchange(kPointQuery7).second, ":08D5123466007000709F\r\n");
    EXPECT_EQ(exchange(kBlockQuery).second, ":13D50F66" + sixteenValues() + "78\r\n");
}

TEST_F(PanelOnLine, FramesThatAreWrongGetNoAcknowledgement) {
    start();
    struct Case {
        const char* frame;
        std::uint64_t Stats::*counter;
    } cases[] = {
        {":06094321660070BD\r\n", &Stats::rejectedPassword},  // right LRC, wrong password
        {":06091234660070DC\r\n", &Stats::rejectedLrc},
        {":07091234660070DB\r\n", &Stats::rejectedMalformed},  // count 7 with 6 pairs
        {":06091234660070db\r\n", &Stats::rejectedMalformed},
        {":06091234660170DA\r\n", &Stats::rejectedUnknown},    // zone 17 of 16
        {":06091234730070CE\r\n", &Stats::rejectedUnknown},    // zone set to state 3
    };
    for (const auto& c : cases) {
        const Stats before = panel->Stats();
        client->send(c.frame);
        EXPECT_EQ(client->readUntilQuiet(150ms), "") << c.frame;
        EXPECT_TRUE(panel->WaitFor([&](const Stats& s) { return s.*c.counter == before.*c.counter + 1; }, 1s))
            << c.frame;
    }
    EXPECT_EQ(panel->Stats().commandsReceived, 0u);
    // The panel is still listening.
    EXPECT_EQ(exchange(kPointQuery7).first, ackOf(0xDB));
}

TEST_F(PanelOnLine, NoiseAndOverlongLinesDoNotStopAFrameAfterThem) {
    start();
    client->send(std::string("\x01\x02garbage\xFF\r\n", 12));
    client->send(std::string(3000, 'z'));
    const auto [ack, reply] = exchange(kPointQuery7);
    EXPECT_EQ(ack, ackOf(0xDB));
    EXPECT_EQ(reply.substr(15, 2), "07");
    const Stats stats = panel->Stats();
    EXPECT_EQ(stats.overlongLines, 1u);
    EXPECT_GE(stats.noiseBytes, 12u);
}

TEST_F(PanelOnLine, AnEventIsRepeatedUntilAcknowledgedAndCounted) {
    PanelConfig config = sixteenZones();
    config.eventIntervalSeconds = 0.05;
    start(config);
    const std::string first = client->readLine();
    ASSERT_EQ(first.substr(0, 5), ":05A0");
    EXPECT_EQ(client->readLine(), first);  // not acknowledged: the same line again
    client->send(kAckA0);
    ASSERT_TRUE(panel->WaitFor([](const Stats& s) { return s.eventsAcknowledged == 1; }, 1s));
    client->flush();
    EXPECT_EQ(client->readLine().substr(0, 5), ":05A1");  // the next event
    const Stats stats = panel->Stats();
    EXPECT_GE(stats.eventsEmitted, 2u);
    EXPECT_GE(stats.eventRepeats, 1u);
    EXPECT_EQ(stats.strayAcks, 0u);
}

TEST_F(PanelOnLine, UnrecognisedEventLinesAreSentOnce) {
    PanelConfig config = sixteenZones();
    config.eventIntervalSeconds = 0.02;
    config.unrecognisedEvery = 1;
    start(config);
    ASSERT_TRUE(panel->WaitFor([](const Stats& s) { return s.unrecognisedEmitted >= 3; }, 2s));
    EXPECT_EQ(client->readLine().substr(0, 5), ":055F");
    const Stats stats = panel->Stats();
    EXPECT_EQ(stats.eventsEmitted, 0u);
    EXPECT_EQ(stats.eventRepeats, 0u);
}

TEST_F(PanelOnLine, AnEventLineWaitingBeforeAnAnswerHoldsTheAnswerUntilItsAcknowledgement) {
    ASSERT_NO_FATAL_FAILURE(startWithAnEventWaiting());
    // Sent without flushing: the event line is still unread, so the driver would meet it first and
    // its acknowledgement would flush an answer sent at once.
    client->send(kPointQuery7);
    // Like the driver, which sleeps after sending, read only once the panel has taken the command.
    ASSERT_TRUE(panel->WaitFor([](const Stats& s) { return s.commandsReceived == 1; }, 1s));
    EXPECT_EQ(client->readLine().substr(0, 5), ":05A0");
    EXPECT_EQ(client->readUntilQuiet(100ms), "");
    client->send(kAckA0);
    EXPECT_EQ(client->readLine(), ackOf(0xDB));
    EXPECT_EQ(client->readLine().substr(15, 2), "07");
    EXPECT_EQ(panel->Stats().answersHeld, 1u);
}

TEST_F(PanelOnLine, AnEventLineTheDriverFlushedHoldsNothing) {
    ASSERT_NO_FATAL_FAILURE(startWithAnEventWaiting());
    // The panel counts bytes written in the last few milliseconds as not yet handed over by the
    // pseudo-terminal; let that moment pass so the flush below is known to have taken the line.
    std::this_thread::sleep_for(20ms);
    const auto [ack, reply] = exchange(kPointQuery7);  // flushes first
    EXPECT_EQ(ack, ackOf(0xDB));
    EXPECT_EQ(reply.substr(15, 2), "07");
    EXPECT_EQ(panel->Stats().answersHeld, 0u);
}

struct FaultCase {
    Fault fault;
    const char* name;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class PanelFault : public PanelOnLine, public ::testing::WithParamInterface<FaultCase> {};

// Each fault strikes the next command only; the one after it is answered as usual.
TEST_P(PanelFault, StrikesTheNextCommandOnly) {
    const Fault fault = GetParam().fault;
    start();
    panel->SetFault(fault, FaultRate{0.0, 1});
    client->flush();
    client->send(kPointQuery7);
    const std::string good = ":080912346600700700D4\r\n";
    switch (fault) {
    case Fault::DropAck:
        EXPECT_EQ(client->readLine(), good);
        break;
    case Fault::BadLrc:
        EXPECT_EQ(client->readLine(), ackOf(0xDB));
        EXPECT_EQ(client->readLine(), ":080912346600700700D5\r\n");
        break;
    case Fault::Silent:
        EXPECT_EQ(client->readUntilQuiet(200ms), "");
        break;
    case Fault::UnsolicitedBeforeAck:
        EXPECT_EQ(client->readLine().substr(0, 5), ":05A0");
        EXPECT_EQ(client->readUntilQuiet(100ms), "");  // waiting for the event's acknowledgement
        client->send(kAckA0);
        EXPECT_EQ(client->readLine(), ackOf(0xDB));
        EXPECT_EQ(client->readLine(), good);
        EXPECT_TRUE(panel->WaitFor([](const Stats& s) { return s.eventsAcknowledged == 1; }, 1s));
        break;
    case Fault::ForeignReply:
        // Password 1235 and state 07 + 5A: sum 09+12+35+66+00+70+61+00 = 0x187, LRC 0x79.
        EXPECT_EQ(client->readLine(), ackOf(0xDB));
        EXPECT_EQ(client->readLine(), ":08091235660070610079\r\n");
        EXPECT_EQ(client->readLine(), good);
        break;
    }
    EXPECT_EQ(client->readUntilQuiet(50ms), "");
    EXPECT_EQ(panel->Stats().faultsApplied[static_cast<std::size_t>(fault)], 1u);
    EXPECT_EQ(panel->Fault(fault).nextCommands, 0u);

    const auto [ack, reply] = exchange(kPointQuery7);
    EXPECT_EQ(ack, ackOf(0xDB));
    EXPECT_EQ(reply, good);
}

// With a probability of 1, set while the panel runs, every command is struck.
TEST_P(PanelFault, ProbabilityOneStrikesEveryCommand) {
    const Fault fault = GetParam().fault;
    start();
    panel->SetFault(fault, FaultRate{1.0, 0});
    // Each event line sent before an answer is a new one once the one before was acknowledged.
    const char* eventAcks[] = {":01A060\r\n", ":01A15F\r\n", ":01A25E\r\n"};
    for (const char* eventAck : eventAcks) {
        client->flush();
        client->send(kPointQuery7);
        if (fault == Fault::UnsolicitedBeforeAck) {
            EXPECT_EQ(client->readLine().substr(3, 2), std::string_view(eventAck).substr(3, 2));
            client->send(eventAck);
        }
        client->readUntilQuiet(60ms);
    }
    EXPECT_TRUE(panel->WaitFor(
        [&](const Stats& s) { return s.faultsApplied[static_cast<std::size_t>(fault)] == 3; }, 1s));
    panel->SetFault(fault, FaultRate{});
    EXPECT_EQ(exchange(kPointQuery7).first, ackOf(0xDB));
}

INSTANTIATE_TEST_SUITE_P(, PanelFault,
                         ::testing::Values(FaultCase{Fault::DropAck, "DropAck"}, FaultCase{Fault::BadLrc, "BadLrc"},
                                           FaultCase{Fault::Silent, "Silent"},
                                           FaultCase{Fault::UnsolicitedBeforeAck, "UnsolicitedBeforeAck"},
                                           FaultCase{Fault::ForeignReply, "ForeignReply"}),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

// An acknowledgement is the lead byte, the LRC byte and CR LF, whatever the LRC: a line feed as the
// LRC (the point query of zone 014 with password 1234) gives 0A 0D 0A after the lead.
TEST_F(PanelOnLine, TheAcknowledgementHasFourBytesAndTheLeadAsked) {
    constexpr std::string_view kPointQuery14 = ":060912346601400A\r\n";
    for (const char lead : {kAckLeadColon, kAckLeadAscii}) {
        PanelConfig config = sixteenZones();
        config.ackLead = lead;
        start(config);
        client->flush();
        ASSERT_TRUE(client->send(kPointQuery14));
        const std::string ack = std::string(1, lead) + "\n\r\n";
        EXPECT_EQ(client->readUntilQuiet(100ms), ack + ":080912346601400E00FC\r\n") << static_cast<int>(lead);
        EXPECT_EQ(exchange(kPointQuery7).first, std::string(1, lead) + "\xDB\r\n");
        panel->Stop();
    }
}

// A two-wire line: what the driver sends comes back to it at once, ahead of the answer, its
// acknowledgements of events included, and while the panel is silent too.
TEST_F(PanelOnLine, AnEchoingLineSendsBackEveryByteAheadOfTheAnswer) {
    PanelConfig config = sixteenZones();
    config.echo = true;
    start(config);
    client->flush();
    ASSERT_TRUE(client->send(kPointQuery7));
    EXPECT_EQ(client->readLine(), kPointQuery7);
    EXPECT_EQ(client->readLine(), ackOf(0xDB));
    EXPECT_EQ(client->readLine(), ":080912346600700700D4\r\n");

    panel->SendEventNow();
    EXPECT_EQ(client->readLine().substr(0, 5), ":05A0");
    ASSERT_TRUE(client->send(kAckA0));
    EXPECT_EQ(client->readLine(), kAckA0);
    EXPECT_TRUE(panel->WaitFor([](const Stats& s) { return s.eventsAcknowledged == 1; }, 1s));

    panel->SilentFor(2s);
    ASSERT_TRUE(client->send(kZoneSet7To2));
    EXPECT_EQ(client->readUntilQuiet(150ms), kZoneSet7To2);
    EXPECT_EQ(panel->ZoneState(7), 7);
    EXPECT_EQ(panel->Stats().bytesEchoed, kPointQuery7.size() + kAckA0.size() + kZoneSet7To2.size());
}

// A slow sender changes when the bytes come, never what they are.
TEST_F(PanelOnLine, SplitLinesComeWholeWithTheirPausesInside) {
    PanelConfig config = sixteenZones();
    config.splitProbability = 1.0;
    config.splitMaxGap = 30ms;
    start(config);
    client->flush();
    ASSERT_TRUE(client->send(kPointQuery7));
    EXPECT_EQ(client->readUntilQuiet(100ms), ackOf(0xDB) + ":080912346600700700D4\r\n");
    EXPECT_EQ(panel->Stats().linesSplit, 2u);
}

TEST_F(PanelOnLine, SilentCommandsChangeNothing) {
    PanelConfig config = sixteenZones();
    config.faults[static_cast<std::size_t>(Fault::Silent)] = FaultRate{0.0, 1};
    start(config);
    client->send(kZoneSet7To2);
    EXPECT_EQ(client->readUntilQuiet(150ms), "");
    EXPECT_EQ(panel->ZoneState(7), 7);
    EXPECT_EQ(panel->Stats().commandsAnswered, 0u);
}

TEST_F(PanelOnLine, PacingHoldsEachByteForItsTimeOnTheWire) {
    PanelConfig config = sixteenZones();
    config.zones = 46;  // a block reply of 5 + 92 + 4 = 101 bytes, after a 4-byte acknowledgement
    config.baud = 4800;
    config.pace = true;
    start(config);
    client->flush();
    const auto sent = std::chrono::steady_clock::now();
    client->send(kBlockQuery);
    const std::string ack = client->readLine();
    const auto ackDone = std::chrono::steady_clock::now();
    const std::string reply = client->readLine();
    const auto replyDone = std::chrono::steady_clock::now();
    ASSERT_EQ(ack, ackOf(0x4E));
    ASSERT_EQ(reply.size(), 101u);
    // 105 bytes at 10 bits each and 4800 baud: 219 ms on the wire. Generous bounds: a shared machine.
    const auto total = std::chrono::duration_cast<Millis>(replyDone - sent);
    const auto replyTime = std::chrono::duration_cast<Millis>(replyDone - ackDone);
    EXPECT_GE(total.count(), 200);
    EXPECT_LE(total.count(), 1500);
    EXPECT_GE(replyTime.count(), 180);  // the reply's bytes did not arrive at once
}

TEST_F(PanelOnLine, StopReturnsPromptlyEvenInTheMiddleOfALongPacedWrite) {
    PanelConfig config = sixteenZones();
    config.baud = 300;
    config.pace = true;
    config.eventIntervalSeconds = 0.01;
    start(config);
    panel->SendRaw(std::string(2000, 'x'));  // over a minute at 300 baud
    client->readLine(100ms);
    const auto before = std::chrono::steady_clock::now();
    panel->Stop();
    const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - before);
    EXPECT_LT(took.count(), 500);
    panel->Stop();  // twice is harmless
}

TEST_F(PanelOnLine, RawBytesGoOutAsGivenAndEverythingIsLogged) {
    start();
    panel->SendRaw(std::string("\x00noise\xFE\n", 8));
    EXPECT_EQ(client->readLine(), std::string("\x00noise\xFE\n", 8));
    exchange(kPointQuery7);
    const std::vector<LogEntry> log = panel->Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].direction, Direction::Sent);
    EXPECT_EQ(log[1].direction, Direction::Received);
    EXPECT_EQ(log[1].bytes, kPointQuery7);
    EXPECT_EQ(log[2].direction, Direction::Sent);
    EXPECT_EQ(log[2].bytes, ackOf(0xDB));
    EXPECT_EQ(log[3].bytes.substr(0, 3), ":08");
    panel->ClearLog();
    EXPECT_TRUE(panel->Log().empty());
}

TEST_F(PanelOnLine, KeepsTheLineRawWhenTheOtherSideCooksIt) {
    start();
    termios settings{};
    ASSERT_EQ(tcgetattr(client->fd(), &settings), 0);
    // Settings that would turn the panel's CR into LF and echo its lines back to it.
    settings.c_iflag |= ICRNL;
    settings.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(client->fd(), TCSANOW, &settings), 0);
    const auto [ack, reply] = exchange(kPointQuery7);
    EXPECT_EQ(ack, ackOf(0xDB));
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
    ASSERT_EQ(tcgetattr(client->fd(), &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(settings.c_iflag & ICRNL, 0u);
    EXPECT_EQ(panel->Stats().rejectedMalformed, 0u);  // no echoes came back to it
}

TEST_F(PanelOnLine, TheDriverMayCloseAndReopenThePort) {
    start();
    EXPECT_EQ(exchange(kPointQuery7).first, ackOf(0xDB));
    client.reset();
    std::this_thread::sleep_for(20ms);  // the port stays closed a moment, as in a ClosePort
    client = std::make_unique<LineClient>(panel->DevicePath());
    ASSERT_TRUE(client->ok());
    EXPECT_EQ(exchange(kPointQuery7).first, ackOf(0xDB));
}

// A folder of the test's own for the links, removed at the end whatever happened.
class PanelLink : public ::testing::Test {
protected:
    const kesmzn::testing::TempFolder folder{"kesmzn-sim-link"};
    const std::filesystem::path& dir = folder.path();
};

TEST_F(PanelLink, PointsAtTheSlaveAndGoesAwayWithThePanel) {
    const std::string link = (dir / "panel").string();
    auto first = StartOnPty(PanelConfig{}, link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), first->DevicePath());
    // A second panel is turned away while the first runs, also by another spelling of the path; the
    // first stays reachable.
    EXPECT_THROW(StartOnPty(PanelConfig{}, link), std::runtime_error);
    EXPECT_THROW(StartOnPty(PanelConfig{}, (dir / "." / "panel").string()), std::runtime_error);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), first->DevicePath());
    {
        LineClient client(link);
        ASSERT_TRUE(client.ok());
        client.send(":05081234680743\r\n");
        EXPECT_EQ(client.readLine(), ackOf(0x43));
    }
    first->Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // Once it has stopped the name is free again, and a link left behind (a panel killed outright) is
    // replaced.
    std::filesystem::create_symlink("/dev/null", link);
    auto second = StartOnPty(PanelConfig{}, link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), second->DevicePath());
    second->Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST_F(PanelLink, LeavesAnythingButALinkAlone) {
    std::filesystem::create_directories(dir / "folder");
    {
        std::ofstream(dir / "file") << "kept\n";
    }
    for (const char* name : {"file", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(StartOnPty(PanelConfig{}, (dir / name).string()), std::runtime_error);
        EXPECT_FALSE(std::filesystem::is_symlink(dir / name));
    }
    std::ifstream file(dir / "file");
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "kept");
}

TEST(PanelOnDescriptor, AnswersOnASocketAndSurvivesThePeerLeaving) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    PanelConfig config;
    config.eventIntervalSeconds = 0.01;  // it keeps trying to talk after the peer has gone
    auto panel = StartOnFd(pair[0], config);
    {
        LineClient client(pair[1]);
        client.send(":06091234660070DB\r\n");
        std::string line;
        for (int i = 0; i < 10 && line != ackOf(0xDB); ++i) line = client.readLine();
        EXPECT_EQ(line, ackOf(0xDB));
    }
    EXPECT_TRUE(panel->WaitFor([](const Stats& s) { return s.hangups >= 1; }, 1s));
    std::this_thread::sleep_for(200ms);
    // Tried again every so often, but counted once.
    EXPECT_EQ(panel->Stats().hangups, 1u);
    const auto before = std::chrono::steady_clock::now();
    panel->Stop();
    EXPECT_LT(std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - before).count(), 500);
}

TEST(PanelOnDevice, PlaysThePanelOnAGivenTerminal) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto panel = StartOnDevice(name, PanelConfig{});
    close(slave);
    EXPECT_EQ(panel->DevicePath(), name);
    LineClient driverSide(master);
    termios settings{};
    tcgetattr(master, &settings);
    cfmakeraw(&settings);
    tcsetattr(master, TCSANOW, &settings);
    driverSide.send(":06091234660070DB\r\n");
    EXPECT_EQ(driverSide.readLine(), ackOf(0xDB));
    EXPECT_EQ(driverSide.readLine().substr(15, 2), "01");
    panel->Stop();
}

TEST(ManyPanels, SixtyFourInOneProcessEachAnswerOnItsOwnLine) {
    std::vector<std::unique_ptr<Panel>> panels;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (std::uint8_t i = 0; i < 64; ++i) {
        PanelConfig config;
        config.zoneStates = {0, 0, 0, 0, 0, 0, i};  // zone 7 tells the panels apart
        panels.push_back(StartOnPty(config));
        clients.push_back(std::make_unique<LineClient>(panels.back()->DevicePath()));
        ASSERT_TRUE(clients.back()->ok());
    }
    for (const auto& client : clients) client->send(":06091234660070DB\r\n");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->readLine(), ackOf(0xDB)) << i;
        char state[9];  // room for any index, so the compiler sees nothing cut
        std::snprintf(state, sizeof state, "%02X", static_cast<unsigned>(i));
        EXPECT_EQ(clients[i]->readLine().substr(15, 2), state) << i;
    }
    const auto before = std::chrono::steady_clock::now();
    panels.clear();
    EXPECT_LT(std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - before).count(), 2000);
}

TEST(PanelStart, RefusesABadConfiguration) {
    PanelConfig config;
    config.zones = 0;
    EXPECT_THROW(StartOnPty(config), std::invalid_argument);
    EXPECT_THROW(StartOnDevice("/nonexistent/tty", PanelConfig{}), std::system_error);
}

}  // namespace
}  // namespace kesmzn::sim
