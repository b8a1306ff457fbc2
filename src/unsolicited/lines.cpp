#include "unsolicited/lines.h"

#include <algorithm>
#include <cstring>

#include "codec/frame_codec.h"
#include "codec/line_shape.h"
#include "serial/line.h"
#include "zubpro.h"

namespace kesmzn::unsolicited {

namespace {

constexpr std::size_t kCodeAt = 3;  // after ":" and the count

// The next line at or after p: from a ':' up to its LF (end, null when it has not ended yet), where a
// line begins and ends as the line shape says. False when no line begins.
bool NextLine(const char* p, const char*& start, const char*& end) {
    start = std::strchr(p, codec::kLineStart);
    if (start == nullptr) return false;
    end = nullptr;
    for (const char* c = start + 1; *c != '\0'; ++c) {
        if (*c == codec::kLineEnd) {
            end = c;
            break;
        }
        if (codec::BeginsNextLine(*c, static_cast<std::size_t>(c - start))) start = c;
    }
    return true;
}

// A code's two digits as one byte: every event code is two hexadecimal digits, none of them "00".
std::uint8_t CodeByte(const char* code) { return static_cast<std::uint8_t>(codec::HexToNum(code, 2)); }

// Whether line (without its LF) is the acknowledgement last sent, come back on a line that echoes:
// exactly that frame, with that code. Only the last one: an event of the panel's that looks the same
// and comes again is acknowledged at its next coming.
bool IsOwnAckEcho(const core::InstanceData& instance, const char* line, const char* code) {
    if (code[1] == '\0' || !IsAckCode(code) || instance.lastAckCode == 0 || CodeByte(code) != instance.lastAckCode) return false;
    codec::FrameText frame;
    const std::size_t length = codec::BuildAck(frame, code);
    // The frame ends with CR LF; the line keeps its CR and not its LF.
    return std::strlen(line) == length - 1 && std::memcmp(line, frame, length - 1) == 0;
}

}  // namespace

void ProcessUnsolicited(core::InstanceData& instance, const char* text) {
    const char* p = text;
    const char* start = nullptr;
    const char* end = nullptr;
    while (*p != '\0' && NextLine(p, start, end) && end != nullptr) {
        // The text comes from rxBuf, so a line never exceeds its room; the bound holds regardless.
        char line[core::kRxBufferSize + 1];
        const auto length = std::min(static_cast<std::size_t>(end - start), core::kRxBufferSize);
        std::memcpy(line, start, length);
        line[length] = '\0';
        CheckCommand(instance, line);
        p = end;
    }
}

const char* IncompleteLastLine(const char* text) {
    const char* p = text;
    const char* start = nullptr;
    const char* end = nullptr;
    while (NextLine(p, start, end)) {
        if (end == nullptr) return start;
        p = end + 1;
    }
    return nullptr;
}

void HandleReceivedLines(core::InstanceData& instance) {
    const serial::LineLink link = serial::LinkOf(instance);
    serial::LineBuffer line;
    for (int handled = 0; handled < kMaxLinesAtOnce && serial::RecvHeldLine(link, line); ++handled) {
        err(ZUB_LEVEL_TRACE, "KesMZN: Unsolisted Msg-> %s", line);
        ProcessUnsolicited(instance, line);
    }
}

bool IsAckCode(const char* code) {
    // Whole entries only: a substring test would also take "5," or ",A" as codes.
    for (const char* entry = kAckList; *entry != '\0'; entry += 3) {
        if (entry[0] == code[0] && entry[1] == code[1]) return true;
        if (entry[2] == '\0') break;
    }
    return false;
}

bool IsEventLine(const char* line, bool withD5) {
    if (line[0] != ':' || std::strlen(line) < kCodeAt + 2) return false;
    const char code[3] = {line[kCodeAt], line[kCodeAt + 1], '\0'};
    if (!withD5 && code[0] == 'D' && code[1] == '5') return false;
    return IsAckCode(code);
}

void CheckCommand(core::InstanceData& instance, const char* line) {
    char code[3] = {};
    // A line too short to hold a whole code has none: it is logged, never acknowledged.
    const std::size_t length = std::strlen(line);
    if (length > kCodeAt) code[0] = line[kCodeAt];
    if (length > kCodeAt + 1) code[1] = line[kCodeAt + 1];
    if (IsOwnAckEcho(instance, line, code)) {
        instance.lastAckCode = 0;
        err(ZUB_LEVEL_TRACE, "KesMZN: CheckCommand(), echo of own acknowledgement -> %s", line);
    } else if (std::strchr(line, serial::kNoiseByte) != nullptr) {
        err(ZUB_LEVEL_EVENT, "KesMZN: CheckCommand(), Noise in line, not acknowledged -> %s", line);
    } else if (code[1] != '\0' && IsAckCode(code)) {
        // One line per event, whichever path met it (a listener pass, an acknowledgement wait, a reply
        // read): the one place that tells what the panel reported.
        err(ZUB_LEVEL_TRACE, "KesMZN: Panel event -> %.*s", static_cast<int>(std::strcspn(line, "\r\n")), line);
        SendAck(instance, code);
    } else {
        err(ZUB_LEVEL_EVENT, "KesMZN: CheckCommand(), Unrecognize Command -> %s", code);
    }
}

void SendAck(core::InstanceData& instance, const char* code) {
    codec::FrameText frame;
    const std::size_t length = codec::BuildAck(frame, code);
    if (core::Succeeded(serial::SendStr(serial::LinkOf(instance), frame, static_cast<std::uint32_t>(length)))) {
        instance.lastAckCode = CodeByte(code);
        err(ZUB_LEVEL_TRACE, "SendAck() -> %s", frame);
    } else {
        err(ZUB_LEVEL_TRACE, "SendAck() -> Fail to send Ack");
    }
}

}  // namespace kesmzn::unsolicited
