// After a read or write that got no answer at all: a zone the panel does not have, a wrong password
// and a dead line all look the same to the driver. A mode query tells whether the panel answers
// anything, a block read tells its zone count, and the driver's log tells what it made of the
// password file: the message says what these found instead of guessing.
#pragma once

#include <optional>
#include <string>

#include "session/connection.h"
#include "session/driver_instance.h"
#include "session/driver_log.h"

namespace kesmzn::tool {

struct NoAnswerFindings {
    bool probed = false;
    Tag modeQuery;                 // the mode asked
    std::optional<int> modeValue;  // its value, when the panel answered it
    std::optional<int> zoneCount;  // the count the panel reported, when a zone went unanswered
};

// Whether the clues leave the cause open (nothing came back): only then are the questions worth their time.
bool NothingCameBack(const Connection& connection, const FailureClues& clues);

// Asks the panel the questions above, after the request for tag failed.
NoAnswerFindings ProbeAfterNoAnswer(Connection& connection, const Tag& tag);

// The one-line message (without "kesmzn: ") and the exit status for a request that failed with these
// findings. what: "read", "write".
std::string DescribeNoAnswer(const Connection& connection, const Tag& tag, const NoAnswerFindings& findings,
                             const char* what);
int NoAnswerStatus(const Tag& tag, const NoAnswerFindings& findings);

struct FailedRequest {
    std::string text;          // the one line, without "kesmzn: ": head and reason
    std::string head;          // "read 007 on port COM3 (/dev/ttyUSB0): ", the device left out when it was lost
    std::string reason;        // what was found
    int status = 0;            // the exit status it calls for
    bool panelSilent = false;  // nothing came back, not even to the mode query: the next request would wait in vain
};

// Whether the port of a request that failed ten times is gone: closed and opened again, as poll does
// after a failure. The reason ("port lost: /dev/ttyUSB0 went away ...", the device it had opened, not
// what the name resolves to now) when it cannot be opened again. Never for a request --timeout left
// running: it still holds the port.
std::optional<std::string> PortLostReason(Connection& connection, const FailureClues& clues);

// For a one-shot read or write that failed: a port lost is said as such (exit status 3); otherwise asks
// the questions when nothing came back, and says what was found.
FailedRequest ExplainFailedRequest(Connection& connection, const Tag& tag, const FailureClues& clues, const char* what);

// The same, printed; returns the exit status.
int ReportFailedRequest(Connection& connection, const Tag& tag, const FailureClues& clues, const char* what);

}  // namespace kesmzn::tool
