#include "protocol/exchange.h"

#include <chrono>

#include "core/pause.h"
#include "codec/frame_codec.h"
#include "protocol/mode_reply.h"
#include "protocol/point_reply.h"
#include "protocol/reply.h"
#include "serial/line.h"
#include "unsolicited/lines.h"
#include "zubpro.h"

namespace kesmzn::protocol {

namespace {

constexpr int kPauseBeforeSendMs = 100;
constexpr int kPauseBeforeLineMs = 50;

// A panel that keeps talking without ever acknowledging would otherwise hold the instance lock, and
// the host's request, for as long as it talks.
constexpr int kMaxLinesBeforeAck = 50;
constexpr std::int64_t kAckWaitBaseMs = 1000;
constexpr int kModeDigits = 2;
constexpr int kZoneDigits = 3;
constexpr int kModeValueDigits = 1;

using core::Pause;

void LogGetModeLine(const char* line) { err(8, "KesMZN: GetMode(), RecvBuf -> %s", line); }
void LogGetPointLine(const char* line) { err(8, "KesMZN: GetPoint(), RecvBuf -> %s", line); }
void LogSetModeLine(const char* line) { err(8, "KesMZN: SetMode(), RecvBuf -> %s", line); }
void LogSetZoneLine(const char* line) { err(8, "KesMZN: SetZone(), RecvBuf -> %s", line); }

// The acknowledgement carries the frame's LRC as its second byte, compared raw. An empty line is never
// the acknowledgement, also when that LRC is 0 and the empty buffer's second byte happens to match.
bool IsAck(const char* line, std::uint8_t expected) {
    return line[0] != '\0' && static_cast<std::uint8_t>(line[1]) == expected;
}

// Sends a frame, reads the first line after it and waits for the acknowledgement, with the pauses of
// the mode and set exchanges. 0 when acknowledged.
int SendAndAwaitAck(core::InstanceData& instance, const char* frame, std::size_t length, const char* op,
                    LineLogger logLine) {
    Pause(kPauseBeforeSendMs);
    serial::SendStr(instance, frame, static_cast<std::uint32_t>(length));
    const auto deadline = AckDeadline(instance);
    Pause(kPauseBeforeLineMs);
    serial::RecvLine(instance, instance.rxBuf, deadline);
    logLine(instance.rxBuf);
    return AwaitAck(instance, frame, op, logLine, deadline);
}

}  // namespace

serial::LineClock::time_point AckDeadline(const core::InstanceData& instance) {
    const std::int64_t ms = kAckWaitBaseMs + serial::WireTimeMs(instance, core::kRxBufferSize);
    return serial::LineClock::now() + std::chrono::milliseconds(ms);
}

int AwaitAck(core::InstanceData& instance, const char* frame, const char* op, LineLogger logLine,
             serial::LineClock::time_point deadline) {
    const std::size_t lrcAt = std::strlen(frame) - 4;  // the LRC stands before CR LF
    const auto expected = static_cast<std::uint8_t>(codec::HexToNum(frame + lrcAt, 2));
    for (int lines = 0; !IsAck(instance.rxBuf, expected); ++lines) {
        // A line that drips or a panel that talks without end must not hold the host's request.
        if (instance.rxBuf[0] == '\0' || lines == kMaxLinesBeforeAck || serial::LineClock::now() >= deadline) {
            err(8, "KesMZN: %s() Failed with Command Ack", op);
            return 1;
        }
        // Whatever came instead of the acknowledgement is the panel's own: acknowledge it, lose nothing.
        unsolicited::ProcessUnsolicited(instance, instance.rxBuf);
        Pause(kPauseBeforeLineMs);
        serial::RecvLine(instance, instance.rxBuf, deadline);
        logLine(instance.rxBuf);
    }
    return 0;
}

int GetMode(core::InstanceData& instance, int mode, std::uint16_t* value) {
    if (!FitsDigits(mode, kModeDigits)) return 1;
    unsolicited::HandleReceivedLines(instance);
    codec::FrameText frame;
    const std::size_t length = codec::BuildModeQuery(frame, instance.password, mode);
    err(8, "KesMZN: GetMode(), Send Buf -> %s", frame);
    if (SendAndAwaitAck(instance, frame, length, "GetMode", LogGetModeLine) != 0) return 1;

    Pause(kPauseBeforeLineMs);
    serial::RecvLine(instance, instance.rxBuf);
    err(8, "KesMZN: GetMode(), Recv Buf -> %s", instance.rxBuf);
    return DecodeModeReply(LineText(instance.rxBuf), frame, instance.crcOn, *value);
}

int GetPoint(core::InstanceData& instance, int zone, std::uint16_t* value) {
    if (!FitsDigits(zone, kZoneDigits)) return 1;
    unsolicited::HandleReceivedLines(instance);
    const std::size_t length = codec::BuildPointQuery(instance.txFrame, instance.password, zone);
    serial::SendStr(instance, instance.txFrame, static_cast<std::uint32_t>(length));
    const auto deadline = AckDeadline(instance);
    Pause(kPauseBeforeSendMs);
    serial::RecvLine(instance, instance.rxBuf, deadline);
    LogGetPointLine(instance.rxBuf);
    if (AwaitAck(instance, instance.txFrame, "GetPoint", LogGetPointLine, deadline) != 0) return 1;

    Pause(kPauseBeforeLineMs);
    serial::RecvLine(instance, instance.rxBuf);
    LogGetPointLine(instance.rxBuf);
    return DecodePointReply(LineText(instance.rxBuf), instance.txFrame, *value, instance.rxLrc);
}

int SetMode(core::InstanceData& instance, int mode, int value) {
    if (!FitsDigits(mode, kModeDigits) || !FitsDigits(value, kModeValueDigits)) return 1;
    unsolicited::HandleReceivedLines(instance);
    codec::FrameText frame;
    const std::size_t length = codec::BuildModeSet(frame, instance.password, mode, value);
    if (SendAndAwaitAck(instance, frame, length, "SetMode", LogSetModeLine) != 0) return 1;
    Pause(kPauseBeforeLineMs);
    serial::RecvLine(instance, instance.rxBuf);
    LogSetModeLine(instance.rxBuf);
    return 0;
}

int SetZone(core::InstanceData& instance, int zone, int state) {
    if ((state != 1 && state != 2) || !FitsDigits(zone, kZoneDigits)) return 1;
    unsolicited::HandleReceivedLines(instance);
    codec::FrameText frame;
    const std::size_t length = codec::BuildZoneSet(frame, instance.password, zone, state);
    err(8, "KesMZN: SetZone(), Send Buf -> %s", frame);
    if (SendAndAwaitAck(instance, frame, length, "SetZone", LogSetZoneLine) != 0) return 1;
    Pause(kPauseBeforeLineMs);
    serial::RecvLine(instance, instance.rxBuf);
    LogSetZoneLine(instance.rxBuf);
    return 0;
}

}  // namespace kesmzn::protocol
