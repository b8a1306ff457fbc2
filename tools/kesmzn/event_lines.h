// The lines of `kesmzn events`: the panel's spontaneous lines and the driver's own messages, taken
// from its log, and the program's reports on the port, as text, CSV or JSON lines.
#pragma once

#include <optional>
#include <string>

namespace kesmzn::tool {

enum class EventKind { kPanel, kDriver, kPort };

struct EventRecord {
    std::string time;  // the time of day as logged, "08:12:01.234"
    EventKind kind = EventKind::kPanel;
    std::string code;  // a panel line's event code ("A0"); empty otherwise
    std::string text;  // the panel's line as received (escaped), or the message
};

// The record for one line of the driver's log, or nothing for lines that are neither a panel's
// spontaneous line nor a message of the driver's (the exchange trace, the listener starting).
std::optional<EventRecord> EventFromLogLine(const std::string& line);

enum class EventFormat { kText, kCsv, kJson };

// The heading line of the format, if it has one (CSV).
std::optional<std::string> EventHeading(EventFormat format);

// One record as one line, with the date added to its time.
std::string FormatEvent(const EventRecord& record, EventFormat format);

}  // namespace kesmzn::tool
