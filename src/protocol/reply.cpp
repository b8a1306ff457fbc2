/*
 * Bounds-checked field reads on a received line, shared by the mode, point and block decoders.
 * ReadHexPair and FieldEquals check that two characters exist at a position before touching them.
 * ReadD5Value looks for the sent frame's key anywhere in a status reply. IsPlainReplyTo instead
 * demands the key at the same position and checks the count field against the line's length.
 */
#include "protocol/reply.h"

#include "codec/frame_codec.h"

namespace kesmzn::protocol {

namespace {
constexpr std::size_t kKeyFrom = 5;  // the key starts after ":", the count and the command
constexpr std::size_t kCountAt = 1;
constexpr std::size_t kCommandAt = 3;
constexpr std::size_t kLrcLength = 2;

// The line without its CR LF (or LF).
std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}
}  // namespace

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool ReadHexPair(std::string_view line, std::size_t position, std::uint16_t& value) {
    // The check subtracts rather than adds, so a position near the top of size_t cannot wrap
    // around; for a line of size 5, positions 0 to 3 pass and 4 fails.
    if (position > line.size() || line.size() - position < 2) return false;
    if (!IsHexDigit(line[position]) || !IsHexDigit(line[position + 1])) return false;
    value = codec::HexToNum(line.data() + position, 2);
    return true;
}

bool FieldEquals(std::string_view line, std::size_t position, const char* text) {
    if (position > line.size() || line.size() - position < 2) return false;
    return codec::ToUpperChar(line[position]) == text[0] && codec::ToUpperChar(line[position + 1]) == text[1];
}

bool ReadD5Value(std::string_view reply, const char* frame, std::size_t keyLength, std::uint16_t& value) {
    const std::size_t at = reply.find(std::string_view(frame + kKeyFrom, keyLength));
    if (at == std::string_view::npos) return false;
    return ReadHexPair(reply, at + keyLength + 1, value);
}

bool IsPlainReplyTo(std::string_view reply, const char* frame, std::size_t keyLength, std::uint16_t minDataBytes,
                    bool lrcOptional) {
    std::uint16_t count = 0;
    if (reply.empty() || reply[0] != ':' || !ReadHexPair(reply, kCountAt, count) || count < minDataBytes) return false;
    const std::size_t body = WithoutLineEnd(reply).size();
    // Example: count 6 puts the data's end at 3 + 12 = 15, so the line without its end must be 17
    // long, or 15 when the LRC is optional.
    const std::size_t data = kCommandAt + 2u * count;
    if (body != data + kLrcLength && !(lrcOptional && body == data)) return false;
    return reply.compare(kCommandAt, 2, frame + kCommandAt, 2) == 0 &&
           reply.compare(kKeyFrom, keyLength, frame + kKeyFrom, keyLength) == 0;
}

}  // namespace kesmzn::protocol
