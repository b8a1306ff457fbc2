// The command exchanges: the driver sends a frame, the panel answers with an acknowledgement line
// carrying the frame's LRC (possibly after spontaneous lines of its own), then with the reply line.
// All of them run under the instance lock and use the instance's rxBuf for every line.
#pragma once

#include <cstdint>

#include "core/instance.h"
#include "core/status.h"
#include "serial/line.h"

namespace kesmzn::protocol {

// Logs one line read in an exchange.
using LineLogger = void (*)(const char* line);

// The five exchanges. They share one conversation (Converse) and differ only in the row of the table
// in exchange.cpp that each follows; each row names its kind, and the table is checked to hold them
// in this order.
enum class ExchangeKind { kGetMode, kGetPoint, kSetMode, kSetZone, kGetBlock };

// The conversation of every exchange, with the built frame: the panel's lines already received are
// handled, the frame is sent with the row's pauses, lines are read until the acknowledgement (each
// other line handled as the panel's own), and then the reply line is read into rxBuf. kOk when
// acknowledged and the reply read (it may be empty). When no acknowledgement came: the send's own
// failure when it failed (kNoCts, kShortWrite, kIoFailed; the wait for the acknowledgement runs all
// the same, for the panel's lines), else kNoAck.
core::Status Converse(core::InstanceData& instance, ExchangeKind kind, const char* frame, std::size_t length);

// Waits for the acknowledgement of frame, whose first line is already in rxBuf (first: what RecvLine
// said of it). Lines that are not the acknowledgement, the panel's events among them, go through the
// unsolicited handling before the next line is read. kOk when acknowledged; kNoAck when a line stayed
// empty first, or the deadline passed, or too many other lines came (logged with op, the exchange's
// name).
core::Status AwaitAck(core::InstanceData& instance, const char* frame, const char* op, LineLogger logLine,
                      serial::LineClock::time_point deadline, serial::ReceivedLine first);

// Whether value fits a decimal field of the given number of digits: a wider one would be cut, and
// the frame would name another mode or zone, or carry another value.
constexpr bool FitsDigits(int value, int digits) {
    int limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    return value >= 0 && value < limit;
}

// Each exchange first handles the panel's lines already received, then sends. Numbers and values that
// its frame cannot carry (a mode above 99, a zone above 999, a mode value above 9) fail with kNotCarried
// before anything is sent. A read fails with a failure of Converse or kBadReply, a write with a failure
// of Converse.
core::Status GetMode(core::InstanceData& instance, int mode, std::uint16_t* value);
core::Status GetPoint(core::InstanceData& instance, int zone, std::uint16_t* value);
core::Status SetMode(core::InstanceData& instance, int mode, int value);
core::Status SetZone(core::InstanceData& instance, int zone, int state);  // state 1 or 2

}  // namespace kesmzn::protocol
