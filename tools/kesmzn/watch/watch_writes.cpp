/*
 * Formats writes, keeps track of the arming window and picks the write a key asks for. Each arming
 * function takes the current time from its caller, so an Arming holds only a deadline. WriteLine
 * joins the last outcome to ArmingText.
 */
#include "watch/watch_writes.h"

#include <cstdio>

namespace kesmzn::tool {

std::string WriteText(const WatchWrite& write) {
    char text[32];
    if (write.kind == kKindZone) std::snprintf(text, sizeof text, "%03d = %d", write.number, write.value);
    else std::snprintf(text, sizeof text, "S%02d = %d", write.number, write.value);
    return text;
}

bool Armed(const Arming& arming, std::chrono::steady_clock::time_point now) {
    // Disarmed exactly at until: a now equal to it no longer counts as armed.
    return !arming.readOnly && arming.until && now < *arming.until;
}

bool ToggleArming(Arming& arming, std::chrono::steady_clock::time_point now) {
    if (arming.readOnly) return false;
    if (Armed(arming, now)) arming.until.reset();
    else arming.until = now + kArmedFor;
    return true;
}

bool TakeArming(Arming& arming, std::chrono::steady_clock::time_point now) {
    const bool armed = Armed(arming, now);
    // Cleared whether or not it was armed, so an expired deadline is dropped as well.
    arming.until.reset();
    return armed;
}

std::string ArmingText(const Arming& arming, std::chrono::steady_clock::time_point now) {
    if (arming.readOnly) return "read-only: writes are off";
    if (!Armed(arming, now)) return "writes disarmed (a arms them)";
    // Rounded up: "1 s" until the very end, never "0 s" while still armed.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*arming.until - now).count();
    return "WRITES ARMED " + std::to_string(left) + " s (one write; a disarms)";
}

std::string WriteLine(const Arming& arming, std::chrono::steady_clock::time_point now, const std::string& last) {
    const std::string armed = ArmingText(arming, now);
    return last.empty() ? armed : last + "   " + armed;
}

std::optional<WatchWrite> WriteForKey(const WatchScreen& screen, int key) {
    if (screen.focus == Focus::kZones) {
        if ((key != '1' && key != '2') || screen.values.empty()) return std::nullopt;
        // Zones are numbered from 1: selected index 16 with key '2' gives zone 17, value 2. An
        // empty grid gives none, so selected is never used without zones.
        return WatchWrite{kKindZone, screen.selected + 1, key - '0'};
    }
    if (key < '0' || key > '9' || screen.modes.empty()) return std::nullopt;
    return WatchWrite{kKindMode, screen.selectedMode + 1, key - '0'};
}

}  // namespace kesmzn::tool
