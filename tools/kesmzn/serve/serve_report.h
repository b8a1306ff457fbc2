// kesmzn serve's own status lines (the panel online or not, the port lost and back, the broker's
// connection, a refused write): text on standard error, or with --json one object per line on standard
// output. Any thread may report.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "text/json.h"

namespace kesmzn::tool::serve {

struct StatusLog {
    bool json = false;
    // The text lines start with their syslog priority ("<4>"), for the journal.
    bool priorities = false;
    // Told every line's event name, under the log's lock (the service manager's status follows it).
    std::function<void(const std::string& event)> observer{};
    std::mutex mutex;
};

// An object with the time and the event, for the fields of one line.
JsonObject StatusLine(const char* event);

// The syslog priority of a status line by its event: 3 (error), 4 (warning) or 6 (information).
int EventPriority(const std::string& event);

// Writes the line: text, or the object with --json.
void Report(StatusLog& log, const JsonObject& object, const std::string& text);

}  // namespace kesmzn::tool::serve
