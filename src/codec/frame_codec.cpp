/*
 * Builds the ASCII frames sent to the panel and provides the hexadecimal and LRC arithmetic they
 * share. Each builder fills the caller's FrameText through a FrameWriter. The writer puts in ':'
 * and a two-digit count, then codes and zero-padded decimal fields. Finish then appends the LRC,
 * CR LF and a terminator, and returns the length. Characters past the buffer's room are dropped,
 * so a frame never exceeds kFrameCapacity - 1 characters.
 */
#include "codec/frame_codec.h"

#include <cstdio>

namespace kesmzn::codec {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends a field to a frame under construction; every write is checked against the frame's room.
struct FrameWriter {
    FrameText& frame;
    std::size_t at = 0;

    void Put(char c) {
        // Stops one short of capacity so that Finish always has room for the terminator.
        if (at < kFrameCapacity - 1) frame[at++] = c;
    }
    void Put(const char* text) {
        while (*text != '\0') Put(*text++);
    }
    // printf's zero-padded decimal of value, cut to its first width characters: a value too wide for
    // its field is written shortened, and the LRC then covers the shortened form.
    void PutDecimal(int value, int width) {
        char digits[16];
        // Precision pads with zeros to width digits: 42 with width 4 gives "0042", and 12345 gives
        // "12345", which the loop cuts to "1234".
        std::snprintf(digits, sizeof digits, "%.*d", width, value);
        for (int i = 0; i < width && digits[i] != '\0'; ++i) Put(digits[i]);
    }
    void PutHexByte(std::uint8_t value) {
        Put(kHexDigits[value >> 4]);
        Put(kHexDigits[value & 0x0F]);
    }
    // LRC over the data characters from position 3 (after ":" and the count), then CR LF.
    std::size_t Finish() {
        // Every builder writes an even number of characters from position 3, and pairs equals the
        // count field: a mode query has 10 data characters, so 5 pairs, and count "05".
        const int pairs = static_cast<int>((at - 3) / 2);
        PutHexByte(CalcLrc(frame + 3, pairs));
        Put('\r');
        Put('\n');
        // at is at most kFrameCapacity - 1 here, so the terminator stays inside the buffer.
        frame[at] = '\0';
        return at;
    }
};

}  // namespace

char ToUpperChar(char c) {
    // Any value from 'a' upward loses 32; bytes above 127 are negative as int8 and stay unchanged.
    const auto value = static_cast<std::int8_t>(c);
    if (value >= 'a') return static_cast<char>(value - 32);
    return c;
}

std::uint16_t HexToNum(const char* text, int n) {
    const auto count = static_cast<std::uint8_t>(n);
    std::uint16_t value = 0;
    for (std::uint8_t i = 0; i < count; ++i) {
        const char c = ToUpperChar(text[i]);
        auto digit = static_cast<std::uint8_t>(c - '0');
        // 'A' minus '0' is 17, so taking 7 more brings 'A'-'F' to 10-15.
        if (digit > 9) digit = static_cast<std::uint8_t>(digit - 7);
        // Wraps at 16 bits, so only the last four digits of a longer field count.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::uint8_t CalcLrc(const char* text, int n) {
    std::uint8_t sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + (HexToNum(text + 2 * i, 2) & 0xFF));
    // The two's complement of the byte sum: pairs "01" and "02" sum to 3 and give 0xFD, and a sum
    // of 0 gives 0.
    return static_cast<std::uint8_t>(256 - sum);
}

std::size_t BuildModeQuery(FrameText& frame, std::uint16_t password, int mode) {
    FrameWriter w{frame};
    w.Put(":0508");
    w.PutDecimal(password, 4);
    w.Put("68");
    w.PutDecimal(mode, 2);
    return w.Finish();
}

std::size_t BuildPointQuery(FrameText& frame, std::uint16_t password, int zone) {
    FrameWriter w{frame};
    w.Put(":0609");
    w.PutDecimal(password, 4);
    w.Put("66");
    w.PutDecimal(zone, 3);
    w.Put('0');
    return w.Finish();
}

std::size_t BuildBlockQuery(FrameText& frame, std::uint16_t password) {
    FrameWriter w{frame};
    w.Put(":0406");
    w.PutDecimal(password, 4);
    w.Put("66");
    return w.Finish();
}

std::size_t BuildModeSet(FrameText& frame, std::uint16_t password, int mode, int value) {
    FrameWriter w{frame};
    w.Put(":0507");
    w.PutDecimal(password, 4);
    // The value gets one digit; a wider value keeps only its first digit.
    w.PutDecimal(value, 1);
    w.PutDecimal(mode, 2);
    w.Put('0');
    return w.Finish();
}

std::size_t BuildZoneSet(FrameText& frame, std::uint16_t password, int zone, int state) {
    FrameWriter w{frame};
    w.Put(":0609");
    w.PutDecimal(password, 4);
    // The state travels in the code position as 70 + state, in two digits.
    w.PutDecimal(70 + state, 2);
    w.PutDecimal(zone, 3);
    w.Put('0');
    return w.Finish();
}

std::size_t BuildAck(FrameText& frame, const char* code) {
    FrameWriter w{frame};
    w.Put(":01");
    // Exactly two characters of code are taken.
    w.Put(code[0]);
    w.Put(code[1]);
    return w.Finish();
}

}  // namespace kesmzn::codec
