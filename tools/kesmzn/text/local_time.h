// The local calendar time of a moment, and how far the local zone is from UTC then.
#pragma once

#include <ctime>

namespace kesmzn::tool {

std::tm LocalTime(std::time_t moment);

// Minutes east of UTC at that moment (120 for +02:00), summer time included.
long UtcOffsetMinutes(std::time_t moment);

}  // namespace kesmzn::tool
