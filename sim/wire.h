// What the panel has still to send, released at the pace of a real line.
#pragma once

#include "kesmzn_sim/panel.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmzn::sim {

// Bound of the unsent queue: a driver that never reads must not make the panel grow without end.
inline constexpr std::size_t kMaxQueued = 64 * 1024;
// Bytes remembered after they were written: as many as a terminal's input queue can hold.
inline constexpr std::size_t kTailKept = 4096;

// A pause the sender makes after the byte before it: at queue offset at, for gap.
struct WireBreak {
    std::size_t at = 0;
    Clock::duration gap{};
};

struct Wire {
    bool paced = false;
    Clock::duration byteTime{};      // 10 bits at the line's speed
    std::string queue;               // unsent bytes
    Clock::time_point nextRelease{};  // when the first unsent byte has fully crossed the wire
    Clock::time_point wireFreeAt{};   // when the last written byte had fully crossed
    std::string tail;                // the last bytes written, oldest first
    std::deque<WireBreak> breaks;    // pauses still ahead, in queue order
    Clock::time_point heldUntil{};   // nothing goes out before this (a pause under way)
};

Clock::duration ByteTimeAt(unsigned baud);

// Queues bytes; false (nothing queued) when the queue would exceed its bound.
bool Enqueue(Wire& wire, std::string_view bytes, Clock::time_point now);

// Queues bytes with a pause after the first cuts[i] of them for gaps[i] (cuts ascending, inside the
// bytes): a sender that stalls within a line. False (nothing queued) as Enqueue.
bool EnqueueSplit(Wire& wire, std::string_view bytes, const std::vector<std::size_t>& cuts,
                  const std::vector<Clock::duration>& gaps, Clock::time_point now);

// How many queued bytes may be written now.
std::size_t DueBytes(const Wire& wire, Clock::time_point now);

// When the next byte becomes due (now or earlier when it is due already); nullopt with nothing queued.
std::optional<Clock::time_point> NextDue(const Wire& wire);

// Records that the first n queued bytes were written at now; a pause that begins after them starts.
void MarkWritten(Wire& wire, std::size_t n, Clock::time_point now = Clock::now());

// Drops everything queued; returns how many bytes.
std::size_t DropQueued(Wire& wire);

// What the driver still has to read before anything queued from now on: the last unread bytes
// written (unread is how many the other side has not taken yet) and everything queued.
std::string AheadOfReader(const Wire& wire, std::size_t unread);

}  // namespace kesmzn::sim
