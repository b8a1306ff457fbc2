#include "session/received_lines.h"

#include <array>
#include <optional>

namespace kesmzn::tool {
namespace {

constexpr char kLineStart = ':';
constexpr char kNoiseByte = '\x1A';  // what the driver puts where the line gave a NUL
constexpr std::size_t kCodeAt = 3;   // ":05A0...": the count, then the code
constexpr std::size_t kNextLineFrom = 2;  // byte 1 may be an acknowledgement's raw LRC, ':' included

// The codes the driver acknowledges as events (its own list, kept here in the program's words).
constexpr std::array<std::string_view, 18> kEventCodes{"D5", "A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7",
                                                       "A8", "27", "AA", "AB", "B4", "BE", "BF", "C0", "C1"};

// The replies' codes: a block (06), a mode set (07), a mode (08), a zone or a zone set (09).
constexpr std::array<std::string_view, 4> kReplyCodes{"06", "07", "08", "09"};
constexpr std::string_view kBlockReplyCode = "06";

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view code) {
    for (const std::string_view entry : list) {
        if (entry == code) return true;
    }
    return false;
}

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Two hexadecimal digits at text[at]; the caller has checked that they are there and are digits.
unsigned HexByte(std::string_view text, std::size_t at) { return *HexDigit(text[at]) * 16 + *HexDigit(text[at + 1]); }

// (256 - the sum of the pairs) modulo 256: the frames' check, over an even count of digits.
unsigned Lrc(std::string_view pairs) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) sum += HexByte(pairs, i);
    return (256 - sum % 256) % 256;
}

// ':', the count, the data pairs (a block reply: the zones less one and the code, then a pair per
// zone), the LRC over them, CR; upper-case hexadecimal only.
bool IsReplyFrame(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.front() != kLineStart || bytes.back() != '\r') return false;
    const std::string_view body = bytes.substr(1, bytes.size() - 2);
    if (body.size() < 6 || body.size() % 2 != 0) return false;
    for (const char c : body) {
        if (!HexDigit(c)) return false;
    }
    const std::string_view code = body.substr(2, 2);
    if (!OneOf(kReplyCodes, code)) return false;
    const unsigned count = HexByte(body, 0);
    const std::string_view checked = code == kBlockReplyCode ? body.substr(4, body.size() - 6) : body.substr(2, body.size() - 4);
    const std::size_t pairs = code == kBlockReplyCode ? count + 1 : count;
    return checked.size() == 2 * pairs && Lrc(checked) == HexByte(body, body.size() - 2);
}

}  // namespace

std::string UnescapeLogText(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] != '\\' || next == '\0') {
            bytes += text[i];
        } else if (next == 'r' || next == 'n' || next == 't') {
            bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : '\t';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) && HexDigit(text[i + 3])) {
            bytes += static_cast<char>(HexByte(text, i + 2));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string EscapeLogText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

std::vector<ReceivedLine> SplitReceived(std::string_view bytes) {
    std::vector<ReceivedLine> lines;
    std::string current;
    const auto finish = [&](bool ended) {
        const bool framed = ended && !current.empty() && current.front() == kLineStart;
        // What is left of a line end, or of the gap between two lines, is no line.
        if (current.find_first_not_of("\r\n") != std::string::npos) lines.push_back({current, framed});
        current.clear();
    };
    for (const char c : bytes) {
        if (c == '\n') {
            finish(true);
        } else if (c == kLineStart && !current.empty() && (current.front() != kLineStart || current.size() >= kNextLineFrom)) {
            finish(false);
            current += c;
        } else {
            current += c;
        }
    }
    finish(false);
    return lines;
}

LineKind ClassifyLine(std::string_view bytes) {
    if (bytes.empty() || bytes.front() != kLineStart) return LineKind::kOther;
    if (bytes.size() <= 2 || (bytes.size() == 3 && bytes[2] == '\r')) return LineKind::kAck;
    if (bytes.find(kNoiseByte) == std::string_view::npos && OneOf(kEventCodes, LineCode(bytes))) return LineKind::kEvent;
    return IsReplyFrame(bytes) ? LineKind::kReply : LineKind::kOther;
}

std::span<const std::string_view> EventCodes() { return kEventCodes; }

bool IsReplyCode(std::string_view code) { return OneOf(kReplyCodes, code); }

std::string LineCode(std::string_view bytes) {
    if (bytes.size() < kCodeAt + 2) return {};
    return std::string(bytes.substr(kCodeAt, 2));
}

}  // namespace kesmzn::tool
