/*
 * Keeps the window of unacknowledged event lines in EventSource::pending. MakeLine and
 * RequestedEvent append to it, EventTick and EventNow send its entries again, and AcknowledgeEvent
 * removes the entry a code names. Each new line first bumps source.made, which numbers the line
 * and picks its zone, unrecognised lines included. Recognised codes in the window stay distinct
 * because FreeCode skips pending codes and RequestedEvent sends a pending code again instead of
 * adding it.
 */
#include "events.h"

#include "replies.h"

#include <algorithm>

namespace kesmzn::sim {

namespace {

// Walks the code table round-robin from nextCode and advances the cursor on every try, for at most
// one full lap.
std::string_view FreeCode(EventSource& source) {
    for (std::size_t tries = 0; tries < std::size(kEventCodes); ++tries) {
        const std::string_view code = kEventCodes[source.nextCode];
        source.nextCode = (source.nextCode + 1) % std::size(kEventCodes);
        if (!IsPendingCode(source, code)) return code;
    }
    // Every code is pending.
    return {};
}

// Example: zones 4 and made 6 give zone 3; max keeps zones 0 from dividing by zero.
unsigned ZoneOf(const EventSource& source) { return 1 + source.made % std::max(source.zones, 1u); }

// Makes one line; a recognised one joins the pending window.
std::string MakeLine(EventSource& source, Clock::time_point now, EventCounts& counts,
                     bool allowUnrecognised, std::string& code) {
    ++source.made;
    // Every unrecognisedEvery-th line made carries the unrecognised code and stays out of the
    // window, so it goes out once.
    if (allowUnrecognised && source.unrecognisedEvery > 0 && source.made % source.unrecognisedEvery == 0) {
        ++counts.unrecognised;
        code = kUnrecognisedCode;
        return EventLine(kUnrecognisedCode, source.made, ZoneOf(source));
    }
    const std::string_view chosen = FreeCode(source);
    // made has already advanced, so a full window still uses up a line number.
    if (chosen.empty()) return {};
    PendingEvent event{std::string(chosen), EventLine(chosen, source.made, ZoneOf(source)), now};
    ++counts.emitted;
    code = event.code;
    source.pending.push_back(event);
    return event.line;
}

}  // namespace

bool IsPendingCode(const EventSource& source, std::string_view code) {
    return std::any_of(source.pending.begin(), source.pending.end(),
                       [&](const PendingEvent& event) { return event.code == code; });
}

std::vector<std::string> EventTick(EventSource& source, bool generate, Clock::time_point now,
                                   Clock::duration minAge, EventCounts& counts) {
    std::vector<std::string> lines;
    for (PendingEvent& event : source.pending) {
        // Sending again restamps lastSent, so each event repeats at most once per minAge.
        if (now - event.lastSent < minAge) continue;
        event.lastSent = now;
        ++counts.repeats;
        lines.push_back(event.line);
    }
    // At most one new line per tick, placed after the resends.
    if (generate && source.pending.size() < source.maxPending) {
        std::string code;
        std::string line = MakeLine(source, now, counts, true, code);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

std::string EventNow(EventSource& source, Clock::time_point now, EventCounts& counts,
                     std::string& code) {
    // Here a non-empty window never grows: its oldest entry goes out again.
    if (!source.pending.empty()) {
        PendingEvent& event = source.pending.front();
        event.lastSent = now;
        ++counts.repeats;
        code = event.code;
        return event.line;
    }
    return MakeLine(source, now, counts, false, code);
}

bool IsRecognisedCode(std::string_view code) {
    return std::find(std::begin(kEventCodes), std::end(kEventCodes), code) != std::end(kEventCodes);
}

std::string RequestedEvent(EventSource& source, std::string_view code, Clock::time_point now,
                           EventCounts& counts) {
    std::string chosen;
    if (code.empty()) return MakeLine(source, now, counts, false, chosen);
    const auto pending = std::find_if(source.pending.begin(), source.pending.end(),
                                      [&](const PendingEvent& event) { return event.code == code; });
    if (pending != source.pending.end()) {
        pending->lastSent = now;
        ++counts.repeats;
        return pending->line;
    }
    ++source.made;
    std::string line = EventLine(code, source.made, ZoneOf(source));
    // A recognised code joins the window even when it already holds maxPending entries.
    if (!IsRecognisedCode(code)) {
        ++counts.unrecognised;
        return line;
    }
    source.pending.push_back(PendingEvent{std::string(code), line, now});
    ++counts.emitted;
    return line;
}

bool AcknowledgeEvent(EventSource& source, std::string_view code, EventCounts& counts) {
    const auto found = std::find_if(source.pending.begin(), source.pending.end(),
                                    [&](const PendingEvent& event) { return event.code == code; });
    // Codes in the window are distinct, so at most one entry matches.
    if (found == source.pending.end()) {
        ++counts.stray;
        return false;
    }
    source.pending.erase(found);
    ++counts.acknowledged;
    return true;
}

}  // namespace kesmzn::sim
