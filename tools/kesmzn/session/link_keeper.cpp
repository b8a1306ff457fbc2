/*
 * Keeps one LinkKeeper per connection through a port that goes away and comes back. A failed
 * request goes through AfterFailure, or AfterLoss when the driver reported the loss; both close
 * the port and reopen it at once. When that reopen fails, MarkLost starts the backoff, and from
 * then on only TryReopen acts: it is called with the current time, tries again once nextTry has
 * passed, and doubles the pause on each failure. AddPortEvent writes the same state as JSON, with
 * cause and retry while lost and attempts and time away once back.
 */
#include "session/link_keeper.h"

#include <algorithm>
#include <cstdio>

#include "port/device_check.h"
#include "port/port_argument.h"

namespace kesmzn::tool {
namespace {

// Tenths of a second from milliseconds: 500 gives "0.5 s", 8000 gives "8.0 s".
std::string Seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

// Shared by a port missing at the start and a port lost later, so both wait on the same schedule:
// attempts back to 0, and the first try 500 ms after now.
void MarkLost(LinkKeeper& keeper) {
    keeper.lost = true;
    keeper.attempts = 0;
    keeper.pause = kFirstReopenPause;
    keeper.lostAt = SteadyClock::now();
    keeper.nextTry = keeper.lostAt + keeper.pause;
    // With the port gone every listener pass would only log that it cannot drive RTS.
    SetListenerTick(0);
}

// The device the name resolves to now.
std::string DeviceNow(const Connection& connection) {
    // An empty string when the name resolves to nothing; AddPortEvent then writes "device" as
    // null.
    const auto resolved = ResolveConnectionPort(connection);
    return resolved ? DeviceText(*resolved) : std::string();
}

}  // namespace

// The first failure finding from the device check gives the cause. The last line is used when the
// name resolves and no check fails.
std::string LossCause(const Connection& connection) {
    const auto resolved = ResolveConnectionPort(connection);
    if (!resolved) return "the name resolves to no device: " + UnresolvedCause(connection.portName);
    for (const Finding& finding : InspectDevice(EntryName(connection), *resolved, connection.settings)) {
        if (finding.verdict == Verdict::kFailure) return finding.cause + ": " + finding.text;
    }
    return "the driver cannot open it";
}

void KeepDevice(const Connection& connection, LinkKeeper& keeper) { keeper.device = DeviceNow(connection); }

void AddPortEvent(JsonObject& object, const Connection& connection, const LinkKeeper& keeper, std::string_view event,
                  const std::string& text) {
    object.Add("event", event).Add("port", connection.portName);
    if (keeper.device.empty()) object.AddNull("device");
    else object.Add("device", keeper.device);
    // While lost, the retry is the pause now in force. Once back, attempts and away describe the
    // return.
    if (keeper.lost) {
        object.Add("cause", keeper.cause).Add("retryMs", static_cast<std::int64_t>(keeper.pause.count()));
    } else {
        object.Add("attempts", keeper.attempts).Add("awayMs", static_cast<std::int64_t>(keeper.away.count()));
    }
    object.Add("text", text);
}

std::string WaitForMissingPort(Connection& connection, LinkKeeper& keeper) {
    MarkLost(keeper);
    // Makes TryReopen say "opened" instead of "back", and keeps the later opening out of
    // reconnects.
    keeper.missingAtStart = true;
    keeper.cause = connection.notOpened;
    return connection.notOpened + "; waiting for it: trying again in " + Seconds(keeper.pause) +
           ", then with a growing pause (Ctrl-C ends)";
}

std::optional<std::string> AfterFailure(Connection& connection, LinkKeeper& keeper) {
    // Already lost: TryReopen owns the retries, so a second failure says nothing and does not
    // restart the backoff.
    if (keeper.lost) return std::nullopt;
    ClosePort(connection.instance);
    // Reopened at once: the device is noted again, since the name may now resolve to a different
    // one. There is no report.
    if (ReopenPort(connection.instance) == KES_OK) {
        keeper.device = DeviceNow(connection);
        return std::nullopt;
    }
    MarkLost(keeper);
    keeper.cause = LossCause(connection);
    return "port lost: " + PortLabel(connection) + ": " + keeper.cause + "; reopening it in " + Seconds(keeper.pause) +
           ", then with a growing pause";
}

std::optional<std::string> AfterLoss(Connection& connection, LinkKeeper& keeper) {
    if (keeper.lost) return std::nullopt;
    // A report here means the reopen failed and the port is now lost; no report means it reopened
    // at once.
    if (auto report = AfterFailure(connection, keeper)) return report;
    ++keeper.reconnects;
    // Back at the first try, at once: what the report says of this return, not of one before.
    keeper.attempts = 1;
    // The return was immediate, so no time was spent away.
    keeper.away = std::chrono::milliseconds(0);
    keeper.device = DeviceNow(connection);
    return "port lost: " + PortLabel(connection) + ", opened again at once";
}

std::optional<std::string> TryReopen(Connection& connection, LinkKeeper& keeper, SteadyClock::time_point now) {
    // Nothing happens unless the port is lost and its next try is due.
    if (!keeper.lost || now < keeper.nextTry) return std::nullopt;
    // Counted before the try, so a success on the first try reports "1 attempt".
    ++keeper.attempts;
    if (ReopenPort(connection.instance) == KES_OK) {
        keeper.lost = false;
        keeper.device = DeviceNow(connection);
        SetListenerTick(DefaultListenerTick());
        // Away is measured from MarkLost, so for a port missing at the start it covers the whole
        // wait.
        keeper.away = std::chrono::duration_cast<std::chrono::milliseconds>(now - keeper.lostAt);
        const char* came = keeper.missingAtStart ? " opened after " : " back after ";
        // A port missing at the start that then opens was never lost: no reconnect.
        if (!keeper.missingAtStart) ++keeper.reconnects;
        keeper.missingAtStart = false;
        return "port " + PortLabel(connection) + came + std::to_string(keeper.attempts) +
               (keeper.attempts == 1 ? " attempt (" : " attempts (") + Seconds(keeper.away) + ")";
    }
    // Pauses run 500, 1000, 2000, 4000 and 8000 ms, then stay at 8000.
    keeper.pause = std::min(keeper.pause * 2, kLongestReopenPause);
    keeper.nextTry = now + keeper.pause;
    return std::nullopt;
}

}  // namespace kesmzn::tool
