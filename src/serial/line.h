// Line transfer: the send and receive primitives of every exchange, on an instance's port. RTS is
// asserted only while a frame is sent, after CTS from the panel side; it is cleared after every
// transmission and after every read.
//
// Every receive ends within a bound that follows from the line speed, whatever the line does: a line
// that drips one byte at a time, or noise without a line feed, ends a line read after LineBoundMs.
// A line that announces its length is given time for it at half the line speed.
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

// What the line layer needs of an instance: its port, the line settings that pace its characters, the
// normal read time-out that every line read puts back when it ends, and the turn of the instance's lock
// it runs in (0: none; each drain of a flood then has its own bound).
struct LineLink {
    PortHandle port;
    PortParams params;
    std::int32_t timeout;  // 10 ms units
    std::uint16_t turn;
};

inline LineLink LinkOf(const core::InstanceData& instance) {
    return {instance.port, instance.portConfig.params, instance.timeout, instance.turn};
}

// A received line: kRxBufferSize bytes and a terminator.
using LineBuffer = char[core::kRxBufferSize + 1];

void RaiseRts(PortHandle handle);
void DropRts(PortHandle handle);

// kOk as soon as CTS is seen asserted within 29 polls 1 ms apart, else kNoCts.
Status WaitCts(PortHandle handle);

// kOk when all count bytes were written; kNoCts (nothing sent), or the write's failure. Complete lines
// already received are held for the reads that follow (never discarded); only stale bytes outside them
// are, and what a flood brings beyond the held input's room, which is logged.
Status SendStr(const LineLink& link, const char* data, std::uint32_t count);

// What RecvLine took from the line: its length, and its second byte as it came. The text in the buffer
// has a NUL stored as kNoiseByte, but an acknowledgement's second byte is the frame's LRC as a raw
// byte, NUL for about one frame in 256: the acknowledgement is recognised by this one.
struct ReceivedLine {
    std::size_t length;
    unsigned char secondByte;  // 0 when the line is shorter than two bytes
};

// Reads one line into buffer: up to and including its LF, or what arrived before the first 100 ms gap,
// or what arrived within the line's bound (LineBoundMs, with the length the line announces once its
// count field has come), or, given a deadline, what arrived by the deadline. An empty buffer means
// nothing arrived.
ReceivedLine RecvLine(const LineLink& link, LineBuffer& buffer);
ReceivedLine RecvLine(const LineLink& link, LineBuffer& buffer, LineClock::time_point deadline);

// Collects what the panel sends into buffer (capacity bytes and a terminator) until the line falls
// quiet for 100 ms, the buffer is full, or LineBoundMs has passed. Returns the count collected; what
// was not read stays for the next reads. Leaves the port's read time-out at 100 ms. readStatus (when
// given): kOk, or the failure of a read call (the port is gone, or there is none).
std::size_t RecvPending(const LineLink& link, char* buffer, std::size_t capacity, Status* readStatus = nullptr);

// The next complete line already received (held, or waiting in the receive queue), without waiting
// for more: true with it in buffer, terminated.
bool RecvHeldLine(const LineLink& link, LineBuffer& buffer);

// Input lost because the held input had no room for it (bytes, and the complete lines among them):
// events among them go unacknowledged, and the log says so, in one line at most once per
// kOverflowPeriodMs for a port: the first drop at once, later ones added up and said as one sum by the
// first drop, or SayDroppedInputDue, after the period.
inline constexpr std::int64_t kOverflowPeriodMs = 10000;
void NoteDroppedInput(PortHandle port, std::uint32_t bytes, std::uint32_t lines);

// Says the drops added up so far when the period since the last overflow line has passed.
void SayDroppedInputDue(PortHandle port);

// Puts the start of a line back for the next reads. kNoRoom when there is no room.
Status UnreadLineStart(PortHandle port, const char* text, std::size_t length);

// Milliseconds, rounded up, that count characters take on a line with these settings (the line shape's
// wire time).
std::int64_t WireTimeMs(const PortParams& params, std::size_t count);

// The longest one line read lasts, W(n) being WireTimeMs(params, n):
// - a line that does not announce its length (noise, a line that drips, an acknowledgement, a line
//   whose count field has not come yet): a 100 ms gap after a full buffer's worth of characters,
//   100 ms + W(600); at 4800 baud 8N1 1.35 s.
// - a line whose count field announces n bytes (at most the buffer's 600), when that is longer: its
//   first byte may come a gap after the read starts, its characters at half the configured speed (a
//   panel that leaves a character's time between characters, an adapter or a link that delivers in
//   slow bursts, a port set twice as fast as the panel), and one more gap for a late last burst:
//   200 ms + 2 W(n). At 4800 baud 8N1: a 255-zone block reply (519 bytes) 2.364 s, 600 bytes 2.7 s.
// A dripping line that announces a long length thus ends within the second bound, one that does not
// within the first.
std::int64_t LineBoundMs(const PortParams& params);
std::int64_t LineBoundMs(const PortParams& params, std::size_t announced);

}  // namespace kesmzn::serial
