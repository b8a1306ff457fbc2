// The lines of `kesmzn events`: the panel's events and its other lines and the driver's own messages,
// taken from its log, and the program's reports on the port, as text, CSV or JSON lines.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "session/received_lines.h"

namespace kesmzn::tool {

enum class EventKind {
    kPanel,    // an event the driver recognised and acknowledged
    kDriver,   // a message of the driver's
    kPort,     // the program's report on the port
    kReply,    // a reply that came after its request gave up
    kAck,      // an acknowledgement with no request waiting for it
    kOther,    // any other line the panel sent
};

struct EventRecord {
    std::string time;  // the time of day as logged, "08:12:01.234"
    EventKind kind = EventKind::kPanel;
    std::string code;  // a panel line's code ("A0"); empty otherwise
    std::string text;  // the panel's line as received (escaped, without its line end), or the message
};

// Reads the driver's log in its order, one reader for one log. An event is taken from the driver's
// one line per recognised event, wherever it met the event (its listener, or an exchange waiting for
// its acknowledgement or reply), so that each sending counts once. Any other line it received is known
// by the driver's complaint that it did not acknowledge it, which follows the line's own trace; the
// line is kept until then, for its bytes.
struct EventLogReader {
    std::deque<ReceivedLine> awaitingVerdict;  // received lines, oldest first, the driver has yet to judge
};

// The records in one line of the driver's log: one per event, one per other line of the panel's, one
// for a message of the driver's, none for the rest (the exchange trace, the listener starting).
std::vector<EventRecord> EventsFromLogLine(EventLogReader& reader, const std::string& line);

// Whether a line of the driver's log shows bytes received from the panel, whatever they were (an
// event, noise, a line cut short): the line is not silent.
bool HeardThePanel(const std::string& line);

// The kind's name in the output: "event", "driver", "port", "reply", "ack", "other".
const char* EventKindName(EventKind kind);

// A panel line that is not an event: a reply, an acknowledgement or another line.
bool IsOtherPanelLine(EventKind kind);

enum class EventFormat { kText, kCsv, kJson };

// The heading line of the format, if it has one (CSV).
std::optional<std::string> EventHeading(EventFormat format);

// One record as one line, with the date added to its time.
std::string FormatEvent(const EventRecord& record, EventFormat format);

}  // namespace kesmzn::tool
