// Keeping the port through a panel or adapter that goes away and comes back: after a failed request
// the port is closed and opened again (requests 12 and 13); while it cannot be opened, it is tried
// again with a growing pause.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "session/connection.h"
#include "text/json.h"

namespace kesmzn::tool {

using SteadyClock = std::chrono::steady_clock;

struct LinkKeeper {
    bool lost = false;
    unsigned attempts = 0;  // reopen attempts since it was lost
    std::chrono::milliseconds pause{0};
    SteadyClock::time_point nextTry{};
    SteadyClock::time_point lostAt{};
    bool missingAtStart = false;  // not opened yet at all: "opened", not "back", when it comes
    std::string cause;                // why it was lost, in a few words
    std::chrono::milliseconds away{0};  // how long it was lost, once back
    unsigned long reconnects = 0;     // times it came back
    // The device the port was last open on: once lost, its name may resolve to nothing, or to a path
    // that never existed, so the loss names this one. Empty until it has been open.
    std::string device;
};

inline constexpr std::chrono::milliseconds kFirstReopenPause{500};
inline constexpr std::chrono::milliseconds kLongestReopenPause{8000};

// A few words on why the port's device cannot be opened now.
std::string LossCause(const Connection& connection);

// Notes the device the port is open on now (call once it opened at the start).
void KeepDevice(const Connection& connection, LinkKeeper& keeper);

// The port's loss or return as fields of a JSON line, one shape wherever it is printed (poll, events):
// "event" ("port missing", "port lost", "port opened", "port back"), "port" as given, "device" (the one
// lost, or the one back; null when none has been open), then while lost "cause" and "retryMs", once
// back "attempts" and "awayMs", and "text", the report as said on standard error.
void AddPortEvent(JsonObject& object, const Connection& connection, const LinkKeeper& keeper, std::string_view event,
                  const std::string& text);

// When the port did not open at the start (Connection::notOpened): counts it as lost from now, so that
// it is waited for as one lost later. The report says so.
std::string WaitForMissingPort(Connection& connection, LinkKeeper& keeper);

// After a request failed: reopens the port at once. When that fails the port counts as lost, the
// listener is paused, and the report says so.
std::optional<std::string> AfterFailure(Connection& connection, LinkKeeper& keeper);

// After the driver said the port is gone (its listener's reads fail): as AfterFailure, but a report
// even when the port opens again at once, since the loss itself is certain. Nothing while lost.
std::optional<std::string> AfterLoss(Connection& connection, LinkKeeper& keeper);

// While lost: when the pause has passed, tries to reopen. The report says when the port is back, or
// when the next try comes.
std::optional<std::string> TryReopen(Connection& connection, LinkKeeper& keeper, SteadyClock::time_point now);

}  // namespace kesmzn::tool
