// The lines of `kesmzn events`: the panel's spontaneous lines and the driver's own messages, taken
// from its log, and the program's reports on the port, as text, CSV or JSON lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kesmzn::tool {

enum class EventKind { kPanel, kDriver, kPort };

struct EventRecord {
    std::string time;  // the time of day as logged, "08:12:01.234"
    EventKind kind = EventKind::kPanel;
    std::string code;  // a panel line's event code ("A0"); empty otherwise
    std::string text;  // the panel's line as received (escaped), or the message
};

// The records in one line of the driver's log: one per panel line it holds (the listener logs what
// it received at once, several lines together at times), one for a message of the driver's, none for
// the rest (the exchange trace, the listener starting).
std::vector<EventRecord> EventsFromLogLine(const std::string& line);

enum class EventFormat { kText, kCsv, kJson };

// The heading line of the format, if it has one (CSV).
std::optional<std::string> EventHeading(EventFormat format);

// One record as one line, with the date added to its time.
std::string FormatEvent(const EventRecord& record, EventFormat format);

}  // namespace kesmzn::tool
