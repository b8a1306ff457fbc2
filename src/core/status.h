// The one way the driver's layers report how an operation went. Request handlers turn it into the
// host's result code (HostResult); below them every operation that can fail returns a Status, and a
// question that only has a yes or a no (is a line held, does a value fit) returns bool.
#pragma once

#include <cstdint>

#include "kesmzn.h"

namespace kesmzn::core {

// The port failures keep the numbers the port operations have always used, so a value seen in a
// debugger or an old trace still reads the same.
enum class Status : std::uint8_t {
    kOk = 0,
    // The port.
    kNotOpened = 1,    // no open port behind the handle, or the device or its time-outs could not be set up
    kShortWrite = 2,   // fewer bytes written than asked
    kNoSettings = 4,   // the line settings could not be read
    kBadSettings = 5,  // the line settings could not be applied
    kIoFailed = 7,     // a read, write, status or close call failed, or a read got no byte at all
    kNoRoom = 8,       // bytes to put back do not fit the held input
    // The line.
    kNoCts = 16,       // CTS never came: nothing was sent
    // The exchanges.
    kNotCarried = 32,  // a tag, number or value that no frame can carry: nothing was sent
    kNoAck = 33,       // the panel did not acknowledge the frame
    kBadReply = 34,    // the reply is missing, malformed, for another frame, or fails its check
    // The initialization file and the listener.
    kNotFound = 48,    // nothing stands at the file's name
    kNotRegular = 49,  // something other than a regular file stands there
    kTooLong = 50,     // the file is larger than the driver reads
    kUnreadable = 51,  // it is there but cannot be opened, examined or read
    kNoThread = 52,    // the listener thread could not be started
};

// The status in a few words ("no acknowledgement"), for logs, the tool and test failures; never null.
const char* StatusText(Status status);

constexpr bool Succeeded(Status status) { return status == Status::kOk; }

// What a request handler returns to the host for the status of its work: KES_OK on success, else the
// failure code that the request reports (KES_FAILED for the tag requests, KES_NOT_AVAILABLE for the
// port requests). The one place where a status becomes a host result.
constexpr int HostResult(Status status, int failureCode) { return Succeeded(status) ? KES_OK : failureCode; }

}  // namespace kesmzn::core
