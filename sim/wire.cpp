/*
 * Paces outgoing bytes the way a serial line would. Enqueue and EnqueueSplit append to a Wire's
 * queue and schedule its first byte, and DueBytes and NextDue tell the writer how many bytes may
 * go out and when. MarkWritten advances the schedule after a write, keeps a tail of the sent bytes
 * and starts any pause that has been reached. A caller loops: queue, wait until NextDue, write up
 * to DueBytes, then pass the written count to MarkWritten.
 */
#include "wire.h"

#include <algorithm>

namespace kesmzn::sim {

Clock::duration ByteTimeAt(unsigned baud) {
    // Start bit, eight data bits, stop bit.
    const auto nanoseconds = 10'000'000'000LL / static_cast<long long>(std::max(baud, 1u));
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

bool Enqueue(Wire& wire, std::string_view bytes, Clock::time_point now) {
    // The whole string is refused; part of it is never queued.
    if (wire.queue.size() + bytes.size() > kMaxQueued) return false;
    // Only an empty queue restarts the schedule: the first byte ends one byte time after the later
    // of now and the end of the last written byte.
    if (wire.queue.empty()) wire.nextRelease = std::max(now, wire.wireFreeAt) + wire.byteTime;
    wire.queue.append(bytes);
    return true;
}

bool EnqueueSplit(Wire& wire, std::string_view bytes, const std::vector<std::size_t>& cuts,
                  const std::vector<Clock::duration>& gaps, Clock::time_point now) {
    // Cuts are offsets into bytes; adding the earlier queue length turns them into queue offsets.
    const std::size_t base = wire.queue.size();
    if (!Enqueue(wire, bytes, now)) return false;
    for (std::size_t i = 0; i < cuts.size() && i < gaps.size(); ++i) {
        // A cut at 0 or at the end is dropped, and cuts or gaps beyond the shorter list are
        // ignored.
        if (cuts[i] > 0 && cuts[i] < bytes.size()) wire.breaks.push_back(WireBreak{base + cuts[i], gaps[i]});
    }
    return true;
}

std::size_t DueBytes(const Wire& wire, Clock::time_point now) {
    if (wire.queue.empty() || now < wire.heldUntil) return 0;
    // Never past the next pause: the bytes after it wait for it to end.
    const std::size_t limit = wire.breaks.empty() ? wire.queue.size() : wire.breaks.front().at;
    // When unpaced, everything up to the next pause is due at once.
    if (!wire.paced) return limit;
    if (now < wire.nextRelease) return 0;
    // Whole byte times since the first byte became due, plus that byte: with 1 ms per byte and now
    // 2.5 ms past nextRelease, 3 bytes are due.
    const auto late = (now - wire.nextRelease) / wire.byteTime;
    return std::min(limit, static_cast<std::size_t>(late) + 1);
}

std::optional<Clock::time_point> NextDue(const Wire& wire) {
    if (wire.queue.empty()) return std::nullopt;
    // When unpaced, only a hold can delay the queue; the epoch time point means the bytes are
    // already due.
    const Clock::time_point paced = wire.paced ? wire.nextRelease : Clock::time_point{};
    return std::max(paced, wire.heldUntil);
}

void MarkWritten(Wire& wire, std::size_t n, Clock::time_point now) {
    n = std::min(n, wire.queue.size());
    wire.tail.append(wire.queue, 0, n);
    if (wire.tail.size() > kTailKept) wire.tail.erase(0, wire.tail.size() - kTailKept);
    wire.queue.erase(0, n);
    if (n > 0) {
        const auto count = static_cast<Clock::rep>(n);
        // For example, with nextRelease T, byte time b and 3 bytes written, the last ends at T +
        // 2b and the next is due at T + 3b.
        wire.wireFreeAt = wire.nextRelease + wire.byteTime * (count - 1);
        wire.nextRelease += wire.byteTime * count;
    }
    // Pause offsets follow the queue's front; clamping to 0 marks a pause as reached.
    for (WireBreak& pause : wire.breaks) pause.at -= std::min(pause.at, n);
    if (!wire.breaks.empty() && wire.breaks.front().at == 0) {
        // The pause runs from the actual write, not from the scheduled time.
        wire.heldUntil = now + wire.breaks.front().gap;
        wire.breaks.pop_front();
        // The first byte after the pause takes its own time on the wire after it.
        if (wire.paced) wire.nextRelease = std::max(wire.nextRelease, wire.heldUntil + wire.byteTime);
    }
}

std::size_t DropQueued(Wire& wire) {
    // The written tail, the timing and any hold under way are kept.
    const std::size_t n = wire.queue.size();
    wire.queue.clear();
    wire.breaks.clear();
    return n;
}

std::string AheadOfReader(const Wire& wire, std::size_t unread) {
    // The reader takes bytes in order, so the unread bytes are the newest ones in the tail.
    unread = std::min(unread, wire.tail.size());
    std::string ahead = wire.tail.substr(wire.tail.size() - unread);
    ahead += wire.queue;
    return ahead;
}

}  // namespace kesmzn::sim
