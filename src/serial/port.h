// Port access: open and configure a port by name, close it, change its total read time-out, drain
// its receive queue, write and read raw bytes, and drive the modem lines. This layer works with a
// handle alone and never logs.
//
// Contract (every platform):
// - Each call is synchronous and returns a Status. A handle that is not open gives kNotOpened to the
//   calls that only ask or set, kIoFailed to transfers and closes.
// - A read returns when the count has arrived or when the total read time-out has passed since the
//   call began, with what arrived so far (ReadComm reports the running total even when it fails).
// - A handle that is not open (never opened, closed, or kNoPort) fails every call cleanly.
// - Calls on one port run one after the other; a close waits for the call in progress. Any number of
//   threads may open, use and close different ports at once.
// - A device that goes away (hang-up, adapter pulled out) fails reads, writes and status calls at
//   once; nothing waits past its time-out.
#pragma once

#include <cstdint>

#include "serial/port_types.h"

namespace kesmzn::serial {

// Opens the device by its host name (COM1, NUL, ...) with exclusive access and applies speed,
// framing and control flags; total read time-out 1000 ms, queues 1200 bytes. Any failure after the
// device was opened closes it again, so no handle is left behind: handle is then kNoPort, and osError
// (when given) receives the OS error of the failing step.
Status OpenComm(const char* name, const PortParams* params, std::uint16_t controlFlags, PortHandle* handle,
                int* osError = nullptr);

// kOk, or kIoFailed.
Status CloseComm(PortHandle handle);

// Sets the total read time-out to units x 10 ms; previous (when given) receives the one before, in
// units (truncated), 0 included. kOk; kIoFailed when the time-outs could not be read or written
// (always on the null device), previous then untouched. Unchanged time-outs are not written. Units of
// 0 or less: a read returns at once with what has arrived.
Status SetReadTimeout(PortHandle handle, int units, int* previous = nullptr);

// Discards what waits in the receive queue, held input included. A line that never pauses cannot
// keep it going: it stops after 64 KiB or 100 ms, whichever comes first (each read waits at most
// 50 ms). kIoFailed when the last status or read call failed.
Status FlushInput(PortHandle handle);

// What KeepQueuedLines discarded because the held input had no room for it: bytes, and the complete
// lines (LF-ended) among them. Bytes outside lines (noise, a stale partial line) are not counted.
struct DroppedInput {
    std::uint32_t bytes;
    std::uint32_t lines;
};

// Discards what waits in the receive queue except its complete lines, which are held for the reads
// that follow: they return them first, in the order they arrived. A complete line is one from a ':' to
// its LF, or an acknowledgement that does not begin with ':' (two bytes and CR LF, or a byte and LF, at
// a line's start). A last line that has begun but not ended is given up to settleMs to end, while its
// bytes keep coming; one that does not end is stale and discarded. When more waits than the held input
// has room for (a flood), the lines that fit are kept and the rest is drained as FlushInput drains,
// within its bounds; dropped (when given) counts what was lost that way. turn (not 0) names the
// caller's turn (a listener pass, a host request, which send many frames): the drains of one turn
// share one allowance of a single drain's bound, and once it is spent what does not fit stays queued
// for the reads that follow; with 0 each call has the whole bound. kIoFailed when a status or read
// call failed (what was held stays held).
Status KeepQueuedLines(PortHandle handle, std::uint32_t settleMs, DroppedInput* dropped = nullptr,
                       std::uint16_t turn = 0);

// Adds input a flood made the caller drop to the port's count of drops not yet said. True, with the
// count in toSay (and the count cleared), when there is some and none was said within periodMs before:
// the caller then says it in one log line. Added counts of 0 only ask whether the time has come.
bool AddDroppedInput(PortHandle handle, DroppedInput added, std::int64_t periodMs, DroppedInput* toSay);

// Moves the first complete held line, up to and including its LF, into buffer: *length bytes, at most
// capacity (the rest of a longer line is discarded). False when no complete line is held. Never waits.
bool TakeHeldLine(PortHandle handle, void* buffer, std::uint32_t capacity, std::uint32_t* length);

// Moves what has arrived into the held input, as far as it has room, in one read of everything that
// waits. With waitForFirst and nothing waiting, first waits for one byte within the total read
// time-out. received (when given): the count moved, 0 when nothing came. kOk, or kIoFailed.
Status ReceiveIntoHeld(PortHandle handle, bool waitForFirst, std::uint32_t* received);

// Copies up to capacity bytes from the front of the held input without taking them; returns the count.
std::uint32_t PeekHeld(PortHandle handle, void* buffer, std::uint32_t capacity);

// Takes up to count bytes from the front of the held input (they are gone); returns the count.
std::uint32_t DropHeld(PortHandle handle, std::uint32_t count);

// Puts bytes back in front of the held input, so the next read returns them first: a line begun in
// one listener pass and ended in the next. kNoRoom when they do not fit (nothing is put back).
Status UnreadInput(PortHandle handle, const void* data, std::uint32_t count);

// One write. kOk when all bytes were written, kShortWrite with the count written, or kIoFailed.
// written (when given) receives the count. On a device with modem lines it returns once the bytes have
// left the line.
Status WriteComm(PortHandle handle, const void* data, std::uint32_t count, std::uint32_t* written);

// Reads until count bytes have arrived. kOk, or kIoFailed when a read failed or timed out with no
// byte; received (when given) holds the running total in both cases. A count of 0 reads nothing and
// returns kOk.
Status ReadComm(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t* received);

// One read: held input when there is some (without waiting), otherwise what the device delivers within
// the total read time-out, at most count bytes. kOk with received 0 when the time-out passed
// with nothing; kIoFailed when the call failed.
Status ReadSome(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t* received);

// Modem lines. kIoFailed when the call failed (the line state is then unknown). On a device without
// modem lines (a pseudo-terminal, the null device) RTS changes succeed without effect and CTS reads as
// asserted.
Status SetRts(PortHandle handle, bool asserted);
Status GetCts(PortHandle handle, bool* asserted);

// Whether the port's last read or queue-status call failed (the device went away, the other end hung up), with the
// OS error of the last failing call in osError (when given). False for a handle that is not open.
bool ReadsFail(PortHandle handle, int* osError = nullptr);

// True once per loss: when the port's reads fail and no caller has claimed this loss yet. A read that
// works again ends the loss; the next failure is another.
bool ClaimLossNotice(PortHandle handle);

// The OS error of the port's last failing call; 0 when there was none or the handle is not open.
int LastPortError(PortHandle handle);

}  // namespace kesmzn::serial
