// Line transfer: the send and receive primitives of every exchange, on an instance's port. RTS is
// asserted only while a frame is sent, after CTS from the panel side; it is cleared after every
// transmission and after every read.
//
// Every receive ends within a bound that follows from the line speed, whatever the line does: a line
// that drips one byte at a time, or noise without a line feed, ends a line read after LineBoundMs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/instance.h"
#include "serial/port_types.h"

namespace kesmzn::serial {

using LineClock = std::chrono::steady_clock;

// A NUL byte from the line (a break, a framing error, noise) would end the received text early and
// hide what follows it: it is stored as this byte (ASCII SUB) instead, which no frame contains.
inline constexpr char kNoiseByte = '\x1A';

// What the line layer needs of an instance: its port, the line settings that pace its characters, and
// the normal read time-out that every line read puts back when it ends.
struct LineLink {
    PortHandle port;
    PortParams params;
    std::int32_t timeout;  // 10 ms units
};

inline LineLink LinkOf(const core::InstanceData& instance) {
    return {instance.port, instance.portConfig.params, instance.timeout};
}

// A received line: kRxBufferSize bytes and a terminator.
using LineBuffer = char[core::kRxBufferSize + 1];

void RaiseRts(PortHandle handle);
void DropRts(PortHandle handle);

// kOk as soon as CTS is seen asserted within 29 polls 1 ms apart, else kNoCts.
Status WaitCts(PortHandle handle);

// kOk when all count bytes were written; kNoCts (nothing sent), or the write's failure. Complete lines
// already received are held for the reads that follow (never discarded); only stale bytes outside them
// are.
Status SendStr(const LineLink& link, const char* data, std::uint32_t count);

// kOk when exactly count bytes arrived, else the read's failure.
Status RecvStr(const LineLink& link, char* buffer, std::uint32_t count);

// Reads one line into buffer: up to and including its LF, or what arrived before the first 100 ms gap,
// or what arrived within LineBoundMs (or by the deadline, when that comes first). An empty buffer means
// nothing arrived.
void RecvLine(const LineLink& link, LineBuffer& buffer);
void RecvLine(const LineLink& link, LineBuffer& buffer, LineClock::time_point deadline);

// Collects what the panel sends into buffer (capacity bytes and a terminator) until the line falls
// quiet for 100 ms, the buffer is full, or LineBoundMs has passed. Returns the count collected; what
// was not read stays for the next reads. Leaves the port's read time-out at 100 ms.
std::size_t RecvPending(const LineLink& link, char* buffer, std::size_t capacity);

// The next complete line already received (held, or waiting in the receive queue), without waiting
// for more: true with it in buffer, terminated.
bool RecvHeldLine(const LineLink& link, LineBuffer& buffer);

// Puts the start of a line back for the next reads. kNoRoom when there is no room.
Status UnreadLineStart(PortHandle port, const char* text, std::size_t length);

// Microseconds, and milliseconds rounded up, that count characters take on a line with these settings.
std::int64_t WireTimeUs(const PortParams& params, std::size_t count);
std::int64_t WireTimeMs(const PortParams& params, std::size_t count);

// The longest one line read lasts: a 100 ms gap after a full buffer's worth of characters.
std::int64_t LineBoundMs(const PortParams& params);

}  // namespace kesmzn::serial
