// The line shape: where the next line begins, the length a count field announces, and the time of
// characters on the wire at every framing the host can give.
#include "codec/line_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kesmzn::codec {
namespace {

TEST(LineShape, AColonBeginsTheNextLineFromTheThirdByteOn) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t next;  // text.size(): no next line
    } cases[] = {
        {"the line's own ':' at 0", ":05A0000100203F\r\n", 17},
        {"an acknowledgement whose LRC at 1 is ':'", "::\r\n", 4},
        {"the same from the panel's ACK byte", "\x06:\r\n", 4},
        {"a ':' at 2", ":0:05A0", 2},
        {"a ':' at 2 after an LRC of ':'", ":::05A0", 2},
        {"a line cut short by the next", ":05A20:05A1", 6},
        {"the first of two", ":0A:::", 3},
        {"nothing", "", 0},
        {"a lone ':'", ":", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(NextLineStart(c.text.data(), c.text.size()), c.next) << c.name;

    struct ByteCase {
        char c;
        std::size_t at;
        bool begins;
    } bytes[] = {{':', 0, false}, {':', 1, false}, {':', 2, true}, {':', 600, true}, {'0', 2, false}, {'\n', 5, false}};
    for (const auto& b : bytes) EXPECT_EQ(BeginsNextLine(b.c, b.at), b.begins) << "'" << b.c << "' at " << b.at;
}

// An acknowledgement is a lead byte, the LRC as any byte, and the line end: an LF at position 1 is its
// LRC, not the end, and a longer line is never one.
TEST(LineShape, AnAcknowledgementEndsAfterItsLrcWhateverItsValue) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t end;  // of the line, text.size(): not come yet
        bool ack;         // the text is an acknowledgement
    } cases[] = {
        {"LRC 0A from the ACK byte", std::string("\x06\n\r\n"), 3, true},
        {"LRC 0A from ':'", ":\n\r\n", 3, true},
        {"LRC 0A and then LF alone", ":\n\n", 2, true},
        {"LRC 0A, the line end yet to come", ":\n", 2, true},
        {"LRC 0D", std::string("\x06\r\r\n"), 3, true},
        {"LRC 00", std::string(":\0\r\n", 4), 3, true},
        {"LRC 30", ":0\r\n", 3, true},
        {"LRC FF", ":\xFF\r\n", 3, true},
        {"a bare line end", "\r\n", 1, false},
        {"a lone LF", "\n", 0, false},
        {"one byte too many", ":0X\r\n", 4, false},
        {"the frame's echo", ":0609000572005030\r\n", 18, false},
        {"a lead byte alone", ":", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineEndAt(c.text.data(), c.text.size()), c.end) << c.name;
        const std::size_t length = c.end < c.text.size() ? c.end + 1 : c.text.size();
        EXPECT_EQ(IsAckShape(c.text.data(), length), c.ack) << c.name;
    }
}

TEST(LineShape, TheCountFieldAnnouncesTheWholeLine) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t seen;  // how much of text has come
        std::size_t length;
    } cases[] = {
        // ':', count, 2 per data byte, LRC, CR LF.
        {"a count of 0", ":00", 3, 7},
        {"a count of 255", ":FF", 3, 7 + 510},
        {"lower-case digits", ":ff", 3, 517},
        {"an event of 3 bytes", ":03A300015C\r\n", 13, 13},
        // A block reply counts its zones less one: one more pair.
        {"a block reply of one zone", ":0006", 5, 11},
        {"a block reply of 256 zones", ":FF06", 5, 521},
        {"a block reply before its command has come", ":FF06", 4, 517},
        {"command 06 on one byte only", ":FF0", 4, 517},
        // No count to go by.
        {"a count that is not hexadecimal", ":0G", 3, 0},
        {"a count whose first digit is not", ":G0", 3, 0},
        {"a count with a ':'", "::0", 3, 0},
        {"a count not yet whole", ":0", 2, 0},
        {"a lone ':'", ":", 1, 0},
        {"nothing", "", 0, 0},
        {"no ':' first", "0306AA", 6, 0},
        {"an acknowledgement from ACK", "\x06\x30\r\n", 4, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AnnouncedLength(c.text.data(), c.seen), c.length) << c.name;
    EXPECT_EQ(AnnouncedLength(":FF06", 5), kLongestAnnouncedLength);
}

TEST(LineShape, WireTimeCountsStartDataParityAndStopBits) {
    struct Case {
        const char* name;
        LineFormat format;  // baud, data bits, stop bits (0 one, 1 one and a half, 2 two), parity
        std::uint64_t count;
        std::int64_t ns;
    } cases[] = {
        {"8N1: 10 bits", {9600, 8, 0, 0}, 96, 100000000},
        {"8E1: a parity bit", {9600, 8, 0, 2}, 96, 110000000},
        {"8O1, 8M1, 8S1 alike", {9600, 8, 0, 4}, 96, 110000000},
        {"8N2", {9600, 8, 2, 0}, 96, 110000000},
        {"8N1.5: one and a half bit times", {9600, 8, 1, 0}, 96, 105000000},
        {"7E1.5", {9600, 7, 1, 2}, 96, 105000000},
        {"5N1.5: 7.5 bits", {9600, 5, 1, 0}, 96, 75000000},
        {"4N1, the shortest character", {9600, 4, 0, 0}, 96, 60000000},
        // Values the port cannot have count as the longest character, so that no wait falls short.
        {"0 data bits: not set, the default 8", {9600, 0, 0, 0}, 96, 100000000},
        {"9 data bits: as 8", {9600, 9, 0, 0}, 96, 100000000},
        {"3 data bits: as 8", {9600, 3, 0, 0}, 96, 100000000},
        {"only the low 8 bits count: 7N1.5", {9600, 0x107, 0x101, 0x100}, 96, 95000000},
        {"3 stop bits: as 2", {9600, 8, 3, 0}, 96, 110000000},
        {"speed 0: not set, the default 4800", {0, 8, 0, 0}, 48, 100000000},
        // Rounded up to the next nanosecond: 10 bits at 4800 baud are 2083333.3 ns.
        {"one character at 4800 8N1", {4800, 8, 0, 0}, 1, 2083334},
        {"a full line at 4800 8N1", {4800, 8, 0, 0}, 600, 1250000000},
        {"above 65535 baud", {115200, 8, 0, 0}, 1152, 100000000},
        {"nothing", {4800, 8, 0, 0}, 0, 0},
        {"2^30 characters at 300 8E2: 42949672.96 s", {300, 8, 2, 2}, 1u << 30, 42949672960000000},
        {"more than the clock can hold", {300, 8, 2, 2}, std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::int64_t>::max()},
        {"more seconds than the clock can hold", {1, 8, 2, 2}, std::uint64_t{1} << 40,
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(WireTimeNs(c.format, c.count), c.ns) << c.name;
}

}  // namespace
}  // namespace kesmzn::codec
