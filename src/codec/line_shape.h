// The shape of the panel's lines, in one place for every layer that reads them: where a line begins
// and ends, how long a line says it is, and how long characters take on the wire.
//
// A line runs from a ':' to its LF. An acknowledgement is ':' (or the panel's ACK byte), the frame's
// LRC as one raw byte, CR LF: that second byte may be any value, ':' included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesmzn::codec {

inline constexpr char kLineStart = ':';
inline constexpr char kLineEnd = '\n';

// From this position of a line on, a ':' begins the next line: frames carry no ':' of their own, so
// the line before it was cut short. Position 1 never does, being an acknowledgement's raw LRC.
inline constexpr std::size_t kNextLineFrom = 2;

// Whether byte c, at position at of a line (its first byte at 0), begins the next line.
constexpr bool BeginsNextLine(char c, std::size_t at) { return c == kLineStart && at >= kNextLineFrom; }

// Where the next line begins within line[0, length): its position, or length when none begins there.
std::size_t NextLineStart(const char* line, std::size_t length);

// Where the LF that ends a line stands within line[0, length), or length when it has not come. An LF
// at position 1 is an acknowledgement's LRC (0x0A), not its end, unless the line began with CR or LF:
// that acknowledgement ends with its own CR LF after it.
std::size_t LineEndAt(const char* line, std::size_t length);

// Whether line[0, length) has the shape of an acknowledgement: a lead byte, the LRC as one byte of any
// value, and the line end (CR LF, or LF), or nothing more when the line stopped after the LRC. A longer
// line, such as the echo of the frame itself or one of the panel's own lines, never is one.
bool IsAckShape(const char* line, std::size_t length);

// The whole length, CR LF included, that a line announces in its count field once the first length
// bytes of it have come: ':', two hexadecimal digits counting the data bytes, those bytes as pairs, the
// LRC, CR LF. A block reply (command 06, known from the fifth byte) counts its zones less one and ends
// with an LRC after them. 0 when the bytes show no count: too few of them, no ':' first, or a count
// that is not two hexadecimal digits. An estimate only: a line still ends at its LF or a gap.
std::size_t AnnouncedLength(const char* line, std::size_t length);

// The longest length a count field can announce: a block reply of 256 zones.
inline constexpr std::size_t kLongestAnnouncedLength = 11 + 2 * 255;

// A port's speed and character framing, in the host's codes (the low 8 bits of each count).
struct LineFormat {
    std::uint32_t baud;      // 0: not set, counted as the default 4800
    std::uint16_t dataBits;  // 4 to 8; anything else (0: not set) counts as the default and longest, 8
    std::uint16_t stopBits;  // 0 one, 1 one and a half, 2 two; anything else counts as two, the longest
    std::uint16_t parity;    // 0 none; any other value adds a parity bit
};

inline constexpr std::uint32_t kDefaultBaud = 4800;

// Nanoseconds, rounded up, that count characters take on the wire: a start bit, the data bits, the
// parity bit, the stop bits. Saturates at the largest value instead of overflowing.
std::int64_t WireTimeNs(const LineFormat& format, std::uint64_t count);

}  // namespace kesmzn::codec
