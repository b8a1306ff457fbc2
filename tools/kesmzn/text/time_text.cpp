/*
 * Formats the local time now, the local clock time, and a log time of day together with its date.
 * LocalTime and UtcOffsetMinutes supply the calendar fields and the zone. DatedLogTime builds on
 * NowText's fixed layout.
 */
#include "text/time_text.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "text/local_time.h"

namespace kesmzn::tool {

std::string NowText(bool iso) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const tm local = LocalTime(now.tv_sec);
    char date[32];
    strftime(date, sizeof date, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    char text[64];
    const long ms = now.tv_nsec / 1000000L;
    if (!iso) {
        std::snprintf(text, sizeof text, "%s.%03ld", date, ms);
        return text;
    }
    // Zones are less than a day from UTC.
    const int offset = static_cast<int>(UtcOffsetMinutes(now.tv_sec) % (24 * 60));
    // Example: an offset of -330 minutes prints as '-', then 330/60=05 and 330%60=30, giving
    // "-05:30".
    std::snprintf(text, sizeof text, "%s.%03ld%c%02d:%02d", date, ms, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    return text;
}

std::string DatedLogTime(const std::string& timeOfDay, bool iso) {
    const std::string now = NowText(iso);
    const std::string today = now.substr(0, 10);
    std::string date = today;
    // Strings of equal width compare as times do. A log time of "23:59:58.100" against a current
    // "00:00:01.2..." counts as later, so the line is given yesterday's date.
    if (timeOfDay > now.substr(11, timeOfDay.size())) {
        time_t yesterday = time(nullptr) - 24 * 60 * 60;
        const tm local = LocalTime(yesterday);
        char text[16];
        strftime(text, sizeof text, "%Y-%m-%d", &local);
        date = text;
    }
    // The zone is today's too: a line from before a change of summer time is an hour off at most.
    return date + (iso ? "T" : " ") + timeOfDay + (iso ? now.substr(23) : std::string());
}

std::string ClockText() {
    const time_t now = time(nullptr);
    const tm local = LocalTime(now);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace kesmzn::tool
