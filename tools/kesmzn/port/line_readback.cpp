/*
 * Compares two settings by their DescribeSettings text: only baud, data bits, parity and stop bits
 * count, never the time-out.
 */
#include "port/line_readback.h"

namespace kesmzn::tool {

std::optional<std::string> SettingsDifference(const LineSettings& requested, const LineSettings& actual) {
    const std::string asked = DescribeSettings(requested);
    const std::string got = DescribeSettings(actual);
    if (asked == got) return std::nullopt;
    return "requested " + asked + ", actual " + got;
}

}  // namespace kesmzn::tool
