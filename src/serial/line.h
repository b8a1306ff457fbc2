// Line transfer: the instance-level send and receive primitives of every exchange. RTS is asserted
// only while a frame is sent, after CTS from the panel side; it is cleared after every transmission
// and after every read.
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

void RaiseRts(PortHandle handle);
void DropRts(PortHandle handle);

// True as soon as CTS is seen asserted, within 29 polls 1 ms apart.
bool WaitCts(PortHandle handle);

// 1 when all count bytes were written, else 0. Complete lines already received are held for the reads
// that follow (never discarded); only stale bytes outside them are.
int SendStr(core::InstanceData& instance, const char* data, std::uint32_t count);

// 1 when exactly count bytes arrived, else 0.
int RecvStr(core::InstanceData& instance, char* buffer, std::uint32_t count);

// Reads one line into buffer (kRxBufferSize bytes and a terminator): up to and including its LF, or
// what arrived before the first 100 ms gap, or what arrived within LineBoundMs (or by the deadline,
// when that comes first). An empty buffer means nothing arrived.
void RecvLine(core::InstanceData& instance, char (&buffer)[core::kRxBufferSize + 1]);
void RecvLine(core::InstanceData& instance, char (&buffer)[core::kRxBufferSize + 1], LineClock::time_point deadline);

// Collects what the panel sends into buffer (capacity bytes and a terminator) until the line falls
// quiet for 100 ms, the buffer is full, or LineBoundMs has passed. Returns the count collected; what
// was not read stays for the next reads. Leaves the port's read time-out at 100 ms.
std::size_t RecvPending(core::InstanceData& instance, char* buffer, std::size_t capacity);

// The next complete line already received (held, or waiting in the receive queue), without waiting
// for more: true with it in buffer, terminated.
bool RecvHeldLine(core::InstanceData& instance, char (&buffer)[core::kRxBufferSize + 1]);

// Puts the start of a line back for the next reads. False when there is no room.
bool UnreadLineStart(core::InstanceData& instance, const char* text, std::size_t length);

// Milliseconds that count characters take on the line at the instance's speed and framing.
std::int64_t WireTimeMs(const core::InstanceData& instance, std::size_t count);

// Microseconds that count characters take on the line at the instance's speed and framing.
std::int64_t WireTimeUs(const core::InstanceData& instance, std::size_t count);

// The longest one line read lasts: a 100 ms gap after a full buffer's worth of characters.
std::int64_t LineBoundMs(const core::InstanceData& instance);

}  // namespace kesmzn::serial
