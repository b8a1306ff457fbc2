// The port operations, the same on every platform: handle checks, the time-out bookkeeping, the drain
// of the receive queue and the read loop, over the primitives of the port's backend.
#include "serial/port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "codec/line_shape.h"
#include "serial/port_backend.h"
#include "serial/port_table.h"

namespace kesmzn::serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFlushTimeoutUnits = 5;
constexpr std::uint32_t kFlushChunk = 512;
constexpr std::uint32_t kFlushChunks = 128;
// A drain sweeps the queue before a send; it is not a wait. At the line's speed a read soon returns
// less than a chunk and ends it. Bytes that come faster (a pseudo-terminal, socat or ser2net do not
// pace) fill every chunk at once, and 64 KiB took 0.45 s behind every acknowledgement. A line that has
// not paused within the gap that ends a line (100 ms) will not pause for the drain; what it still
// sends is read by the exchange that follows, within that exchange's own bounds. A caller that sends
// many frames in one turn (the acknowledgements of a listener pass) gives one allowance to all of them.
constexpr std::int64_t kDrainBoundMs = 100;

std::uint32_t UnitsToMs(int units) {
    if (units <= 0) return 0;
    const auto wide = static_cast<std::uint64_t>(units) * 10u;
    return wide > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(wide);
}

// A time-out of 0 is a value like any other (a read that returns at once): a failure is said apart.
Status SetReadTimeoutOn(PortRecord& port, int units, int* previous) {
    PortTimeouts timeouts{};
    if (!port.backend->getTimeouts(port, &timeouts)) return Status::kIoFailed;
    const std::uint32_t before = timeouts.readTotalConstant;
    const std::uint32_t wanted = UnitsToMs(units);
    // Unchanged time-outs are not written again: the line transfer sets the same value around every
    // line, and on the host platform each write is a call into the device driver.
    if (before != wanted) {
        timeouts.readTotalConstant = wanted;
        if (!port.backend->setTimeouts(port, timeouts)) return Status::kIoFailed;
    }
    if (previous != nullptr) *previous = static_cast<int>(before / 10);
    return Status::kOk;
}

// Sets a short time-out for a read of the layer's own and later puts back the one before, whatever
// it was: once it was read, it is known.
struct TimeoutToRestore {
    bool known = false;
    int units = 0;

    void Set(PortRecord& port, int shortUnits) {
        int before = 0;
        const bool read = Succeeded(SetReadTimeoutOn(port, shortUnits, &before));
        if (!known && read) {
            known = true;
            units = before;
        }
    }
    void Restore(PortRecord& port) const {
        if (known) SetReadTimeoutOn(port, units, nullptr);
    }
};

bool DrainQueue(PortRecord& port, DroppedInput* dropped, std::int64_t boundMs);

// Every call on the receiving side (a read, or the status of the receive queue) goes through these:
// whether the last of them failed is kept for ReadsFail. A device that went away may fail either first.
bool NoteReceiving(PortRecord& port, bool ok) {
    port.readFailing = !ok;
    if (ok) port.lossClaimed = false;
    return ok;
}

bool ReadFrom(PortRecord& port, void* buffer, std::uint32_t count, std::uint32_t* received) {
    return NoteReceiving(port, port.backend->read(port, buffer, count, received));
}

bool QueueStatusOf(PortRecord& port, std::uint32_t* waiting) {
    return NoteReceiving(port, port.backend->queueStatus(port, waiting));
}

std::uint32_t HeldCount(const PortRecord& port) { return port.held.end - port.held.start; }

// Forgets the first count held bytes (at most what is held); returns how many.
std::uint32_t DropFront(HeldInput& held, std::uint32_t count) {
    const std::uint32_t available = held.end - held.start;
    const std::uint32_t dropped = available < count ? available : count;
    held.start += dropped;
    if (held.start == held.end) held.start = held.end = 0;
    return dropped;
}

// Moves the held bytes to the front of their room, so that what is read next is appended after them.
void MoveToFront(HeldInput& held) {
    if (held.start == 0) return;
    std::memmove(held.bytes, held.bytes + held.start, held.end - held.start);
    held.end -= held.start;
    held.start = 0;
}

std::uint32_t TakeHeld(PortRecord& port, unsigned char* buffer, std::uint32_t count) {
    HeldInput& held = port.held;
    const std::uint32_t available = held.end - held.start;
    const std::uint32_t taken = available < count ? available : count;
    if (taken > 0) std::memcpy(buffer, held.bytes + held.start, taken);
    return DropFront(held, taken);
}

// ShortLineAt's answer for bytes that could still become a short line when more come.
constexpr std::uint32_t kShortLineBegun = UINT32_MAX;

// A panel may acknowledge with a line whose first byte is not ':' (the ASCII ACK, 0x06) and whose
// second byte is the frame's LRC, raw: any value, NUL included. Held like the ':' lines, or it would
// be discarded as stale while the driver acknowledges an event, and the exchange waiting for it would
// fail. Its length when bytes[at, end) begins with one: 4 (two bytes, CR LF), or 2 when the LRC is
// LF itself and ends the line at once (the panel then sends no CR LF); 0 when it is not one. A first
// byte of CR or LF begins an empty line, never an acknowledgement.
std::uint32_t ShortLineAt(const unsigned char* bytes, std::uint32_t at, std::uint32_t end) {
    const std::uint32_t left = end - at;
    if (bytes[at] == '\r' || bytes[at] == '\n') return 0;
    if (left < 2) return kShortLineBegun;
    if (bytes[at + 1] == '\n') return 2;
    if (left < 3) return kShortLineBegun;
    if (bytes[at + 2] != '\r') return 0;
    if (left < 4) return kShortLineBegun;
    return bytes[at + 3] == '\n' ? 4 : 0;
}

// Keeps the complete lines of the held input, moved to its front, and drops every byte outside them.
// Lines begin, end and are cut short as the line shape says (codec/line_shape.h). A short
// acknowledgement (ShortLineAt) counts only at a line's start, the held input's start or right after an
// LF, so that the tail of a longer line, or noise, is not taken for one. Returns where a last line that has begun without ending starts, its
// bytes kept; held.end when there is none.
std::uint32_t KeepCompleteLines(HeldInput& held) {
    std::uint32_t out = 0;
    std::uint32_t lineAt = 0;
    bool inLine = false;
    bool atLineStart = true;
    for (std::uint32_t i = held.start; i < held.end; ++i) {
        const unsigned char c = held.bytes[i];
        if (!inLine) {
            if (c != codec::kLineStart) {
                const std::uint32_t shortLine = atLineStart ? ShortLineAt(held.bytes, i, held.end) : 0;
                if (shortLine == kShortLineBegun) {
                    // What is left could still be an acknowledgement: kept, as a line under way.
                    const std::uint32_t rest = held.end - i;
                    std::memmove(held.bytes + out, held.bytes + i, rest);
                    held.start = 0;
                    held.end = out + rest;
                    return out;
                }
                if (shortLine > 0) {
                    std::memmove(held.bytes + out, held.bytes + i, shortLine);
                    out += shortLine;
                    i += shortLine - 1;
                    atLineStart = true;
                    continue;
                }
                atLineStart = c == '\n';
                continue;
            }
            inLine = true;
            lineAt = out;
        } else if (codec::BeginsNextLine(static_cast<char>(c), out - lineAt)) {
            out = lineAt;
        }
        held.bytes[out++] = c;
        if (c == codec::kLineEnd) {
            inLine = false;
            atLineStart = true;
        }
    }
    held.start = 0;
    held.end = out;
    return inLine ? lineAt : out;
}

int UnitsForMs(std::int64_t ms) {
    const std::int64_t units = (ms + 9) / 10;
    return units < 1 ? 1 : static_cast<int>(units);
}

// What a drain may take now: kDrainBoundMs for a call of its own, or what is left of the turn's
// allowance, which begins at kDrainBoundMs with the turn's first drain.
std::int64_t DrainAllowanceMs(PortRecord& port, std::uint16_t turn) {
    if (turn == 0) return kDrainBoundMs;
    if (port.drainTurn != turn) {
        port.drainTurn = turn;
        port.drainLeftMs = static_cast<std::int32_t>(kDrainBoundMs);
    }
    return port.drainLeftMs;
}

Status KeepQueuedLinesOn(PortRecord& port, std::uint32_t settleMs, DroppedInput* dropped, std::uint16_t turn) {
    if (dropped != nullptr) *dropped = DroppedInput{0, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settleMs);
    HeldInput& held = port.held;
    TimeoutToRestore previous;  // once a read needed a time-out of its own
    Status result = Status::kOk;
    for (;;) {
        std::uint32_t waiting = 0;
        if (!QueueStatusOf(port, &waiting)) {
            result = Status::kIoFailed;
            break;
        }
        MoveToFront(held);
        const std::uint32_t room = kHeldInputSize - held.end;
        const std::uint32_t take = waiting < room ? waiting : room;
        if (take > 0) {
            // The bytes are there; the short time-out only bounds a read that finds fewer.
            previous.Set(port, kFlushTimeoutUnits);
            std::uint32_t got = 0;
            if (!ReadFrom(port, held.bytes + held.end, take, &got)) {
                result = Status::kIoFailed;
                break;
            }
            held.end += got < take ? got : take;
        }
        const std::uint32_t begun = KeepCompleteLines(held);
        if (waiting > room) {
            // More than the held input can take, a flood: the line cut at its end and everything queued
            // after it are discarded, as a flush discards them, so the exchange that follows is not
            // buried under lines it has no time to answer. They are counted for the log of the layer
            // above: events among them go unacknowledged. The drain takes what is left of the turn's
            // allowance (a listener pass or a host request sends many frames, and a drain behind each
            // one held the host for seconds); once that is spent, what does not fit stays queued for
            // the reads that follow.
            DroppedInput lost{held.end - begun, 0};
            held.end = begun;
            if (const std::int64_t boundMs = DrainAllowanceMs(port, turn); boundMs > 0) {
                const Clock::time_point drainStart = Clock::now();
                if (!DrainQueue(port, &lost, boundMs)) result = Status::kIoFailed;
                const std::int64_t took = std::max<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - drainStart).count(), 1);
                if (turn != 0) port.drainLeftMs = static_cast<std::int32_t>(std::max<std::int64_t>(boundMs - took, 0));
            }
            if (dropped != nullptr) *dropped = lost;
            break;
        }
        if (begun == held.end) break;  // no line under way

        // A line is under way: wait for its next byte, within what is left of the settling time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        std::uint32_t got = 0;
        if (left > 0 && held.end < kHeldInputSize) {
            previous.Set(port, UnitsForMs(left));
            if (!ReadFrom(port, held.bytes + held.end, 1, &got)) {
                result = Status::kIoFailed;
                break;
            }
        }
        if (got == 0) {
            held.end = begun;  // stale: nothing more came
            break;
        }
        held.end += 1;
    }
    previous.Restore(port);
    return result;
}

// Reads and discards what the device delivers, 512 bytes at a time with the short flush time-out,
// until a read returns fewer. A line that never stops talking cannot keep it going: no read starts
// after kFlushChunks reads (a terminal's whole receive buffer) or after boundMs. dropped (when given)
// adds up the bytes discarded and the lines that end among them. False when a read failed.
bool DrainQueue(PortRecord& port, DroppedInput* dropped, std::int64_t boundMs) {
    const Clock::time_point stopAt = Clock::now() + std::chrono::milliseconds(boundMs);
    TimeoutToRestore previous;
    previous.Set(port, kFlushTimeoutUnits);
    unsigned char scratch[kFlushChunk];
    std::uint32_t received = 0;
    bool ok = true;
    std::uint32_t reads = 0;
    do {
        received = 0;
        ok = ReadFrom(port, scratch, kFlushChunk, &received);
        if (received > kFlushChunk) received = kFlushChunk;
        if (dropped != nullptr) {
            dropped->bytes += received;
            dropped->lines += static_cast<std::uint32_t>(std::count(scratch, scratch + received, '\n'));
        }
    } while (ok && received == kFlushChunk && ++reads < kFlushChunks && Clock::now() < stopAt);
    previous.Restore(port);
    return ok;
}

Status FlushInputOn(PortRecord& port) {
    port.held.start = port.held.end = 0;
    std::uint32_t waiting = 0;
    bool lastCallOk = QueueStatusOf(port, &waiting);
    if (!lastCallOk || waiting > 0) lastCallOk = DrainQueue(port, nullptr, kDrainBoundMs);
    return lastCallOk ? Status::kOk : Status::kIoFailed;
}

Status ReadCommOn(PortRecord& port, unsigned char* buffer, std::uint32_t count, std::uint32_t* received) {
    std::uint32_t total = TakeHeld(port, buffer, count);
    if (received != nullptr) *received = total;
    while (total < count) {
        std::uint32_t got = 0;
        if (!ReadFrom(port, buffer + total, count - total, &got)) return Status::kIoFailed;
        if (got == 0) return Status::kIoFailed;  // the total time-out passed with nothing
        total += got < count - total ? got : count - total;
        if (received != nullptr) *received = total;
    }
    return Status::kOk;
}

}  // namespace

Status OpenComm(const char* name, const PortParams* params, std::uint16_t controlFlags, PortHandle* handle,
                int* osError) {
    if (osError != nullptr) *osError = 0;
    if (handle == nullptr) {
        if (osError != nullptr) *osError = EINVAL;
        return Status::kNotOpened;
    }
    *handle = kNoPort;
    if (name == nullptr || params == nullptr) {
        if (osError != nullptr) *osError = EINVAL;
        return Status::kNotOpened;
    }
    std::uint32_t slot = 0;
    PortRecord* record = ReservePort(&slot);
    if (record == nullptr) {
        if (osError != nullptr) *osError = EMFILE;
        return Status::kNotOpened;
    }
    *record = PortRecord{};
    const Status result = PlatformOpen(name, *params, controlFlags, *record);
    if (result != Status::kOk) {
        if (osError != nullptr) *osError = record->lastError;
        CancelReservation(slot);
        return result;
    }
    *handle = PublishPort(slot);
    return Status::kOk;
}

Status OpenCommOn(const PortBackend& backend, void* context, PortHandle* handle) {
    if (handle == nullptr) return Status::kNotOpened;
    *handle = kNoPort;
    std::uint32_t slot = 0;
    PortRecord* record = ReservePort(&slot);
    if (record == nullptr) return Status::kNotOpened;
    *record = PortRecord{};
    record->backend = &backend;
    record->context = context;
    *handle = PublishPort(slot);
    return Status::kOk;
}

Status CloseComm(PortHandle handle) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kIoFailed;
    const bool closed = port->backend->close(*port);
    RetirePort(handle);
    return closed ? Status::kOk : Status::kIoFailed;
}

Status SetReadTimeout(PortHandle handle, int units, int* previous) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kNotOpened;
    const Status result = SetReadTimeoutOn(*port, units, previous);
    ReleasePort(handle);
    return result;
}

Status FlushInput(PortHandle handle) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kNotOpened;
    const Status result = FlushInputOn(*port);
    ReleasePort(handle);
    return result;
}

Status KeepQueuedLines(PortHandle handle, std::uint32_t settleMs, DroppedInput* dropped, std::uint16_t turn) {
    if (dropped != nullptr) *dropped = DroppedInput{0, 0};
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kNotOpened;
    const Status result = KeepQueuedLinesOn(*port, settleMs, dropped, turn);
    ReleasePort(handle);
    return result;
}

Status ReceiveIntoHeld(PortHandle handle, bool waitForFirst, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kIoFailed;
    HeldInput& held = port->held;
    MoveToFront(held);
    std::uint32_t moved = 0;
    bool ok = true;
    std::uint32_t waiting = 0;
    if (held.end < kHeldInputSize) ok = QueueStatusOf(*port, &waiting);
    if (ok && waiting == 0 && waitForFirst && held.end < kHeldInputSize) {
        // One byte within the time-out; whatever came with it is read next, in the same go.
        std::uint32_t got = 0;
        ok = ReadFrom(*port, held.bytes + held.end, 1, &got);
        if (ok && got > 0) {
            held.end += 1;
            moved = 1;
            ok = QueueStatusOf(*port, &waiting);
        }
    }
    const std::uint32_t room = kHeldInputSize - held.end;
    const std::uint32_t take = waiting < room ? waiting : room;
    if (ok && take > 0) {
        std::uint32_t got = 0;
        ok = ReadFrom(*port, held.bytes + held.end, take, &got);
        if (got > take) got = take;
        held.end += got;
        moved += got;
    }
    ReleasePort(handle);
    if (received != nullptr) *received = moved;
    return ok || moved > 0 ? Status::kOk : Status::kIoFailed;
}

std::uint32_t PeekHeld(PortHandle handle, void* buffer, std::uint32_t capacity) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return 0;
    const std::uint32_t available = HeldCount(*port);
    const std::uint32_t copied = available < capacity ? available : capacity;
    if (copied > 0) std::memcpy(buffer, port->held.bytes + port->held.start, copied);
    ReleasePort(handle);
    return copied;
}

std::uint32_t DropHeld(PortHandle handle, std::uint32_t count) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return 0;
    const std::uint32_t dropped = DropFront(port->held, count);
    ReleasePort(handle);
    return dropped;
}

bool TakeHeldLine(PortHandle handle, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
    if (length != nullptr) *length = 0;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return false;
    HeldInput& held = port->held;
    const void* found = std::memchr(held.bytes + held.start, '\n', HeldCount(*port));
    if (found != nullptr) {
        const auto lineEnd = static_cast<std::uint32_t>(static_cast<const unsigned char*>(found) - held.bytes) + 1;
        const std::uint32_t lineLength = lineEnd - held.start;
        const std::uint32_t copied = lineLength < capacity ? lineLength : capacity;
        std::memcpy(buffer, held.bytes + held.start, copied);
        DropFront(held, lineLength);
        if (length != nullptr) *length = copied;
    }
    ReleasePort(handle);
    return found != nullptr;
}

Status UnreadInput(PortHandle handle, const void* data, std::uint32_t count) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kNotOpened;
    HeldInput& held = port->held;
    const std::uint32_t kept = HeldCount(*port);
    const bool fits = count <= kHeldInputSize - kept;
    if (fits && count > 0) {
        std::memmove(held.bytes + count, held.bytes + held.start, kept);
        std::memcpy(held.bytes, data, count);
        held.start = 0;
        held.end = count + kept;
    }
    ReleasePort(handle);
    return fits ? Status::kOk : Status::kNoRoom;
}

Status ReadSome(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (buffer == nullptr && count > 0) return Status::kIoFailed;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kIoFailed;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t got = TakeHeld(*port, bytes, count);
    bool ok = true;
    if (got == 0 && count > 0) ok = ReadFrom(*port, bytes, count, &got);
    ReleasePort(handle);
    if (!ok) return Status::kIoFailed;
    if (got > count) got = count;
    if (received != nullptr) *received = got;
    return Status::kOk;
}

Status WriteComm(PortHandle handle, const void* data, std::uint32_t count, std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (data == nullptr && count > 0) return Status::kIoFailed;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kIoFailed;
    std::uint32_t sent = 0;
    const bool ok = port->backend->write(*port, data, count, &sent);
    ReleasePort(handle);
    if (!ok) return Status::kIoFailed;
    if (sent > count) sent = count;
    if (written != nullptr) *written = sent;
    return sent == count ? Status::kOk : Status::kShortWrite;
}

Status ReadComm(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (buffer == nullptr && count > 0) return Status::kIoFailed;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kIoFailed;
    const Status result = ReadCommOn(*port, static_cast<unsigned char*>(buffer), count, received);
    ReleasePort(handle);
    return result;
}

Status SetRts(PortHandle handle, bool asserted) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return Status::kNotOpened;
    const bool ok = port->backend->setRts(*port, asserted);
    ReleasePort(handle);
    return ok ? Status::kOk : Status::kIoFailed;
}

Status GetCts(PortHandle handle, bool* asserted) {
    bool state = false;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) {
        if (asserted != nullptr) *asserted = false;
        return Status::kNotOpened;
    }
    const bool ok = port->backend->getCts(*port, &state);
    ReleasePort(handle);
    if (asserted != nullptr) *asserted = ok && state;
    return ok ? Status::kOk : Status::kIoFailed;
}

bool ReadsFail(PortHandle handle, int* osError) {
    if (osError != nullptr) *osError = 0;
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return false;
    const bool failing = port->readFailing;
    if (osError != nullptr) *osError = port->lastError;
    ReleasePort(handle);
    return failing;
}

bool ClaimLossNotice(PortHandle handle) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return false;
    const bool claimed = port->readFailing && !port->lossClaimed;
    if (claimed) port->lossClaimed = true;
    ReleasePort(handle);
    return claimed;
}

bool AddDroppedInput(PortHandle handle, DroppedInput added, std::int64_t periodMs, DroppedInput* toSay) {
    if (toSay != nullptr) *toSay = DroppedInput{0, 0};
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return false;
    port->unsaidBytes = added.bytes > UINT32_MAX - port->unsaidBytes ? UINT32_MAX : port->unsaidBytes + added.bytes;
    port->unsaidLines = added.lines > UINT32_MAX - port->unsaidLines ? UINT32_MAX : port->unsaidLines + added.lines;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    const bool due = port->unsaidBytes > 0 && (port->lastSaidMs == 0 || now - port->lastSaidMs >= periodMs);
    if (due) {
        if (toSay != nullptr) *toSay = DroppedInput{port->unsaidBytes, port->unsaidLines};
        port->unsaidBytes = port->unsaidLines = 0;
        port->lastSaidMs = now != 0 ? now : 1;
    }
    ReleasePort(handle);
    return due;
}

int LastPortError(PortHandle handle) {
    PortRecord* port = AcquirePort(handle);
    if (port == nullptr) return 0;
    const int error = port->lastError;
    ReleasePort(handle);
    return error;
}

}  // namespace kesmzn::serial
