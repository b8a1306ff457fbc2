// The line settings a port really has, read back from the device after the driver set it up, to be
// shown beside those asked for where they differ (a speed the device rounds, framing it lacks).
#pragma once

#include <optional>
#include <string>

#include "port/line_settings.h"

namespace kesmzn::tool {

// The speed and framing the device holds now; nothing when it cannot be opened or asked.
std::optional<LineSettings> ReadBackLineSettings(const std::string& devicePath);

// "requested 4801 baud 8N1, actual 4800 baud 8N1" when they differ (the time-out is not compared:
// the device does not hold it), otherwise nothing.
std::optional<std::string> SettingsDifference(const LineSettings& requested, const LineSettings& actual);

}  // namespace kesmzn::tool
