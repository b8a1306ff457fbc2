#include "session/driver_log_texts.h"

#include <array>
#include <cstdlib>

namespace kesmzn::tool {
namespace {

constexpr std::string_view kReceived = "Unsolisted Msg-> ";
constexpr std::string_view kArrow = "-> ";
constexpr std::string_view kZoneCountToSet = "Please set Block size in Zubrix to: ";
// Said by a listener pass or a host request, whichever meets the loss or the return first.
constexpr std::string_view kPortReport = "() -> port ";

struct KnownText {
    DriverText kind;
    std::string_view part;  // found anywhere in the text
    std::string_view also{};  // and this after it, where the part alone says too little
};

// In the order they are tried: what the panel sent comes first, as its escaped bytes could hold any of
// the others; a failed acknowledgement before a sent one; the zone count asked for before the reports.
constexpr std::array kKnownTexts{
    KnownText{DriverText::kReceived, kReceived},
    KnownText{DriverText::kExchangeReceived, "(), RecvBuf -> "},
    KnownText{DriverText::kExchangeReceived, "(), Recv Buf -> "},
    KnownText{DriverText::kFrameSent, "(), Send Buf -> "},
    KnownText{DriverText::kPanelEvent, "Panel event -> "},
    KnownText{DriverText::kUnrecognisedLine, "CheckCommand(), Unrecognize Command -> "},
    KnownText{DriverText::kNoisyLine, "CheckCommand(), Noise in line"},
    KnownText{DriverText::kAckNotSent, "Fail to send Ack"},
    KnownText{DriverText::kAckSent, "SendAck() -> "},
    KnownText{DriverText::kNoAcknowledgement, "Failed with Command Ack"},
    KnownText{DriverText::kBadBlockLrc, "bad LRC received"},
    KnownText{DriverText::kNoCts, "SendStr -> CTS failed"},
    KnownText{DriverText::kSendFailed, "SendStr -> write failed"},
    KnownText{DriverText::kPortLost, "Fail to set RTS to"},
    KnownText{DriverText::kPortGone, kPortReport, " lost (error "},
    KnownText{DriverText::kPortReadsAgain, kPortReport, " reads again"},
    KnownText{DriverText::kZoneCountToSet, kZoneCountToSet},
    KnownText{DriverText::kZoneCountReport, "GetBlock() No of Zones"},
    KnownText{DriverText::kZoneCountReport, "GetBlock() Block size in Zubrix"},
    KnownText{DriverText::kBlockReadFailed, "BlockRead() failed"},
    KnownText{DriverText::kListenerStartOrEnd, "Unsoliceted Thread"},
    KnownText{DriverText::kVersion, "ColdStart() version"},
};

constexpr std::string_view kFile = "File ";
constexpr std::string_view kNotFound = "not found";
constexpr std::string_view kPassword = "PassWord is ";
constexpr std::string_view kInitFileLine = "ReadInitFile()->";

std::string_view After(std::string_view text, std::string_view part) {
    const std::size_t at = text.find(part);
    return at == std::string_view::npos ? std::string_view() : text.substr(at + part.size());
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

DriverText ClassifyDriverText(std::string_view text) {
    for (const KnownText& known : kKnownTexts) {
        if (!Contains(text, known.part)) continue;
        if (known.also.empty() || Contains(After(text, known.part), known.also)) return known.kind;
    }
    return DriverText::kOther;
}

std::optional<std::string> ReceivedText(std::string_view text) {
    if (ClassifyDriverText(text) != DriverText::kReceived) return std::nullopt;
    return std::string(After(text, kReceived));
}

std::optional<std::string> LineInText(std::string_view text) {
    switch (ClassifyDriverText(text)) {
        case DriverText::kExchangeReceived:
        case DriverText::kPanelEvent:
        case DriverText::kUnrecognisedLine:
        case DriverText::kNoisyLine: return std::string(After(text, kArrow));
        default: return std::nullopt;
    }
}

std::optional<int> ZoneCountToSet(std::string_view text) {
    if (ClassifyDriverText(text) != DriverText::kZoneCountToSet) return std::nullopt;
    return std::atoi(std::string(After(text, kZoneCountToSet)).c_str());
}

bool IsZoneCountComplaint(DriverText kind) {
    return kind == DriverText::kZoneCountToSet || kind == DriverText::kZoneCountReport || kind == DriverText::kBlockReadFailed;
}

InitFileText ClassifyInitFileText(std::string_view text, const std::string& fileName) {
    if (Contains(text, std::string(kFile) + fileName)) {
        return Contains(text, kNotFound) ? InitFileText::kNotFound : InitFileText::kNotRead;
    }
    if (Contains(text, kPassword)) return InitFileText::kPassword;
    if (Contains(text, kInitFileLine)) return InitFileText::kLineRefused;
    return InitFileText::kOther;
}

std::optional<int> PasswordIn(std::string_view text) {
    if (!Contains(text, kPassword)) return std::nullopt;
    return std::atoi(std::string(After(text, kPassword)).c_str());
}

std::string DriverComplaint(std::string_view text) {
    const std::size_t arrow = text.find("-> ");
    if (arrow != std::string_view::npos) return std::string(text.substr(arrow + 3));
    const std::size_t colon = text.find(" : ");
    return std::string(colon != std::string_view::npos ? text.substr(colon + 3) : text);
}

namespace {

constexpr std::size_t kPasswordAt = 5;  // ":" count(2) command(2), then the four password characters
constexpr std::size_t kPasswordLength = 4;

bool IsDecimal(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether the frame at the start of text carries the password at kPasswordAt: the mode query and reply
// (08), the point query and reply and the zone set (09), the mode set (07), the block query (06 with the
// count 04: a block reply's 06 follows another count and carries zone values there), and a status reply
// (D5) that echoes a mode or point query (its key, password then 68 or 66).
bool CarriesPassword(std::string_view frame) {
    if (frame.size() < kPasswordAt + kPasswordLength || frame[0] != ':' || !IsHexDigit(frame[1]) || !IsHexDigit(frame[2])) {
        return false;
    }
    if (!IsDecimal(frame.substr(kPasswordAt, kPasswordLength))) return false;
    const std::string_view count = frame.substr(1, 2);
    const std::string_view command = frame.substr(3, 2);
    if (command == "07" || command == "08" || command == "09") return true;
    if (command == "06") return count == "04";
    if (command == "D5" || command == "d5") {
        const std::string_view after = frame.substr(kPasswordAt + kPasswordLength);
        return after.rfind("66", 0) == 0 || after.rfind("68", 0) == 0;
    }
    return false;
}

}  // namespace

std::string MaskPassword(std::string_view line) {
    std::string masked(line);
    if (const std::size_t at = masked.find(kPassword); at != std::string::npos) {
        const std::size_t from = at + kPassword.size();
        std::size_t to = from;
        while (to < masked.size() && masked[to] >= '0' && masked[to] <= '9') ++to;
        if (to > from) masked.replace(from, to - from, "****");
    }
    for (std::size_t at = masked.find(':'); at != std::string::npos; at = masked.find(':', at + 1)) {
        if (CarriesPassword(std::string_view(masked).substr(at))) masked.replace(at + kPasswordAt, kPasswordLength, "****");
    }
    return masked;
}

}  // namespace kesmzn::tool
