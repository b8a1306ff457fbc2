// How many frames the driver sent for one request: it tries up to ten times, and says so only in its
// exchange trace, so a read that the panel answered at the third attempt looks like one that it
// answered at once unless the attempts are counted there.
#pragma once

#include <string>
#include <vector>

namespace kesmzn::tool {

// The attempts in the driver's log lines of one request, in their order. An attempt begins with the
// frame the exchange logs, or, where the exchange does not log its frame (point reads, mode writes),
// with the first line it received while no attempt was under way; it ends when no acknowledgement
// came, or with the line after the acknowledgement (the reply, empty when none came).
int CountAttempts(const std::vector<std::string>& lines);

}  // namespace kesmzn::tool
