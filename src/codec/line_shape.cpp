/*
 * Implements the line-shape queries as functions with no state of their own, each over a byte
 * range and, for timing, a LineFormat. NextLineStart and LineEndAt scan for the bytes that begin
 * and end a line. IsAckShape recognises the short acknowledgement by its length alone.
 * AnnouncedLength turns a count field into a whole expected length, and WireTimeNs turns a
 * character count into nanoseconds on the wire.
 */
#include "codec/line_shape.h"

#include <limits>

namespace kesmzn::codec {

namespace {

constexpr std::size_t kCountAt = 1;
constexpr std::size_t kCommandAt = 3;
constexpr std::size_t kPlainFrame = 7;   // ':', count, LRC, CR LF
// Four characters longer than the plain frame.
constexpr std::size_t kBlockFrame = 11;  // the same, and the one zone that the count leaves out

// Gives -1 for anything that is not a hexadecimal digit, which AnnouncedLength treats as a line
// showing no count.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Half bits, so that one and a half stop bits stay a whole number.
std::uint64_t HalfBitsPerChar(const LineFormat& format) {
    const unsigned dataBits = format.dataBits & 0xFFu;
    const unsigned stopBits = format.stopBits & 0xFFu;
    const std::uint64_t data = dataBits >= 4 && dataBits <= 8 ? dataBits : 8;
    const std::uint64_t parity = (format.parity & 0xFFu) != 0 ? 1 : 0;
    // Stop-bit code 0 gives 2 halves (one bit), 1 gives 3, anything else 4. For 8 data bits, no
    // parity and code 0 this yields 2 * (1 + 8 + 0) + 2 = 20 half bits, ten bits per character.
    const std::uint64_t stopHalves = stopBits == 0 ? 2 : stopBits == 1 ? 3 : 4;
    return 2 * (1 + data + parity) + stopHalves;
}

}  // namespace

std::size_t NextLineStart(const char* line, std::size_t length) {
    for (std::size_t at = kNextLineFrom; at < length; ++at) {
        if (BeginsNextLine(line[at], at)) return at;
    }
    return length;
}

std::size_t LineEndAt(const char* line, std::size_t length) {
    for (std::size_t at = 0; at < length; ++at) {
        if (line[at] != kLineEnd) continue;
        // An LF at position 1 is skipped as a raw LRC unless the line began with CR or LF.
        if (at == 1 && line[0] != '\r' && line[0] != kLineEnd) continue;  // the LRC of an acknowledgement
        return at;
    }
    return length;
}

bool IsAckShape(const char* line, std::size_t length) {
    // A CR or LF as lead byte means no acknowledgement: the line began at a line end.
    if (length < 2 || line[0] == '\r' || line[0] == kLineEnd) return false;
    switch (length) {
        case 2: return true;
        case 3: return line[2] == kLineEnd;
        case 4: return line[2] == '\r' && line[3] == kLineEnd;
        default: return false;
    }
}

std::size_t AnnouncedLength(const char* line, std::size_t length) {
    if (length < kCountAt + 2 || line[0] != kLineStart) return 0;
    const int high = HexDigit(line[kCountAt]);
    const int low = HexDigit(line[kCountAt + 1]);
    if (high < 0 || low < 0) return 0;
    const bool blockReply = length >= kCommandAt + 2 && line[kCommandAt] == '0' && line[kCommandAt + 1] == '6';
    // Read as a byte count, so ":05..." announces 7 + 2 * 5 = 17 characters, while a block reply,
    // ":05" followed by "06" at positions 3 and 4, announces 11 + 10 = 21.
    return (blockReply ? kBlockFrame : kPlainFrame) + 2 * static_cast<std::size_t>(high * 16 + low);
}

std::int64_t WireTimeNs(const LineFormat& format, std::uint64_t count) {
    constexpr std::uint64_t kNsPerSecond = 1000000000;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Half bits because HalfBitsPerChar counts in halves; a baud of 0 gives 2 * 4800 = 9600 a
    // second.
    const std::uint64_t halfBitsPerSecond = 2 * static_cast<std::uint64_t>(format.baud != 0 ? format.baud : kDefaultBaud);
    const std::uint64_t perChar = HalfBitsPerChar(format);
    // If count times perChar would pass the int64 maximum, the result saturates before
    // multiplying.
    if (count > kLargest / perChar) return std::numeric_limits<std::int64_t>::max();
    const std::uint64_t halfBits = count * perChar;
    // Whole seconds and the rest apart, so that neither product can overflow: the rest is below
    // 2^33 half bits a second, times 10^9.
    const std::uint64_t seconds = halfBits / halfBitsPerSecond;
    const std::uint64_t rest = halfBits % halfBitsPerSecond;
    if (seconds > kLargest / kNsPerSecond) return std::numeric_limits<std::int64_t>::max();
    // The rest is rounded up. For 17 characters at 8N1 and 4800 baud: 340 half bits, 0 seconds,
    // ceil(340 * 10^9 / 9600) = 35416667 ns.
    const std::uint64_t ns = seconds * kNsPerSecond + (rest * kNsPerSecond + halfBitsPerSecond - 1) / halfBitsPerSecond;
    return ns > kLargest ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ns);
}

}  // namespace kesmzn::codec
