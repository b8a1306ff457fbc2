// Line speeds: which ones a serial port sets exactly, and the words for one that it does not.
#pragma once

#include <string>

namespace kesmzn::tool {

// Whether a port on Linux sets this speed by name (50 to 57600 baud).
bool IsStandardSpeed(unsigned baud);

// "4801 baud is not a standard speed (the nearest: 4800 and 9600): ..."
std::string DescribeNonStandardSpeed(unsigned baud);

}  // namespace kesmzn::tool
