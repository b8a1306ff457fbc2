// The system's own words for a Windows error code, for messages.
#pragma once

#include <string>

namespace kesmzn::tool {

// "Access is denied. (error 5)"
std::string WindowsErrorText(unsigned long code);

}  // namespace kesmzn::tool
