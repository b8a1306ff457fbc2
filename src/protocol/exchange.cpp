#include "protocol/exchange.h"

#include <chrono>
#include <cstring>
#include <iterator>

#include "core/pause.h"
#include "codec/frame_codec.h"
#include "codec/line_shape.h"
#include "protocol/mode_reply.h"
#include "protocol/point_reply.h"
#include "protocol/reply.h"
#include "serial/line.h"
#include "unsolicited/lines.h"
#include "zubpro.h"

namespace kesmzn::protocol {

namespace {

constexpr int kPauseBeforeLineMs = 50;

// A panel that keeps talking without ever acknowledging would otherwise hold the instance lock, and
// the host's request, for as long as it talks.
constexpr int kMaxLinesBeforeAck = 50;
constexpr std::int64_t kAckWaitBaseMs = 1000;
constexpr int kModeDigits = 2;
constexpr int kZoneDigits = 3;
constexpr int kModeValueDigits = 1;

using core::Pause;
using core::Status;
using core::Succeeded;

constexpr std::size_t kLongLine = 30;  // block lines longer than this are announced, not logged whole

void LogGetModeFrame(const char* frame) { err(ZUB_LEVEL_TRACE, "KesMZN: GetMode(), Send Buf -> %s", frame); }
void LogSetZoneFrame(const char* frame) { err(ZUB_LEVEL_TRACE, "KesMZN: SetZone(), Send Buf -> %s", frame); }
void LogGetBlockFrame(const char* frame) { err(ZUB_LEVEL_TRACE, "KesMZN: GetBlock(), Send Buf -> %s", frame); }
void LogGetModeLine(const char* line) { err(ZUB_LEVEL_TRACE, "KesMZN: GetMode(), RecvBuf -> %s", line); }
void LogGetModeReply(const char* line) { err(ZUB_LEVEL_TRACE, "KesMZN: GetMode(), Recv Buf -> %s", line); }
void LogGetPointLine(const char* line) { err(ZUB_LEVEL_TRACE, "KesMZN: GetPoint(), RecvBuf -> %s", line); }
void LogSetModeLine(const char* line) { err(ZUB_LEVEL_TRACE, "KesMZN: SetMode(), RecvBuf -> %s", line); }
void LogSetZoneLine(const char* line) { err(ZUB_LEVEL_TRACE, "KesMZN: SetZone(), RecvBuf -> %s", line); }
void LogGetBlockLine(const char* line) { err(ZUB_LEVEL_TRACE, "KesMZN: GetBlock(), RecvBuf -> %s", line); }

void LogBlockLineByLength(const char* line, const char* emptyMessage) {
    const std::size_t length = std::strlen(line);
    if (length == 0) {
        err(ZUB_LEVEL_TRACE, "%s", emptyMessage);
    } else if (length > kLongLine) {
        err(ZUB_LEVEL_TRACE, "KesMZN: GetBlock() - There is a block data");
    } else {
        LogGetBlockLine(line);
    }
}
void LogGetBlockLaterLine(const char* line) { LogBlockLineByLength(line, "KesMZN: GetBlock() - NO UNSOLICITED DATA !!!"); }
void LogGetBlockReply(const char* line) { LogBlockLineByLength(line, "KesMZN: GetBlock() - NO BLOCK DATA !!!"); }

// How the exchanges differ, side by side. Every one pauses 50 ms before each line after the first.
struct ExchangeSteps {
    ExchangeKind kind;           // the row's own kind, checked against its place below
    const char* op;              // names the exchange in "Failed with Command Ack"
    LineLogger sentFrame;        // logs the frame before it goes out; null: not logged
    int pauseBeforeSendMs;
    int pauseAfterSendMs;        // before the first line
    LineLogger firstLine;        // the first line after the send
    LineLogger laterLine;        // each further line before the acknowledgement
    LineLogger replyLine;        // the line after the acknowledgement
};

using enum ExchangeKind;

constexpr ExchangeSteps kExchanges[] = {
    // kind       op        frame logged       before  after  first line        later lines           reply
    {kGetMode,  "GetMode",  LogGetModeFrame,   100,    50,    LogGetModeLine,   LogGetModeLine,       LogGetModeReply},
    {kGetPoint, "GetPoint", nullptr,           0,      100,   LogGetPointLine,  LogGetPointLine,      LogGetPointLine},
    {kSetMode,  "SetMode",  nullptr,           100,    50,    LogSetModeLine,   LogSetModeLine,       LogSetModeLine},
    {kSetZone,  "SetZone",  LogSetZoneFrame,   100,    50,    LogSetZoneLine,   LogSetZoneLine,       LogSetZoneLine},
    {kGetBlock, "GetBlock", LogGetBlockFrame,  100,    50,    LogGetBlockLine,  LogGetBlockLaterLine, LogGetBlockReply},
};

// A kind picks its row by its value: every kind has one, at its own place.
constexpr bool EveryRowAtItsKind() {
    constexpr std::size_t kKinds = static_cast<std::size_t>(kGetBlock) + 1;
    if (std::size(kExchanges) != kKinds) return false;
    for (std::size_t i = 0; i < std::size(kExchanges); ++i) {
        if (static_cast<std::size_t>(kExchanges[i].kind) != i) return false;
    }
    return true;
}
static_assert(EveryRowAtItsKind(), "each row of kExchanges stands at the place of its kind");

// The acknowledgement carries the frame's LRC as its second byte, compared as it came (a NUL included),
// and nothing else: a lead byte before it and the line end after. An empty line is never the
// acknowledgement, also when that LRC is 0; nor is a longer line whose second byte happens to match
// (':0' or ':1' begin the frame's own echo and most of the panel's lines).
bool IsAck(const char* line, serial::ReceivedLine received, std::uint8_t expected) {
    return received.secondByte == expected && codec::IsAckShape(line, received.length);
}

// When a wait that starts now ends: the time of a full line at the line speed and a second, for the
// panel's own lines that may come first.
serial::LineClock::time_point WaitDeadline(const serial::LineLink& link) {
    const std::int64_t ms = kAckWaitBaseMs + serial::WireTimeMs(link.params, core::kRxBufferSize);
    return serial::LineClock::now() + std::chrono::milliseconds(ms);
}

// The frame itself, come back: a two-wire line (or an adapter) echoes what the driver sends.
bool IsEchoOf(const char* line, const char* frame) { return std::strcmp(line, frame) == 0; }

// The end of an acknowledgement that a gap parted from its LRC: a line end and nothing else.
bool IsBareLineEnd(const char* line) { return std::strcmp(line, "\r\n") == 0 || std::strcmp(line, "\n") == 0; }

// Reads the line after the acknowledgement into rxBuf. An event that arrives there is the panel's own,
// not the reply: it is acknowledged, and the reply is waited for again within the usual time; so is the
// frame's own echo, or the rest of the acknowledgement, when late. A D5 status is the reply here.
// Whatever else comes is the reply, an empty line included.
void AwaitReply(core::InstanceData& instance, const char* frame, LineLogger logLine) {
    const serial::LineLink link = serial::LinkOf(instance);
    const auto deadline = WaitDeadline(link);
    Pause(kPauseBeforeLineMs);
    serial::RecvLine(link, instance.rxBuf);
    logLine(instance.rxBuf);
    for (int lines = 0;; ++lines) {
        const bool event = unsolicited::IsEventLine(instance.rxBuf, false);
        if (!event && !IsEchoOf(instance.rxBuf, frame) && !IsBareLineEnd(instance.rxBuf)) return;
        if (event) unsolicited::ProcessUnsolicited(instance, instance.rxBuf);
        if (lines == kMaxLinesBeforeAck || serial::LineClock::now() >= deadline) {
            instance.rxBuf[0] = '\0';  // no reply came, only events
            return;
        }
        Pause(kPauseBeforeLineMs);
        // The reply's own bound, not the wait's: a long reply at a slow pace needs its whole time.
        serial::RecvLine(link, instance.rxBuf);
        logLine(instance.rxBuf);
    }
}

}  // namespace

Status Converse(core::InstanceData& instance, ExchangeKind kind, const char* frame, std::size_t length) {
    const ExchangeSteps& steps = kExchanges[static_cast<std::size_t>(kind)];
    const serial::LineLink link = serial::LinkOf(instance);
    unsolicited::HandleReceivedLines(instance);
    if (steps.sentFrame != nullptr) steps.sentFrame(frame);
    Pause(steps.pauseBeforeSendMs);
    const Status sent = serial::SendStr(link, frame, static_cast<std::uint32_t>(length));
    // A failed send still waits as a sent frame does: the panel's own lines that come meanwhile are
    // answered, and the trace reads as it always has. Only the failure then says what it was.
    const auto deadline = WaitDeadline(link);
    Pause(steps.pauseAfterSendMs);
    const serial::ReceivedLine first = serial::RecvLine(link, instance.rxBuf, deadline);
    steps.firstLine(instance.rxBuf);
    if (const Status status = AwaitAck(instance, frame, steps.op, steps.laterLine, deadline, first);
        !Succeeded(status)) {
        return Succeeded(sent) ? status : sent;
    }
    AwaitReply(instance, frame, steps.replyLine);
    return Status::kOk;
}

Status AwaitAck(core::InstanceData& instance, const char* frame, const char* op, LineLogger logLine,
                serial::LineClock::time_point deadline, serial::ReceivedLine received) {
    const serial::LineLink link = serial::LinkOf(instance);
    const std::size_t lrcAt = std::strlen(frame) - 4;  // the LRC stands before CR LF
    const auto expected = static_cast<std::uint8_t>(codec::HexToNum(frame + lrcAt, 2));
    for (int lines = 0; !IsAck(instance.rxBuf, received, expected); ++lines) {
        // A line that drips or a panel that talks without end must not hold the host's request.
        if (received.length == 0 || lines == kMaxLinesBeforeAck || serial::LineClock::now() >= deadline) {
            err(ZUB_LEVEL_TRACE, "KesMZN: %s() Failed with Command Ack", op);
            return Status::kNoAck;
        }
        // Whatever came instead of the acknowledgement is the panel's own, unless it is the frame's echo:
        // acknowledge it, lose nothing.
        if (!IsEchoOf(instance.rxBuf, frame)) unsolicited::ProcessUnsolicited(instance, instance.rxBuf);
        Pause(kPauseBeforeLineMs);
        received = serial::RecvLine(link, instance.rxBuf, deadline);
        logLine(instance.rxBuf);
    }
    return Status::kOk;
}

Status GetMode(core::InstanceData& instance, int mode, std::uint16_t* value) {
    if (!FitsDigits(mode, kModeDigits)) return Status::kNotCarried;
    codec::FrameText frame;
    const std::size_t length = codec::BuildModeQuery(frame, instance.password, mode);
    if (const Status status = Converse(instance, ExchangeKind::kGetMode, frame, length); !Succeeded(status)) {
        return status;
    }
    return DecodeModeReply(LineText(instance.rxBuf), frame, instance.crcOn, *value);
}

Status GetPoint(core::InstanceData& instance, int zone, std::uint16_t* value) {
    if (!FitsDigits(zone, kZoneDigits)) return Status::kNotCarried;
    const std::size_t length = codec::BuildPointQuery(instance.txFrame, instance.password, zone);
    if (const Status status = Converse(instance, ExchangeKind::kGetPoint, instance.txFrame, length);
        !Succeeded(status)) {
        return status;
    }
    return DecodePointReply(LineText(instance.rxBuf), instance.txFrame, *value, instance.rxLrc);
}

// The set exchanges succeed once the reply has been read: its content is not examined.
Status SetMode(core::InstanceData& instance, int mode, int value) {
    if (!FitsDigits(mode, kModeDigits) || !FitsDigits(value, kModeValueDigits)) return Status::kNotCarried;
    codec::FrameText frame;
    const std::size_t length = codec::BuildModeSet(frame, instance.password, mode, value);
    return Converse(instance, ExchangeKind::kSetMode, frame, length);
}

Status SetZone(core::InstanceData& instance, int zone, int state) {
    if ((state != 1 && state != 2) || !FitsDigits(zone, kZoneDigits)) return Status::kNotCarried;
    codec::FrameText frame;
    const std::size_t length = codec::BuildZoneSet(frame, instance.password, zone, state);
    return Converse(instance, ExchangeKind::kSetZone, frame, length);
}

}  // namespace kesmzn::protocol
