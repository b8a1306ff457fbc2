// The driver's log texts that the kesmzn program reads a meaning into (session/driver_log_texts.h),
// held against lines the driver really writes: each case runs the driver in-process against a panel
// on a pseudo-terminal (the simulator, or a scripted one for what no simulator does), captures its
// log as the program reads it ("HH:MM:SS.mmm [level] text"), and checks that the program's parsers
// find the right thing in those lines: the reason a request failed, the panel's events, the port lost,
// the initialization file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kesmzn.h"
#include "kesmzn_sim/panel.h"
#include "session/attempt_count.h"
#include "session/driver_log.h"
#include "session/driver_log_texts.h"
#include "session/event_lines.h"
#include "session/init_file_report.h"
#include "support/host_fixture.h"
#include "support/log_capture.h"
#include "support/panel_text.h"
#include "support/scripted_panel.h"
#include "zubpro.h"

namespace kesmzn::tool {
namespace {

using Instance = kesmzn::testing::HostFixture::Instance;

// Every line logged so far, whole, as the program reads them back.
std::vector<std::string> Lines(const kesmzn::testing::LogCapture& log) {
    std::vector<std::string> lines;
    std::ifstream in(log.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::set<DriverText> Kinds(const std::vector<std::string>& lines) {
    std::set<DriverText> kinds;
    for (const std::string& line : lines) kinds.insert(ClassifyDriverText(ParseLogLine(line).text));
    return kinds;
}

// The driver, a host around it, its log captured, and a panel reached as COM7.
class DriverLogTexts : public ::testing::Test {
protected:
    kesmzn::testing::HostFixture host;
    kesmzn::testing::LogCapture log{8 | 32 | 64};
    std::uint16_t values[300] = {};

    // A panel played by the simulator.
    std::unique_ptr<sim::Panel> Simulated(sim::PanelConfig config = {}) {
        auto panel = sim::StartOnPty(config);
        host.Link("COM7", panel->DevicePath());
        return panel;
    }

    Instance& Started(int station = 1) {
        Instance& instance = host.NewInstance(station);
        EXPECT_EQ(host.ColdStart(instance, "COM7"), 0);
        return instance;
    }

    int Read(Instance& instance, int kind, int number, int blockSize = 0) {
        TagIoData tag{};
        tag.name = "tag";
        tag.kind = kind;
        tag.number = static_cast<std::uint16_t>(number);
        tag.blockSize = blockSize;
        tag.values = values;
        return host.Request(instance, blockSize > 0 ? KES_REQUEST_BLOCK_READ : KES_REQUEST_SINGLE_READ, &tag);
    }

    // What the driver logged during one read that fails.
    std::vector<std::string> LoggedByAFailedRead(Instance& instance, int kind, int number, int blockSize = 0) {
        const std::size_t before = Lines(log).size();
        EXPECT_NE(Read(instance, kind, number, blockSize), 0);
        auto lines = Lines(log);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        return lines;
    }

    // One pass of the station's listener, waited for.
    void ListenerPass(int station) {
        std::uint8_t id = 0;
        ASSERT_EQ(ZubFindClient(kesmzn::testing::HostFixture::ClientName(station).c_str(), &id), 0);
        const std::size_t before = Lines(log).size();
        ZubPostMsg(id);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = Lines(log);
            if (std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end(),
                            [](const std::string& line) { return line.find("Exit from Critical Section") != std::string::npos; }))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the listener did not pass";
    }
};

TEST_F(DriverLogTexts, AColdStartLogsTheVersionTheListenerAndThePassword) {
    host.WriteInitFile(1, "PASSWORD=1234\n");
    auto panel = Simulated();
    Started(1);
    // The listener logs its start from its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Kinds(Lines(log)).count(DriverText::kListenerStartOrEnd) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto lines = Lines(log);
    const auto kinds = Kinds(lines);
    EXPECT_TRUE(kinds.count(DriverText::kVersion));
    EXPECT_TRUE(kinds.count(DriverText::kListenerStartOrEnd));
    const InitFileReport report = ReportInitFile(lines, 1);
    EXPECT_EQ(report.state, InitFileReport::State::kRead);
    EXPECT_EQ(report.password, 1234);
    EXPECT_TRUE(report.complaints.empty());
    // None of a ColdStart's lines is news from the line for `kesmzn events`, nor a failure.
    EventLogReader reader;
    for (const std::string& line : lines) {
        const auto kind = ClassifyDriverText(ParseLogLine(line).text);
        if (kind == DriverText::kVersion || kind == DriverText::kListenerStartOrEnd) {
            EXPECT_TRUE(EventsFromLogLine(reader, line).empty()) << line;
        }
    }
    const FailureClues clues = FindClues(lines);
    EXPECT_FALSE(clues.noAcknowledgement || clues.badBlockLrc || clues.noCts || clues.portFailed || clues.panelZones);
}

TEST_F(DriverLogTexts, AMissingInitFileIsNamed) {
    auto panel = Simulated();
    Started(4);
    const InitFileReport report = ReportInitFile(Lines(log), 4);
    EXPECT_EQ(report.state, InitFileReport::State::kNotFound);
    EXPECT_FALSE(report.password);
}

TEST_F(DriverLogTexts, ARefusedInitFileLineIsQuoted) {
    host.WriteInitFile(2, "PASSWORD=ABC\nCOLOUR=RED\n");
    auto panel = Simulated();
    Started(2);
    const auto lines = Lines(log);
    const InitFileReport report = ReportInitFile(lines, 2);
    EXPECT_EQ(report.state, InitFileReport::State::kRead);
    EXPECT_FALSE(report.password);
    ASSERT_EQ(report.complaints.size(), 2u);
    EXPECT_NE(report.complaints[0].find("PASSWORD=ABC"), std::string::npos) << report.complaints[0];
    EXPECT_NE(report.complaints[1].find("COLOUR=RED"), std::string::npos) << report.complaints[1];
    for (const std::string& complaint : report.complaints) {
        EXPECT_EQ(complaint.find("KesMZN"), std::string::npos) << "the driver's prefix stays out: " << complaint;
    }
}

TEST_F(DriverLogTexts, ASilentPanelIsANoAcknowledgement) {
    kesmzn::testing::ScriptedPanel panel;  // answers nothing
    host.Link("COM7", panel.path());
    Instance& instance = Started();
    const auto lines = LoggedByAFailedRead(instance, 2, 7);
    EXPECT_TRUE(Kinds(lines).count(DriverText::kNoAcknowledgement));
    const FailureClues clues = FindClues(lines);
    EXPECT_TRUE(clues.noAcknowledgement);
    EXPECT_FALSE(clues.badBlockLrc || clues.noCts || clues.portFailed || clues.panelZones);
    EXPECT_FALSE(clues.bytesCame) << "nothing came back";
    EXPECT_FALSE(LineGarbled(clues));
    EXPECT_EQ(clues.failedAttempts, 10) << "one per attempt";
}

// A write's frames that went out unacknowledged leave its outcome open; frames the port refused did
// not go out. The driver's lines tell the two apart, attempt by attempt.
TEST_F(DriverLogTexts, AWritesFramesUnacknowledgedWentOutThoseThePortRefusedDidNot) {
    auto panel = std::make_unique<kesmzn::testing::ScriptedPanel>();  // answers nothing
    host.Link("COM7", panel->path());
    Instance& instance = Started();
    const auto write = [&] {
        TagIoData tag{};
        tag.name = "tag";
        tag.kind = 2;
        tag.number = 5;
        values[1] = 2;
        tag.values = values;
        const std::size_t before = Lines(log).size();
        EXPECT_NE(host.Request(instance, KES_REQUEST_SINGLE_WRITE, &tag), 0);
        auto lines = Lines(log);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        return FindClues(lines);
    };
    const FailureClues unheard = write();
    EXPECT_EQ(unheard.failedAttempts, 10);
    EXPECT_EQ(unheard.unsentFrames, 0);
    EXPECT_TRUE(FrameWentOut(unheard));

    panel.reset();  // the device gone: every write to it fails
    const FailureClues refused = write();
    EXPECT_EQ(refused.failedAttempts, 10);
    EXPECT_EQ(refused.unsentFrames, 10) << "one per attempt";
    EXPECT_FALSE(FrameWentOut(refused));
}

// What a line at another speed, parity or data bits brings: bytes, never a frame. The driver logs them
// as it received them, and the program tells them from silence.
struct GarbageCase {
    const char* name;
    const char* answer;
};

class GarbageForAnswers : public DriverLogTexts, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageForAnswers, IsBytesWithoutAValidReply) {
    kesmzn::testing::ScriptedPanel panel;
    for (int request = 0; request < 20; ++request) panel.OnNext({GetParam().answer});
    host.Link("COM7", panel.path());
    Instance& instance = Started();
    const auto lines = LoggedByAFailedRead(instance, 2, 7);
    const FailureClues clues = FindClues(lines);
    EXPECT_TRUE(clues.bytesCame);
    EXPECT_FALSE(clues.frameCame);
    EXPECT_TRUE(LineGarbled(clues));
    EXPECT_NE(DescribeClues(clues, 1, LineSettings{}).find("bytes came back but never a valid reply"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    LineShapes, GarbageForAnswers,
    ::testing::Values(GarbageCase{"BytesWithoutALineEnd", "\xF0\x8E\x3C\x99\x13\xFE\x7A\x80"},
                      GarbageCase{"NoiseEndedByCrLf", "~#q!\x7F\x01z\r\n"},
                      GarbageCase{"AColonAndACodeNoPanelSends", ":QQ\x85\xC3garbage\r\n"}),
    [](const ::testing::TestParamInfo<GarbageCase>& param) { return std::string(param.param.name); });

// A reply that comes without its acknowledgement fails the read as well, but the line carried a
// well-formed frame: the settings are right, and the line is not called garbled.
TEST_F(DriverLogTexts, AWellFormedReplyWithoutAcknowledgementIsNoGarbledLine) {
    sim::PanelConfig config;
    config.faults[static_cast<std::size_t>(sim::Fault::DropAck)].probability = 1.0;
    auto panel = Simulated(config);
    Instance& instance = Started();
    const auto lines = LoggedByAFailedRead(instance, 2, 7);
    const FailureClues clues = FindClues(lines);
    EXPECT_TRUE(clues.bytesCame);
    EXPECT_TRUE(clues.frameCame);
    EXPECT_FALSE(LineGarbled(clues));
}

TEST_F(DriverLogTexts, AWrongBlockSizeGivesThePanelsZoneCount) {
    sim::PanelConfig config;
    config.zones = 16;
    auto panel = Simulated(config);
    Instance& instance = Started();
    const auto lines = LoggedByAFailedRead(instance, 2, 1, 20);
    const auto kinds = Kinds(lines);
    EXPECT_TRUE(kinds.count(DriverText::kZoneCountToSet));
    EXPECT_TRUE(kinds.count(DriverText::kZoneCountReport));
    EXPECT_TRUE(kinds.count(DriverText::kBlockReadFailed));
    EXPECT_EQ(FindClues(lines).panelZones, 16);
    // Those lines are what ReadEveryZone leaves out of the events while it finds the count.
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return IsZoneCountComplaint(ClassifyDriverText(ParseLogLine(line).text)); }),
              3);
}

// The attempts the program counts in the driver's trace are the frames the panel received, for every
// exchange, whether the panel answers at once, loses the acknowledgement or spoils the reply for the
// first commands, or never answers.
struct AttemptCase {
    const char* name;
    int kind;       // 1: a mode, 2: a zone
    std::uint32_t request;  // KES_REQUEST_SINGLE_READ, _BLOCK_READ or _SINGLE_WRITE
    int value;      // the value a write sends
    sim::Fault fault;
    sim::FaultRate rate;
};

class AttemptsCounted : public DriverLogTexts, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(AttemptsCounted, AreTheFramesThePanelReceived) {
    const AttemptCase& c = GetParam();
    sim::PanelConfig config;
    config.zones = 16;
    config.faults[static_cast<std::size_t>(c.fault)] = c.rate;
    host.WriteInitFile(1, "CRC=YES\n");  // a spoilt block reply fails its attempt too
    auto panel = Simulated(config);
    Instance& instance = Started();
    const std::size_t before = Lines(log).size();
    TagIoData tag{};
    tag.name = "tag";
    tag.kind = c.kind;
    tag.number = 1;
    tag.blockSize = c.request == KES_REQUEST_BLOCK_READ ? 16 : 0;
    tag.values = values;
    values[1] = static_cast<std::uint16_t>(c.value);
    host.Request(instance, c.request, &tag);
    auto lines = Lines(log);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    const auto received = panel->Stats().commandsReceived;
    EXPECT_GE(received, 1u);
    EXPECT_EQ(static_cast<std::uint64_t>(CountAttempts(lines)), received);
}

constexpr sim::FaultRate kFirstTwo{0.0, 2};
constexpr sim::FaultRate kNever{0.0, 0};
constexpr sim::FaultRate kAlways{1.0, 0};

INSTANTIATE_TEST_SUITE_P(
    Exchanges, AttemptsCounted,
    ::testing::Values(AttemptCase{"PointReadAtOnce", 2, KES_REQUEST_SINGLE_READ, 0, sim::Fault::DropAck, kNever},
                      AttemptCase{"PointReadAfterLostAcks", 2, KES_REQUEST_SINGLE_READ, 0, sim::Fault::DropAck, kFirstTwo},
                      AttemptCase{"PointReadAfterSpoiltReplies", 2, KES_REQUEST_SINGLE_READ, 0, sim::Fault::BadLrc, kFirstTwo},
                      AttemptCase{"PointReadAfterSilence", 2, KES_REQUEST_SINGLE_READ, 0, sim::Fault::Silent, kFirstTwo},
                      AttemptCase{"PointReadNeverAnswered", 2, KES_REQUEST_SINGLE_READ, 0, sim::Fault::Silent, kAlways},
                      AttemptCase{"PointReadAfterAnEventBeforeTheAck", 2, KES_REQUEST_SINGLE_READ, 0,
                                  sim::Fault::UnsolicitedBeforeAck, kFirstTwo},
                      AttemptCase{"ModeReadAfterLostAcks", 1, KES_REQUEST_SINGLE_READ, 0, sim::Fault::DropAck, kFirstTwo},
                      AttemptCase{"ModeReadAfterSpoiltReplies", 1, KES_REQUEST_SINGLE_READ, 0, sim::Fault::BadLrc, kFirstTwo},
                      AttemptCase{"BlockReadAfterLostAcks", 2, KES_REQUEST_BLOCK_READ, 0, sim::Fault::DropAck, kFirstTwo},
                      AttemptCase{"BlockReadAfterSpoiltReplies", 2, KES_REQUEST_BLOCK_READ, 0, sim::Fault::BadLrc, kFirstTwo},
                      AttemptCase{"ZoneWriteAfterLostAcks", 2, KES_REQUEST_SINGLE_WRITE, 2, sim::Fault::DropAck, kFirstTwo},
                      AttemptCase{"ZoneWriteAfterSilence", 2, KES_REQUEST_SINGLE_WRITE, 2, sim::Fault::Silent, kFirstTwo},
                      AttemptCase{"ModeWriteAfterLostAcks", 1, KES_REQUEST_SINGLE_WRITE, 4, sim::Fault::DropAck, kFirstTwo},
                      AttemptCase{"ModeWriteAfterSilence", 1, KES_REQUEST_SINGLE_WRITE, 4, sim::Fault::Silent, kFirstTwo}),
    [](const ::testing::TestParamInfo<AttemptCase>& param) { return std::string(param.param.name); });

TEST_F(DriverLogTexts, AWrongBlockLrcIsNamed) {
    sim::PanelConfig config;
    config.faults[static_cast<std::size_t>(sim::Fault::BadLrc)] = sim::FaultRate{1.0, 0};
    host.WriteInitFile(1, "CRC=YES\n");  // the driver checks a block's LRC only when told to
    auto panel = Simulated(config);
    Instance& instance = Started();
    EXPECT_NE(Read(instance, 2, 1, 16), 0);
    const auto lines = Lines(log);
    EXPECT_TRUE(Kinds(lines).count(DriverText::kBadBlockLrc));
    EXPECT_TRUE(FindClues(lines).badBlockLrc);
}

TEST_F(DriverLogTexts, APanelEventIsReceivedRecognisedAndAcknowledged) {
    kesmzn::testing::ScriptedPanel panel;
    host.Link("COM7", panel.path());
    Started(5);
    const std::string event = kesmzn::testing::PanelLine("A3" "0001");
    panel.Send(event);
    ListenerPass(5);
    const auto lines = Lines(log);
    const auto kinds = Kinds(lines);
    EXPECT_TRUE(kinds.count(DriverText::kReceived));
    EXPECT_TRUE(kinds.count(DriverText::kPanelEvent));
    EXPECT_TRUE(kinds.count(DriverText::kAckSent));
    // `kesmzn events` makes one record of it, from the driver's event line alone.
    std::vector<EventRecord> records;
    EventLogReader reader;
    for (const std::string& line : lines) {
        for (EventRecord& record : EventsFromLogLine(reader, line)) records.push_back(std::move(record));
    }
    std::vector<EventRecord> panelRecords;
    std::copy_if(records.begin(), records.end(), std::back_inserter(panelRecords),
                 [](const EventRecord& record) { return record.kind == EventKind::kPanel; });
    ASSERT_EQ(panelRecords.size(), 1u);
    EXPECT_EQ(panelRecords[0].code, "A3");
    EXPECT_EQ(panelRecords[0].text, event.substr(0, event.size() - 2));
    for (const std::string& line : lines) {
        if (const auto received = ReceivedText(ParseLogLine(line).text)) {
            EXPECT_NE(received->find(event.substr(0, event.size() - 2)), std::string::npos) << line;
        }
    }
}

TEST_F(DriverLogTexts, APortClosedUnderTheListenerIsLost) {
    kesmzn::testing::ScriptedPanel panel;
    host.Link("COM7", panel.path());
    Instance& instance = Started(6);
    ASSERT_EQ(host.Request(instance, KES_REQUEST_CLOSE_PORT, nullptr), 0);
    const std::size_t before = Lines(log).size();
    ListenerPass(6);
    auto lines = Lines(log);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(Kinds(lines).count(DriverText::kPortLost));
    EXPECT_TRUE(FindClues(lines).portFailed);
}

// On a device without modem lines (a pseudo-terminal, socat, ser2net) nothing fails but the reads:
// the listener's own line is the one sign of a lost port, and its line when reads work again.
TEST_F(DriverLogTexts, APortThatWentAwayUnderTheListenerIsGoneAndThenReadsAgain) {
    auto gone = std::make_unique<kesmzn::testing::ScriptedPanel>();
    host.Link("COM7", gone->path());
    Instance& instance = Started(7);
    ListenerPass(7);
    EXPECT_FALSE(FindClues(Lines(log)).portGone) << "a quiet line is not a lost port";
    gone.reset();
    std::size_t before = Lines(log).size();
    ListenerPass(7);
    auto lines = Lines(log);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(Kinds(lines).count(DriverText::kPortGone));
    const FailureClues clues = FindClues(lines);
    EXPECT_TRUE(clues.portGone && clues.portFailed);

    kesmzn::testing::ScriptedPanel back;
    host.Link("COM7", back.path());
    ASSERT_EQ(host.Request(instance, KES_REQUEST_REOPEN_PORT, nullptr), 0);
    before = Lines(log).size();
    ListenerPass(7);
    lines = Lines(log);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_TRUE(Kinds(lines).count(DriverText::kPortReadsAgain));
    EXPECT_FALSE(Kinds(lines).count(DriverText::kPortGone));
    EXPECT_FALSE(FindClues(lines).portFailed);
}

// A host read on a dead port says the loss too, in its own name: the same kind as the listener's line.
TEST_F(DriverLogTexts, APortThatWentAwayUnderAHostReadIsGone) {
    auto gone = std::make_unique<kesmzn::testing::ScriptedPanel>();
    host.Link("COM7", gone->path());
    Instance& instance = Started(7);
    gone.reset();
    const auto lines = LoggedByAFailedRead(instance, 2, 1);
    EXPECT_TRUE(Kinds(lines).count(DriverText::kPortGone));
    EXPECT_TRUE(FindClues(lines).portGone);
}

TEST(DriverLogTextsOther, ALineOfAnotherShapeIsNothing) {
    EXPECT_EQ(ClassifyDriverText(""), DriverText::kOther);
    EXPECT_FALSE(ReceivedText(""));
    EXPECT_FALSE(ZoneCountToSet(""));
    EXPECT_EQ(ClassifyInitFileText("", "KESMZN01.int"), InitFileText::kOther);
}

}  // namespace
}  // namespace kesmzn::tool
