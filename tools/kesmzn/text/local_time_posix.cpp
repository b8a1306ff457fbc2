/*
 * Gets local time and the UTC offset through POSIX localtime_r and the tm_gmtoff field it fills.
 */
#include "text/local_time.h"

#include <time.h>

namespace kesmzn::tool {

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

long UtcOffsetMinutes(std::time_t moment) { return LocalTime(moment).tm_gmtoff / 60; }

}  // namespace kesmzn::tool
