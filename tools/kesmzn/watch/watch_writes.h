// Which key writes what in the live view, and whether writes are armed: a write goes out only after
// `a` armed it, and one write or ten seconds disarm again, so that a stray key never reaches the panel.
// With --read-only nothing arms them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "text/address_text.h"
#include "watch/watch_view.h"

namespace kesmzn::tool {

inline constexpr std::chrono::seconds kArmedFor{10};
inline constexpr int kArmKey = 'a';

struct Arming {
    bool readOnly = false;
    std::optional<std::chrono::steady_clock::time_point> until{};  // armed up to then; none: disarmed
};

// A zone (number 1..999) or a mode (S01 is 1) and the value for it.
struct WatchWrite {
    int kind = kKindZone;
    int number = 0;
    int value = 0;
};

// "017 = 2", "S03 = 7"
std::string WriteText(const WatchWrite& write);

bool Armed(const Arming& arming, std::chrono::steady_clock::time_point now);

// The arming key: arms for kArmedFor, or disarms when armed. False with read-only: nothing changes.
bool ToggleArming(Arming& arming, std::chrono::steady_clock::time_point now);

// For a write key: true when armed, and then disarmed, since an arming is for one write.
bool TakeArming(Arming& arming, std::chrono::steady_clock::time_point now);

// The start of the write line: "writes disarmed (a arms them)", "WRITES ARMED 9 s (one write; a disarms)",
// "read-only: writes are off".
std::string ArmingText(const Arming& arming, std::chrono::steady_clock::time_point now);

// The write line: the last write's outcome (or a key refused) first, so that a narrow screen that cuts
// the line keeps it, then the arming. "017 = 2 written   writes disarmed (a arms them)"
std::string WriteLine(const Arming& arming, std::chrono::steady_clock::time_point now, const std::string& last);

// The write a key asks for on the selection: 1 and 2 on a zone, 0 to 9 on a mode; none for any other.
std::optional<WatchWrite> WriteForKey(const WatchScreen& screen, int key);

}  // namespace kesmzn::tool
