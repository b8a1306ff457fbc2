// The simulator's own codec against frames written out by hand.
#include "kesmzn_sim/frame.h"
#include "kesmzn_sim/panel.h"
#include "replies.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace kesmzn::sim {
namespace {

// Lrc adds the pairs as bytes and returns 0x100 minus the low byte of the sum. "FF" gives 0x01,
// and "123456" gives 0x12+0x34+0x56 = 0x9C, so 0x100 − 0x9C = 0x64. Input that is not whole
// upper-case hexadecimal pairs gives nullopt.
TEST(SimLrc, IsTheTwosComplementOfTheHexadecimalPairs) {
    struct Case {
        const char* pairs;
        std::optional<std::uint8_t> lrc;
    } cases[] = {
        {"", 0x00},
        {"00", 0x00},
        {"FF", 0x01},
        {"A0", 0x60},
        {"123456", 0x64},
        // Decimal digits count as hexadecimal pairs: "12" is 0x12, not twelve.
        {"091234660070", 0xDB},
        {"123", std::nullopt},   // odd length
        {"1G", std::nullopt},    // not hexadecimal
        {"a0", std::nullopt},    // lower case is not what a panel writes
    };
    // The point query's data 09 12 34 66 00 70 sums to 0x125, and 0x100 − 0x25 = 0xDB, the LRC the
    // hand-written frames carry.
    for (const auto& c : cases) EXPECT_EQ(Lrc(c.pairs), c.lrc) << c.pairs;
}

TEST(SimFrame, BuildsTheFramesOfTheProtocolByteForByte) {
    struct Case {
        const char* data;
        const char* frame;
    } cases[] = {
        {"091234660070", ":06091234660070DB\r\n"},  // point query, zone 7, password 1234
        {"0812346807", ":05081234680743\r\n"},      // mode query, mode 7
        {"06123466", ":04061234664E\r\n"},          // block query
        {"0712343050", ":05071234305033\r\n"},      // mode set, mode 5 to 3
        {"091234720070", ":06091234720070CF\r\n"},  // zone set, zone 7 to state 2
        {"A0", ":01A060\r\n"},                      // acknowledgement of event A0
    };
    // BuildFrame writes a colon, the number of data pairs as two hex digits, the data, its LRC and
    // CR LF. For example, "0812346807" is five pairs, hence the count 05.
    for (const auto& c : cases) EXPECT_EQ(BuildFrame(c.data), c.frame) << c.data;
    // The true flag spoils the LRC, giving 0x61 where 0x60 is right.
    EXPECT_EQ(BuildFrame("A0", true), ":01A061\r\n");
}

TEST(SimFrame, PasswordFieldIsFourCharactersOfTheZeroPaddedNumber) {
    EXPECT_EQ(PasswordField(0), "0000");
    EXPECT_EQ(PasswordField(7), "0007");
    EXPECT_EQ(PasswordField(1234), "1234");
    // A number with more than four digits keeps only its first four characters.
    EXPECT_EQ(PasswordField(12345), "1234");
}

TEST(SimFrame, ParseRejectsWhatIsNotAValidFrame) {
    struct Case {
        const char* line;
        FrameError error;
    } cases[] = {
        {":06091234660070DB\r\n", FrameError::None},
        {":06091234660070DC\r\n", FrameError::Lrc},        // LRC off by one
        {":07091234660070DB\r\n", FrameError::Count},      // count says 7 pairs, 6 follow
        {":05091234660070DB\r\n", FrameError::Count},
        {":0609123466007DB\r\n", FrameError::Count},       // a character missing
        {":06091234660070DB\n", FrameError::Malformed},    // no CR
        {"06091234660070DB\r\n", FrameError::Malformed},   // no colon
        {":06091234660070db\r\n", FrameError::Malformed},  // lower-case LRC
        {":0609123466007 DB\r\n", FrameError::Malformed},
        {":\r\n", FrameError::Malformed},
        {":01A060\r\n", FrameError::None},
    };
    // A count that disagrees with the pairs present is Count. A missing CR or colon, a space,
    // lower case, or a bare colon line is Malformed.
    for (const auto& c : cases) EXPECT_EQ(ParseFrame(c.line).error, c.error) << c.line;
}

TEST(SimFrame, ClassifiesEachCommandAndItsFields) {
    struct Case {
        const char* line;
        FrameKind kind;
        CommandKind command;
        unsigned number;
        unsigned value;
        const char* key;
    } cases[] = {
        {":05081234680743\r\n", FrameKind::Command, CommandKind::ModeQuery, 7, 0, "12346807"},
        {":06091234660070DB\r\n", FrameKind::Command, CommandKind::PointQuery, 7, 0, "1234660070"},
        {":04061234664E\r\n", FrameKind::Command, CommandKind::BlockQuery, 0, 0, ""},
        {":05071234305033\r\n", FrameKind::Command, CommandKind::ModeSet, 5, 3, ""},
        {":06091234720070CF\r\n", FrameKind::Command, CommandKind::ZoneSet, 7, 2, ""},
        {":01A35D\r\n", FrameKind::EventAck, CommandKind::ModeQuery, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const ParsedFrame parsed = ParseFrame(c.line);
        ASSERT_EQ(parsed.error, FrameError::None) << c.line;
        const Classified classified = Classify(parsed.frame);
        EXPECT_EQ(classified.kind, c.kind) << c.line;
        // Command fields are only checked for commands. The acknowledgement row holds placeholders
        // there.
        if (c.kind != FrameKind::Command) continue;
        EXPECT_EQ(classified.command.kind, c.command) << c.line;
        EXPECT_EQ(classified.command.password, "1234") << c.line;
        EXPECT_EQ(classified.command.number, c.number) << c.line;
        EXPECT_EQ(classified.command.value, c.value) << c.line;
        // The key is the data without its leading two-character code: "0812346807" gives
        // "12346807". Set and block commands have an empty key.
        EXPECT_EQ(classified.command.key, c.key) << c.line;
        EXPECT_EQ(classified.command.lrc, parsed.frame.lrc) << c.line;
    }
    // An acknowledgement frame carries only the event code, which Classify returns as ackCode.
    EXPECT_EQ(Classify(ParseFrame(":01A35D\r\n").frame).ackCode, "A3");
}

TEST(SimFrame, WellFormedFramesWithUnknownFieldsAreNotCommands) {
    const char* datas[] = {
        "091234700070",  // zone set to state 0
        "091234730070",  // zone set to state 3
        "091234660071",  // point query without the closing 0
        "0812346907",    // mode query with 69
        "0912A4660070",  // password not decimal
        "0A1234",        // unknown code
        "0612346600",    // block query with a count that does not fit it
    };
    for (const char* data : datas) {
        const ParsedFrame parsed = ParseFrame(BuildFrame(data));
        ASSERT_EQ(parsed.error, FrameError::None) << data;
        // These parse without error but classify as Unknown, so a malformed frame and an unknown
        // command stay separate outcomes.
        EXPECT_EQ(Classify(parsed.frame).kind, FrameKind::Unknown) << data;
    }
}

// Uses the frame without checking its error, so it must only be given valid lines.
Command commandOf(const char* line) { return Classify(ParseFrame(line).frame).command; }

TEST(SimReplies, PlainRepliesPutTheValueWhereTheDriverReadsIt) {
    const std::string mode = ModeReply(commandOf(":05081234680743\r\n"), 0x2A, false, false);
    // The value follows the echoed command data. The colon, the count 06 and 08 1234 68 07 fill
    // offsets 0 to 12, so the value sits at 13. The LRC is 0x100 − (08+12+34+68+07+2A = 0xE7) =
    // 0x19.
    EXPECT_EQ(mode, ":0608123468072A19\r\n");
    EXPECT_EQ(mode.substr(13, 2), "2A");

    const std::string point = PointReply(commandOf(":06091234660070DB\r\n"), 2, false, false);
    EXPECT_EQ(point, ":080912346600700200D9\r\n");
    EXPECT_EQ(point.substr(15, 2), "02");
    // The LRC over the eight pairs the count 08 announces (16 characters from offset 3) equals the
    // two digits that follow them.
    EXPECT_EQ(Lrc(point.substr(3, 16)), ParseHexByte(point.substr(19, 2)));

    // A set reply is the command's code followed by 00: 0x100 − 0x07 = 0xF9 and 0x100 − 0x09 =
    // 0xF7.
    EXPECT_EQ(SetReply(commandOf(":05071234305033\r\n"), false), ":020700F9\r\n");
    EXPECT_EQ(SetReply(commandOf(":06091234720070CF\r\n"), false), ":020900F7\r\n");
}

TEST(SimReplies, D5RepliesEchoTheKeyThenOneCharacterThenTheValue) {
    const std::string mode = ModeReply(commandOf(":05081234680743\r\n"), 0x2A, true, false);
    // In the D5 shape, D5 takes the place of the code and the key is echoed. One character comes
    // before the value and one after it, which keeps the data to the seven pairs the count 07
    // gives.
    EXPECT_EQ(mode, ":07D51234680702A0D4\r\n");
    EXPECT_EQ(mode.substr(3, 2), "D5");
    const std::size_t modeKey = mode.find("12346807");
    ASSERT_NE(modeKey, std::string::npos);
    EXPECT_EQ(mode.substr(modeKey + 9, 2), "2A");

    const std::string point = PointReply(commandOf(":06091234660070DB\r\n"), 2, true, false);
    EXPECT_EQ(point, ":08D512346600700020EF\r\n");
    const std::size_t pointKey = point.find("1234660070");
    ASSERT_NE(pointKey, std::string::npos);
    // The value starts one character after the ten-character key.
    EXPECT_EQ(point.substr(pointKey + 11, 2), "02");
}

TEST(SimReplies, BlockRepliesInBothShapes) {
    std::array<std::uint8_t, 16> states{};
    for (std::size_t i = 0; i < states.size(); ++i) states[i] = static_cast<std::uint8_t>(i + 1);
    const std::string values = "0102030405060708090A0B0C0D0E0F10";

    // The count field is one less than the number of values: 0F for 16, 00 for one, FF for 256.
    // The LRC covers only the values: 1+…+16 = 136 = 0x88, and 0x100 − 0x88 = 0x78.
    EXPECT_EQ(BlockReply(states, false, false), ":0F06" + values + "78\r\n");
    // The D5 shape puts D5, the count and 66 before the same values, so 0x13 = 19 pairs is those
    // three plus sixteen. The LRC is unchanged.
    EXPECT_EQ(BlockReply(states, true, false), ":13D50F66" + values + "78\r\n");
    // The LRC covers the values alone, and a corrupted one differs from it.
    EXPECT_EQ(BlockReply(states, false, true), ":0F06" + values + "79\r\n");

    const std::array<std::uint8_t, 1> one{0xAB};
    // A single value 0xAB gives the LRC 0x100 − 0xAB = 0x55.
    EXPECT_EQ(BlockReply(one, false, false), ":0006AB55\r\n");
    const std::vector<std::uint8_t> all(256, 2);
    const std::string full = BlockReply(all, false, false);
    // The line is a colon and FF06 (5 characters), two digits for each of 256 values (512), then
    // the LRC and CR LF (4).
    EXPECT_EQ(full.size(), 5u + 512u + 4u);
    EXPECT_EQ(full.substr(1, 4), "FF06");
}

TEST(SimReplies, AcknowledgementCarriesTheLrcAsOneRawByte) {
    // The LRC goes out as one raw byte between the colon and CR LF, not as two hex digits.
    EXPECT_EQ(AckLine(0xDB), std::string(":\xDB\r\n"));
    // The explicit length keeps the NUL byte, where a plain C string would end.
    EXPECT_EQ(AckLine(0x00), std::string(":\0\r\n", 4));
    // A line feed as the LRC byte is sent as it is, CR LF after it all the same: 0A 0D 0A.
    EXPECT_EQ(AckLine(0x0A), std::string(":\n\r\n"));
    // kAckLeadAscii replaces the leading colon with the byte 0x06.
    EXPECT_EQ(AckLine(0x0A, kAckLeadAscii), std::string("\x06\n\r\n"));
    // The literal is split so that the hex escape does not swallow the digit 0 that follows it.
    EXPECT_EQ(AckLine(0x30, kAckLeadAscii), std::string("\x06" "0\r\n"));
}

TEST(SimReplies, EventLinesAreFramesWithTheirCode) {
    const std::string line = EventLine("A3", 0x12, 7);
    // An event line is an ordinary frame whose data starts with the event code, so it parses like
    // any other frame.
    EXPECT_EQ(line, BuildFrame("A300120070"));
    EXPECT_EQ(line.substr(3, 2), "A3");
    EXPECT_EQ(ParseFrame(line).error, FrameError::None);
}

}  // namespace
}  // namespace kesmzn::sim
