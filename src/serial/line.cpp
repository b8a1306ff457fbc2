// Line transfer: frames go out under the RTS/CTS handshake, bytes and lines come in, and RTS is cleared
// after every transmission and every read.
#include "serial/line.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "codec/line_shape.h"
#include "serial/port.h"
#include "zubpro.h"

namespace kesmzn::serial {
namespace {

constexpr int kCtsPolls = 29;
constexpr int kLineReadTimeoutUnits = 10;  // 100 ms: a gap this long ends a line
constexpr std::int64_t kLineGapMs = 100;
constexpr std::uint32_t kPendingChunk = 300;
// A line under way when a send starts is given the time of this many characters to end (the panel's
// event lines are about 17), and the 100 ms gap that ends any line on top: a line that stalls for less
// (a busy adapter, a loaded machine) is still kept whole.
constexpr std::size_t kSettleCharacters = 40;
static_assert(codec::kLongestAnnouncedLength <= core::kRxBufferSize, "an announced line fits a line buffer");

std::int64_t MsUntil(LineClock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LineClock::now()).count();
}

// Near the deadline a read may not wait its full 100 ms.
void ShortenReadTimeout(PortHandle port, std::int64_t leftMs) {
    if (leftMs < kLineGapMs) SetReadTimeout(port, static_cast<int>((leftMs + 9) / 10));
}

std::uint32_t SettleMs(const PortParams& params) {
    return static_cast<std::uint32_t>(WireTimeMs(params, kSettleCharacters) + kLineGapMs);
}

void MarkNoise(char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\0') bytes[i] = kNoiseByte;
    }
}

// Holds the complete lines already received. The port layer drops what a flood brings beyond the held
// input's room and never logs: the events among those bytes go unacknowledged, so it is said here. The
// drain of a flood comes out of the allowance of the link's turn.
void KeepQueuedLinesLogged(const LineLink& link) {
    DroppedInput dropped{};
    KeepQueuedLines(link.port, SettleMs(link.params), &dropped, link.turn);
    NoteDroppedInput(link.port, dropped.bytes, dropped.lines);
}

void LogDroppedInput(std::uint32_t bytes, std::uint32_t lines) {
    err(ZUB_LEVEL_EVENT, "KesMZN: input overflow, %u bytes dropped (%u complete lines)", static_cast<unsigned>(bytes),
        static_cast<unsigned>(lines));
}

ReceivedLine ReadLine(const LineLink& link, LineBuffer& buffer, const LineClock::time_point* callerDeadline);

}  // namespace

void NoteDroppedInput(PortHandle port, std::uint32_t bytes, std::uint32_t lines) {
    if (bytes == 0) return;
    DroppedInput due{};
    if (AddDroppedInput(port, DroppedInput{bytes, lines}, kOverflowPeriodMs, &due)) LogDroppedInput(due.bytes, due.lines);
}

void SayDroppedInputDue(PortHandle port) {
    DroppedInput due{};
    if (AddDroppedInput(port, DroppedInput{0, 0}, kOverflowPeriodMs, &due)) LogDroppedInput(due.bytes, due.lines);
}

std::int64_t WireTimeMs(const PortParams& params, std::size_t count) {
    constexpr std::int64_t kNsPerMs = 1000000;
    return (codec::WireTimeNs(LineFormatOf(params), count) + kNsPerMs - 1) / kNsPerMs;
}

std::int64_t LineBoundMs(const PortParams& params) {
    return kLineGapMs + WireTimeMs(params, core::kRxBufferSize);
}

std::int64_t LineBoundMs(const PortParams& params, std::size_t announced) {
    const std::size_t length = announced < core::kRxBufferSize ? announced : core::kRxBufferSize;
    return std::max(LineBoundMs(params), 2 * kLineGapMs + 2 * WireTimeMs(params, length));
}

void RaiseRts(PortHandle handle) {
    if (!Succeeded(SetRts(handle, true))) err(ZUB_LEVEL_EVENT, " KesMZN: Fail to set RTS to on");
}

void DropRts(PortHandle handle) {
    if (!Succeeded(SetRts(handle, false))) err(ZUB_LEVEL_EVENT, " KesMZN: Fail to set RTS to off");
}

Status WaitCts(PortHandle handle) {
    for (int poll = 0; poll < kCtsPolls; ++poll) {
        bool cts = false;
        GetCts(handle, &cts);  // a failed status read leaves cts cleared, which is all that counts here
        if (cts) return Status::kOk;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Status::kNoCts;
}

Status SendStr(const LineLink& link, const char* data, std::uint32_t count) {
    const PortHandle port = link.port;
    // Stale input would be taken for the answer to this frame, but complete lines are the panel's own
    // messages: they are held for the reads that follow, and only the rest is discarded.
    KeepQueuedLinesLogged(link);
    RaiseRts(port);
    Status result = WaitCts(port);
    if (Succeeded(result)) {
        std::uint32_t written = 0;
        result = WriteComm(port, data, count, &written);
        // Traced like a missing CTS: the exchange that follows sees only a missing acknowledgement.
        if (!Succeeded(result)) {
            err(ZUB_LEVEL_TRACE, "KesMZN: SendStr -> write failed: %s, %u of %u bytes sent", core::StatusText(result),
                static_cast<unsigned>(written), static_cast<unsigned>(count));
        }
    } else {
        err(ZUB_LEVEL_TRACE, "KesMZN: SendStr -> CTS failed");
    }
    DropRts(port);
    return result;
}

ReceivedLine RecvLine(const LineLink& link, LineBuffer& buffer) {
    return ReadLine(link, buffer, nullptr);
}

ReceivedLine RecvLine(const LineLink& link, LineBuffer& buffer, LineClock::time_point deadline) {
    return ReadLine(link, buffer, &deadline);
}

namespace {

// RecvLine: by the caller's deadline, or without one by the line's own bound from now, which grows to
// the length the line announces once its count field has come (LineBoundMs).
ReceivedLine ReadLine(const LineLink& link, LineBuffer& buffer, const LineClock::time_point* callerDeadline) {
    const PortHandle port = link.port;
    const LineClock::time_point start = LineClock::now();
    const bool ownBound = callerDeadline == nullptr;
    LineClock::time_point deadline =
        ownBound ? start + std::chrono::milliseconds(LineBoundMs(link.params)) : *callerDeadline;
    SetReadTimeout(port, kLineReadTimeoutUnits);
    int readUnits = kLineReadTimeoutUnits;
    // All of it, the byte past the line included: that one is never written and ends a full line.
    std::memset(buffer, 0, sizeof buffer);
    // How long one character takes here: the configured speed until the bytes show a faster pace (a line
    // may run faster than the port was told). A slower line only means more naps, each taking what came.
    const std::int64_t configuredUs = (codec::WireTimeNs(LineFormatOf(link.params), 1) + 999) / 1000;
    std::int64_t perByteUs = configuredUs;
    std::size_t length = 0;
    // What came while the exchange paused is there already: take it before estimating the rest.
    ReceiveIntoHeld(port, false, nullptr);
    for (;;) {
        const std::size_t held = PeekHeld(port, buffer, core::kRxBufferSize);
        const std::size_t end = codec::LineEndAt(buffer, held);
        // A line cut short ends where the next one begins, so that a line after a stall is never
        // swallowed by a line that came before it.
        const std::size_t next = codec::NextLineStart(buffer, held);
        if (next < held && next < end) {
            length = next;
            break;
        }
        if (end < held) {
            length = end + 1;
            break;
        }
        length = held;
        if (held >= core::kRxBufferSize) break;
        // What the line announces (at most kLongestAnnouncedLength, within the buffer): once its count
        // field has come, the bound and the naps below follow it.
        const std::size_t expected = codec::AnnouncedLength(buffer, held);
        if (ownBound && expected > 0) {
            deadline = std::max(deadline, start + std::chrono::milliseconds(LineBoundMs(link.params, expected)));
        }
        const std::int64_t left = MsUntil(deadline);
        if (left <= 0) break;

        // A line whose count field has come tells how much more is on its way: sleep through it and take
        // it in one read, instead of waking for every byte.
        if (expected > held) {
            const auto napStart = LineClock::now();
            const std::int64_t napUs = static_cast<std::int64_t>(expected - held) * perByteUs;
            std::this_thread::sleep_for(std::chrono::microseconds(std::min(napUs, left * 1000)));
            std::uint32_t got = 0;
            ReceiveIntoHeld(port, false, &got);
            if (got > 0) {
                const auto napUsed =
                    std::chrono::duration_cast<std::chrono::microseconds>(LineClock::now() - napStart).count();
                perByteUs = std::min(configuredUs, std::max<std::int64_t>(napUsed / got, 1));
                continue;
            }
            // Nothing came meanwhile: the line paused, and the gap below decides whether it ended.
        }
        // Near the deadline a read may not wait its full 100 ms; a deadline that has grown since gives it
        // back.
        const std::int64_t waitMs = std::min(kLineGapMs, MsUntil(deadline));
        const int units = waitMs < kLineGapMs ? static_cast<int>((std::max<std::int64_t>(waitMs, 1) + 9) / 10)
                                              : kLineReadTimeoutUnits;
        if (units != readUnits) {
            SetReadTimeout(port, units);
            readUnits = units;
        }
        std::uint32_t got = 0;
        if (!Succeeded(ReceiveIntoHeld(port, true, &got)) || got == 0) break;  // a gap of 100 ms, or no port
    }
    DropHeld(port, static_cast<std::uint32_t>(length));
    std::memset(buffer + length, 0, sizeof buffer - length);
    const ReceivedLine received{length, length >= 2 ? static_cast<unsigned char>(buffer[1]) : static_cast<unsigned char>(0)};
    MarkNoise(buffer, length);
    DropRts(port);
    SetReadTimeout(port, link.timeout);
    return received;
}

}  // namespace

std::size_t RecvPending(const LineLink& link, char* buffer, std::size_t capacity, Status* readStatus) {
    const PortHandle port = link.port;
    const LineClock::time_point deadline = LineClock::now() + std::chrono::milliseconds(LineBoundMs(link.params));
    SetReadTimeout(port, kLineReadTimeoutUnits);
    if (readStatus != nullptr) *readStatus = Status::kOk;
    std::size_t collected = 0;
    while (collected < capacity) {
        const std::int64_t left = MsUntil(deadline);
        if (left <= 0) break;
        ShortenReadTimeout(port, left);
        const std::size_t room = capacity - collected;
        const auto wanted = static_cast<std::uint32_t>(room < kPendingChunk ? room : kPendingChunk);
        std::uint32_t got = 0;
        const Status read = ReadSome(port, buffer + collected, wanted, &got);
        if (readStatus != nullptr) *readStatus = read;
        DropRts(port);
        if (got == 0) break;  // the line fell quiet, or the port is gone
        MarkNoise(buffer + collected, got);
        collected += got;
    }
    buffer[collected] = '\0';
    return collected;
}

bool RecvHeldLine(const LineLink& link, LineBuffer& buffer) {
    KeepQueuedLinesLogged(link);
    std::uint32_t length = 0;
    const bool found = TakeHeldLine(link.port, buffer, core::kRxBufferSize, &length);
    MarkNoise(buffer, length);
    buffer[length] = '\0';
    return found;
}

Status UnreadLineStart(PortHandle port, const char* text, std::size_t length) {
    if (length > core::kRxBufferSize) return Status::kNoRoom;
    return UnreadInput(port, text, static_cast<std::uint32_t>(length));
}

}  // namespace kesmzn::serial
