// Timestamps for poll lines and the live view.
#pragma once

#include <string>

namespace kesmzn::tool {

// Local time now: "2024-05-01 08:12:01.234", or with iso "2024-05-01T08:12:01.234+02:00".
std::string NowText(bool iso = false);

// "08:12:01"
std::string ClockText();

// A time of day from the driver's log ("08:12:01.234") with its date: today's, or yesterday's for a
// time later than now (a line logged before midnight, read after it). With iso as NowText gives it.
std::string DatedLogTime(const std::string& timeOfDay, bool iso = false);

}  // namespace kesmzn::tool
