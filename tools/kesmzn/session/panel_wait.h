// A request to the driver returns only once the driver's ten attempts are over. It runs on a thread of
// its own here, while this one reads the driver's log as it grows: the log says which attempt the
// driver is at (a progress line on a terminal), and --timeout ends the wait. The driver cannot be
// stopped in the middle of a request, so one that --timeout left is waited for before the next
// request starts, and a process that ends meanwhile ends without it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/connection.h"

namespace kesmzn::tool {

// How often a request tries before the driver gives up.
inline constexpr int kDriverAttempts = 10;

struct WaitedRequest {
    bool ended = false;              // false: --timeout passed first, and the request goes on
    std::vector<std::string> lines;  // what the driver logged meanwhile
};

// Looks at the driver's lines as they come while a request runs; a line it returns is said on
// standard error at once, as the request goes on.
using LineWatcher = std::function<std::optional<std::string>(const std::vector<std::string>& lines)>;

// Runs request on a thread of its own and waits for it, within connection.requestBound when there is
// one. request must hold what it works on (the connection may be gone before it ends).
WaitedRequest WaitForRequest(Connection& connection, std::function<void()> request, const LineWatcher& watcher = {});

// "attempt 3 of 10", from the attempts that failed.
std::string AttemptText(int failedAttempts);

// Whether a request that --timeout left is still in the driver: the process must then end without
// running its exit handlers, which would tear down what that request still uses.
bool RequestStillRunning();

}  // namespace kesmzn::tool
