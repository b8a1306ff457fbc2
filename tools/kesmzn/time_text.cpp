/*
 * Formats the local time now, the clock time, and a dated log time using localtime_r and strftime.
 * The ISO form takes its offset from strftime's %z.
 */
#include "time_text.h"

#include <time.h>

#include <cstdio>

namespace kesmzn::tool {

std::string NowText(bool iso) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char date[32];
    strftime(date, sizeof date, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    char text[64];
    // Milliseconds are truncated, not rounded: 999999999 ns gives 999.
    const long ms = now.tv_nsec / 1000000L;
    if (!iso) {
        std::snprintf(text, sizeof text, "%s.%03ld", date, ms);
        return text;
    }
    char zone[8];
    strftime(zone, sizeof zone, "%z", &local);  // +0200
    // "%.3s" takes the sign and hours of "+0200", and zone+3 the minutes, which yields "+02:00".
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, ms, zone, zone + 3);
    return text;
}

std::string DatedLogTime(const std::string& timeOfDay, bool iso) {
    const std::string now = NowText(iso);
    const std::string today = now.substr(0, 10);
    std::string date = today;
    // Times of equal width compare as strings: "23:59:58.100" is later than a current
    // "00:00:01.2...", so the line gets yesterday's date.
    if (timeOfDay > now.substr(11, timeOfDay.size())) {
        time_t yesterday = time(nullptr) - 24 * 60 * 60;
        tm local{};
        localtime_r(&yesterday, &local);
        char text[16];
        strftime(text, sizeof text, "%Y-%m-%d", &local);
        date = text;
    }
    // The zone is today's too: a line from before a change of summer time is an hour off at most.
    return date + (iso ? "T" : " ") + timeOfDay + (iso ? now.substr(23) : std::string());
}

std::string ClockText() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace kesmzn::tool
