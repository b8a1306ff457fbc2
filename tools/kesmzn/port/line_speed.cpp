#include "port/line_speed.h"

#include <algorithm>
#include <array>

namespace kesmzn::tool {
namespace {

// The speeds a serial port on Linux sets by name; the driver sets any other through the adapter's
// divisor, which only comes near it.
constexpr std::array<unsigned, 16> kStandardSpeeds = {50,   75,   110,  134,  150,   200,   300,   600,
                                                      1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600};

}  // namespace

bool IsStandardSpeed(unsigned baud) {
    return std::find(kStandardSpeeds.begin(), kStandardSpeeds.end(), baud) != kStandardSpeeds.end();
}

std::string DescribeNonStandardSpeed(unsigned baud) {
    const auto above = std::upper_bound(kStandardSpeeds.begin(), kStandardSpeeds.end(), baud);
    std::string nearest;
    if (above != kStandardSpeeds.begin()) nearest = std::to_string(*(above - 1));
    if (above != kStandardSpeeds.end()) nearest += (nearest.empty() ? "" : " and ") + std::to_string(*above);
    return std::to_string(baud) + " baud is not a standard speed (the nearest: " + nearest +
           "): the adapter sets it only as near as it can, and a panel runs at a standard one";
}

}  // namespace kesmzn::tool
