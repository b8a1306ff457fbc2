// What the gateway made of the panel's lines: the events it passed on, and the lines that were none
// (replies after their request gave up, stray acknowledgements, anything else), each kind counted and
// never published as an event. Counted on the driver's thread, read from any.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "text/json.h"

namespace kesmzn::tool::serve {

struct LineCounts {
    std::uint64_t events = 0;   // events passed on to PREFIX/event
    std::uint64_t replies = 0;  // replies that came after their request gave up
    std::uint64_t acks = 0;     // acknowledgements with no request waiting for them
    std::uint64_t other = 0;    // any other line: an unrecognised code, noise, a line cut short
};

struct SharedLineCounts {
    std::mutex mutex;
    LineCounts counts;
};

LineCounts CopyLineCounts(SharedLineCounts& shared);

// "12 events, 1 late reply, 0 stray acknowledgements, 2 other lines", for a status line.
std::string LineCountsText(const LineCounts& counts);

// The counts as the fields events, lateReplies, strayAcks, otherLines.
void AddLineCounts(JsonObject& object, const LineCounts& counts);

}  // namespace kesmzn::tool::serve
