// The command exchanges against a scripted panel on a pseudo-terminal: the exact frames on the wire,
// the acknowledgement wait, and the decoding of every reply shape.
#include "protocol/exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/status_print.h"
#include "support/open_instance.h"
#include "support/panel_text.h"
#include "support/port_double.h"
#include "support/scripted_panel.h"

namespace kesmzn::protocol {
namespace {

using core::Status;

using testing::AckLine;
using testing::LrcOf;
using testing::PanelLine;

constexpr const char* kPointQuery7 = ":06091234660070DB\r\n";  // zone 7, password 1234
constexpr unsigned char kPointQuery7Lrc = 0xDB;
constexpr const char* kModeQuery5 = ":05081234680545\r\n";  // S5, password 1234
constexpr unsigned char kModeQuery5Lrc = 0x45;

// A plain point reply: the state at 15-16 and the LRC over characters 3-18 at 19-20.
std::string PointReply(const std::string& state, bool goodLrc = true) {
    const std::string data = "0912346600" "70" + state + "00";
    std::string lrc = LrcOf(data);
    if (!goodLrc) lrc = lrc == "00" ? "01" : "00";
    return ":08" + data + lrc + "\r\n";
}

class ExchangeTest : public ::testing::Test {
protected:
    testing::ScriptedPanel panel;
    testing::OpenInstance port{panel.path()};
    core::InstanceData& instance = port.instance;
    testing::LogCapture log;

    void SetUp() override { ASSERT_EQ(port.openResult, core::Status::kOk) << panel.path(); }
};

TEST_F(ExchangeTest, PointQueryOfTheOverview) {
    panel.On(kPointQuery7, {AckLine(kPointQuery7Lrc), PointReply("02")});
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kOk);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(panel.Received(), std::vector<std::string>{kPointQuery7});
}

TEST_F(ExchangeTest, PointQueryWithAWrongLrcFails) {
    panel.On(kPointQuery7, {AckLine(kPointQuery7Lrc), PointReply("02", false)});
    std::uint16_t value = 99;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kBadReply);
    EXPECT_EQ(value, 99);
}

TEST_F(ExchangeTest, ModeQueryReadsTheValueAt13) {
    panel.On(kModeQuery5, {AckLine(kModeQuery5Lrc), PanelLine("08123468052A")});
    std::uint16_t value = 0;
    EXPECT_EQ(GetMode(instance, 5, &value), Status::kOk);
    EXPECT_EQ(value, 0x2A);
    EXPECT_EQ(panel.Received(), std::vector<std::string>{kModeQuery5});
}

TEST_F(ExchangeTest, D5StatusRepliesAreFoundByTheEchoedKeyInEitherCase) {
    struct Case {
        const char* name;
        std::string reply;
        std::uint16_t value;
    } cases[] = {
        {"D5", ":10D5" "12346805" "0" "1F" "99\r\n", 0x1F},
        {"d5 in lower case", ":10d5" "AA" "12346805" "0" "3c" "99\r\n", 0x3C},
    };
    for (const auto& c : cases) {
        panel.On(kModeQuery5, {AckLine(kModeQuery5Lrc), c.reply});
        std::uint16_t value = 0;
        EXPECT_EQ(GetMode(instance, 5, &value), Status::kOk) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    panel.On(kPointQuery7, {AckLine(kPointQuery7Lrc), ":10D5" "1234660070" "0" "02" "\r\n"});
    std::uint16_t state = 0;
    EXPECT_EQ(GetPoint(instance, 7, &state), Status::kOk);
    EXPECT_EQ(state, 2);
}

TEST_F(ExchangeTest, RepliesThatDoNotCarryTheirValueFail) {
    const std::string cases[] = {
        "0508123468052A\r\n",            // no ":"
        ":0508123468\r\n",               // too short for the value at 13-14
        ":05081234680\r\n",              // one character of the value
        ":050812346805ZZ\r\n",           // not hexadecimal
        ":10D5" "12346806" "0" "1F\r\n",  // D5 echo of another mode
        ":10D5" "12346805" "0" "1\r\n",   // D5 value cut short
        "\r\n",
    };
    for (const auto& reply : cases) {
        panel.On(kModeQuery5, {AckLine(kModeQuery5Lrc), reply});
        std::uint16_t value = 77;
        EXPECT_EQ(GetMode(instance, 5, &value), Status::kBadReply) << reply;
        EXPECT_EQ(value, 77) << reply;
    }
}

TEST_F(ExchangeTest, SilenceFailsWithTheAckMessage) {
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kNoAck);
    EXPECT_EQ(GetMode(instance, 5, &value), Status::kNoAck);
    EXPECT_EQ(SetMode(instance, 5, 3), Status::kNoAck);
    EXPECT_EQ(SetZone(instance, 7, 1), Status::kNoAck);
    std::vector<std::string> failures;
    for (const auto& record : log.Records())
        if (record.text.find("Failed with Command Ack") != std::string::npos) failures.push_back(record.text);
    EXPECT_EQ(failures, (std::vector<std::string>{"KesMZN: GetPoint() Failed with Command Ack",
                                                  "KesMZN: GetMode() Failed with Command Ack",
                                                  "KesMZN: SetMode() Failed with Command Ack",
                                                  "KesMZN: SetZone() Failed with Command Ack"}));
}

TEST_F(ExchangeTest, AnEmptyLineIsNeverTheAcknowledgementOfAFrameWhoseLrcIsZero) {
    // Mode set of S19 to 6 with password 8: its data pairs sum to 0x100, so its LRC is 00 and a
    // buffer left empty by a silent panel has a zero second byte too.
    instance.password = 8;
    EXPECT_EQ(SetMode(instance, 19, 6), Status::kNoAck);
    EXPECT_EQ(panel.Received(), std::vector<std::string>{":050700086190" "00\r\n"});
    // A real acknowledgement of it carries the raw byte 0.
    panel.OnNext({AckLine(0x00), PanelLine("07")});
    EXPECT_EQ(SetMode(instance, 19, 6), Status::kOk);
}

TEST_F(ExchangeTest, ASpontaneousLineBeforeTheAckIsAcknowledgedAndTheExchangeCompletes) {
    const std::string event = PanelLine("A3" "0102");
    const std::string eventAck = ":01A35D\r\n";
    panel.On(kPointQuery7, {event});
    panel.On(eventAck, {AckLine(kPointQuery7Lrc), PointReply("01")});
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kOk);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{kPointQuery7, eventAck}));
}

TEST_F(ExchangeTest, WritesSendOneFrameAndSucceedAfterTheReply) {
    panel.OnNext({AckLine(0x33), PanelLine("07")});
    EXPECT_EQ(SetMode(instance, 5, 3), Status::kOk);
    // Zone 12 to state 2: 09+12+34+72+01+20 = 0xE2 -> 1E.
    panel.OnNext({AckLine(0x1E), PanelLine("09")});
    EXPECT_EQ(SetZone(instance, 12, 2), Status::kOk);
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{":05071234305033\r\n", ":060912347201201E\r\n"}));
}

TEST_F(ExchangeTest, ZoneSetWithAStateOtherThanOneOrTwoSendsNothing) {
    for (int state : {0, 3, -1, 255}) EXPECT_EQ(SetZone(instance, 7, state), Status::kNotCarried) << state;
    EXPECT_TRUE(panel.Received().empty());
}

TEST_F(ExchangeTest, APanelThatNeverAcknowledgesCannotHoldTheExchangeForEver) {
    // Unrecognised lines, far more than the exchange waits through.
    std::string flood;
    for (int i = 0; i < 200; ++i) flood += PanelLine("5F" "00");
    panel.On(kPointQuery7, {flood});
    const auto start = std::chrono::steady_clock::now();
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kNoAck);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A plain mode reply names its mode at 11-12: one for another mode is not this mode's value. Its LRC
// is checked when the initialization file switches CRC on; the default stays as it was.
TEST_F(ExchangeTest, AModeReplyForAnotherModeOrWithAFlippedBitIsNotTheValue) {
    std::string flipped = PanelLine("08123468052A");
    flipped[14] = 'B';  // the value 2A arrives as 2B, the LRC as the panel sent it
    struct Case {
        const char* name;
        std::string reply;
        std::int32_t crcOn;
        Status result;
        std::uint16_t value;
    } cases[] = {
        {"the reply for mode 6", PanelLine("08123468062A"), 0, Status::kBadReply, 77},
        {"the reply for mode 6, CRC on", PanelLine("08123468062A"), 1, Status::kBadReply, 77},
        {"a flipped bit, CRC on", flipped, 1, Status::kBadReply, 77},
        {"a flipped bit, CRC off as by default", flipped, 0, Status::kOk, 0x2B},
        {"a good reply, CRC on", PanelLine("08123468052A"), 1, Status::kOk, 0x2A},
        {"a good reply without its LRC, CRC on", ":05081234680521\r\n", 1, Status::kBadReply, 77},
    };
    for (const auto& c : cases) {
        instance.crcOn = c.crcOn;
        panel.On(kModeQuery5, {AckLine(kModeQuery5Lrc), c.reply});
        std::uint16_t value = 77;
        EXPECT_EQ(GetMode(instance, 5, &value), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(ExchangeTest, NumbersAndValuesTheFrameCannotCarryFailBeforeAnythingIsSent) {
    std::uint16_t value = 77;
    EXPECT_EQ(GetMode(instance, 100, &value), Status::kNotCarried);
    EXPECT_EQ(GetPoint(instance, 1234, &value), Status::kNotCarried);
    EXPECT_EQ(GetPoint(instance, -1, &value), Status::kNotCarried);
    EXPECT_EQ(SetMode(instance, 5, 10), Status::kNotCarried);
    EXPECT_EQ(SetMode(instance, 5, 65535), Status::kNotCarried);
    EXPECT_EQ(SetMode(instance, 123, 3), Status::kNotCarried);
    EXPECT_EQ(SetZone(instance, 1000, 2), Status::kNotCarried);
    EXPECT_EQ(value, 77);
    EXPECT_TRUE(panel.Received().empty());
}

// An event that came in before the host asked is acknowledged before the query goes out, not flushed
// by it.
TEST_F(ExchangeTest, AnEventReceivedBeforeTheQueryIsAcknowledgedFirst) {
    panel.Send(PanelLine("A3" "0001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    panel.On(kPointQuery7, {AckLine(kPointQuery7Lrc), PointReply("02")});
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kOk);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{":01A35D\r\n", kPointQuery7}));
}

// The panel sends an event, then at once the acknowledgement and the reply: acknowledging the event
// must not throw away the lines that came behind it.
TEST_F(ExchangeTest, TheAnswerQueuedBehindAnEventSurvivesTheEventsAcknowledgement) {
    panel.On(kPointQuery7, {PanelLine("A3" "0001") + AckLine(kPointQuery7Lrc) + PointReply("02")});
    std::uint16_t value = 0;
    EXPECT_EQ(GetPoint(instance, 7, &value), Status::kOk);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(panel.Received(), (std::vector<std::string>{kPointQuery7, ":01A35D\r\n"}));
}

// One byte every 90 ms never leaves the 100 ms gap that ends a line: only the bounds that follow from
// the line speed end the exchange (at 4800 baud, a line read within 1.35 s and the acknowledgement wait
// within 2.25 s), where it used to take 54 s per line.
TEST_F(ExchangeTest, ADrippingLineEndsTheExchangeWithinItsBound) {
    instance.portConfig.params = {4800, 8, 0, 0};
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        while (dripping) {
            panel.Send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(90));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::uint16_t value = 77;
    const core::Status result = GetPoint(instance, 7, &value);
    const auto took = std::chrono::steady_clock::now() - start;
    dripping = false;
    drip.join();
    EXPECT_EQ(result, core::Status::kNoAck);
    EXPECT_EQ(value, 77);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GE(took, std::chrono::milliseconds(2250));
}

// A send that fails is reported as what it was, not as a missing acknowledgement. The exchange still
// waits as it always has (the panel's own lines are answered meanwhile), and its trace says the same
// up to the one line that tells what went wrong with the send.
TEST(ExchangeSendFailure, IsReportedAsWhatItWas) {
    struct Case {
        const char* name;
        int ctsAfterPolls;
        std::uint32_t writeAccepts;
        bool writeFails;
        Status result;
        std::string written;
        std::string sendTrace;  // empty: none
    } cases[] = {
        {"CTS never came", -1, 100, false, Status::kNoCts, "", "KesMZN: SendStr -> CTS failed"},
        {"a short write", 0, 5, false, Status::kShortWrite, ":0609",
         "KesMZN: SendStr -> write failed: short write, 5 of 19 bytes sent"},
        {"a failed write", 0, 100, true, Status::kIoFailed, "",
         "KesMZN: SendStr -> write failed: port input/output failed, 0 of 19 bytes sent"},
        {"sent whole and never acknowledged", 0, 100, false, Status::kNoAck, kPointQuery7, ""},
    };
    for (const auto& c : cases) {
        testing::PortDouble port;
        port.ctsAfterPolls = c.ctsAfterPolls;
        port.writeAccepts = c.writeAccepts;
        port.writeFails = c.writeFails;
        testing::OpenInstance record{"NUL"};
        core::InstanceData& instance = record.instance;
        serial::CloseComm(instance.port);
        instance.port = port.Open();
        testing::LogCapture log;

        std::uint16_t value = 77;
        EXPECT_EQ(GetPoint(instance, 7, &value), c.result) << c.name;
        EXPECT_EQ(value, 77) << c.name;
        EXPECT_EQ(port.written, c.written) << c.name;
        EXPECT_FALSE(port.rts) << c.name;
        std::vector<std::string> expected;
        if (!c.sendTrace.empty()) expected.push_back(c.sendTrace);
        expected.insert(expected.end(), {"KesMZN: GetPoint(), RecvBuf -> ", "KesMZN: GetPoint() Failed with Command Ack"});
        EXPECT_EQ(log.Texts(), expected) << c.name;
    }
}

// The acknowledgement's raw LRC byte may be ':' itself: the line ':' ':' CR LF is that acknowledgement,
// not a line cut short by the next one, and the reply after it is read as the reply.
TEST_F(ExchangeTest, AnAcknowledgementWhoseLrcIsAColonIsTheAcknowledgement) {
    // Mode 91 set to 6 with password 1234: 07+12+34+69+10 = 0xC6 -> LRC 3A, the byte ':'.
    const std::string frame = ":0507123469103A\r\n";
    panel.On(frame, {AckLine(0x3A), PanelLine("07")});
    EXPECT_EQ(SetMode(instance, 91, 6), Status::kOk);
    EXPECT_EQ(panel.Received(), std::vector<std::string>{frame});
    for (const auto& text : log.Texts()) EXPECT_EQ(text.find("Failed with Command Ack"), std::string::npos) << text;
}

// An acknowledgement is a lead byte, the frame's LRC and the line end, nothing more. A longer line whose
// second byte happens to equal the LRC (':0' begins the frame's own echo when the LRC is 0x30) is not
// one, or a write the panel never heard would be reported done.
TEST_F(ExchangeTest, OnlyALineOfTheAcknowledgementsShapeIsTheAcknowledgement) {
    instance.password = 5;
    // Zone 5 set to 2 with password 5: 09+00+05+72+00+50 = 0xD0, LRC 30, the byte '0'.
    const std::string frame = ":0609000572005030\r\n";
    const std::string reply = PanelLine("0900");
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Status result;
    } cases[] = {
        {"the frame's echo and nothing else", {frame}, Status::kNoAck},
        {"a line that is no event, ':0' first", {PanelLine("5F01")}, Status::kNoAck},
        {"the acknowledgement with a byte more before its line end", {":0X\r\n"}, Status::kNoAck},
        {"the echo, then the acknowledgement", {frame, AckLine(0x30), reply}, Status::kOk},
        {"the ACK byte as lead, then LF alone", {std::string("\x06" "0\n"), reply}, Status::kOk},
    };
    for (const auto& c : cases) {
        panel.On(frame, c.lines);
        EXPECT_EQ(SetZone(instance, 5, 2), c.result) << c.name;
        // The frame's own echo is not one of the panel's lines: never logged as unrecognised.
        for (const auto& text : log.Texts()) EXPECT_EQ(text.find("Unrecognize Command -> 09"), std::string::npos) << c.name;
    }
}

// An LRC of 0x0A is a line feed inside the acknowledgement, not its end: the line is the lead byte,
// 0A, CR LF, and the reply follows. About one address in 256 has such a frame for any password.
TEST_F(ExchangeTest, AnAcknowledgementWhoseLrcIsALineFeedIsTheAcknowledgement) {
    instance.password = 7411;
    // Zone 20 with password 7411: 09+74+11+66+02+00 = 0xF6, LRC 0A.
    const std::string frame = ":06097411660200" "0A\r\n";
    const std::string data = "0974116602007F00";
    const std::string reply = ":08" + data + LrcOf(data) + "\r\n";
    const std::string acks[] = {std::string("\x06\n\r\n"), std::string(":\n\r\n"), std::string(":\n")};
    for (std::size_t i = 0; i < std::size(acks); ++i) {
        panel.On(frame, {acks[i], reply});
        std::uint16_t value = 0;
        EXPECT_EQ(GetPoint(instance, 20, &value), Status::kOk) << "acknowledgement " << i;
        EXPECT_EQ(value, 0x7F) << "acknowledgement " << i;
    }
}

// The reply is the reply to the command sent: its command, a count that fits its length, and the
// password and address the query carried. The query's own echo after the acknowledgement is skipped.
TEST_F(ExchangeTest, AReplyMustAnswerTheCommandSent) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // after the acknowledgement
        Status result;
        std::uint16_t value;
    } modeCases[] = {
        {"the query's own frame", {kModeQuery5}, Status::kBadReply, 77},
        {"the query's echo, then the reply", {kModeQuery5, PanelLine("08123468052A")}, Status::kOk, 0x2A},
        {"the reply to another password", {PanelLine("08432168052A")}, Status::kBadReply, 77},
        {"another command's frame", {PanelLine("07123468052A")}, Status::kBadReply, 77},
        {"a count that disagrees with the length", {":09" "08123468052A" "21\r\n"}, Status::kBadReply, 77},
        {"a count too short for the value", {":05" "08123468052A" "\r\n"}, Status::kBadReply, 77},
        {"without its LRC, as CRC off allows", {":06" "08123468052A" "\r\n"}, Status::kOk, 0x2A},
        {"more after the LRC", {PanelLine("08123468052A").insert(17, "00")}, Status::kBadReply, 77},
    };
    // Each case's lines after the query's acknowledgement, and what the read makes of them.
    const auto check = [&](const Case& c, const char* query, unsigned char lrc, auto read) {
        std::vector<std::string> lines{AckLine(lrc)};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        panel.On(query, lines);
        std::uint16_t value = 77;
        EXPECT_EQ(read(&value), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    };
    for (const auto& c : modeCases) check(c, kModeQuery5, kModeQuery5Lrc, [&](std::uint16_t* v) { return GetMode(instance, 5, v); });
    Case pointCases[] = {
        {"the reply to another password", {PanelLine("0943216600700200")}, Status::kBadReply, 77},
        {"the reply to another zone", {PanelLine("0912346600800200")}, Status::kBadReply, 77},
        {"a zone-set reply", {PanelLine("0900")}, Status::kBadReply, 77},
        {"the query's echo, then the reply", {kPointQuery7, PointReply("02")}, Status::kOk, 2},
    };
    for (const auto& c : pointCases) check(c, kPointQuery7, kPointQuery7Lrc, [&](std::uint16_t* v) { return GetPoint(instance, 7, v); });
}

}  // namespace
}  // namespace kesmzn::protocol
