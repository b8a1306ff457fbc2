// The C runtime of Windows has no tm_gmtoff, and its %z gives the zone's name: the offset is the
// difference between the local and the UTC calendar times of the moment.
#include "text/local_time.h"

#include <time.h>

namespace kesmzn::tool {
namespace {

// Seconds from 1970-01-01 of a calendar time read as UTC (days from the civil date, proleptic Gregorian).
long long CalendarSeconds(const std::tm& time) {
    const long long year = time.tm_year + 1900 - (time.tm_mon < 2 ? 1 : 0);
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long month = time.tm_mon + 1;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + time.tm_mday - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

}  // namespace

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

long UtcOffsetMinutes(std::time_t moment) {
    std::tm utc{};
    gmtime_s(&utc, &moment);
    return static_cast<long>((CalendarSeconds(LocalTime(moment)) - CalendarSeconds(utc)) / 60);
}

}  // namespace kesmzn::tool
