// kesmzn serve's own status lines (the panel online or not, the port lost and back, the broker's
// connection, a refused write): text on standard error, or with --json one object per line on standard
// output. Any thread may report.
#pragma once

#include <mutex>
#include <string>

#include "text/json.h"

namespace kesmzn::tool::serve {

struct StatusLog {
    bool json = false;
    std::mutex mutex;
};

// An object with the time and the event, for the fields of one line.
JsonObject StatusLine(const char* event);

// Writes the line: text, or the object with --json.
void Report(StatusLog& log, const JsonObject& object, const std::string& text);

}  // namespace kesmzn::tool::serve
