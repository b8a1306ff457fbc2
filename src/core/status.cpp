/*
 * Turns each Status into a short phrase for logs and tools. The switch names every enumerator; the
 * text after it covers any other byte value cast to Status, so the result is never null.
 */
#include "core/status.h"

namespace kesmzn::core {

const char* StatusText(Status status) {
    switch (status) {
        case Status::kOk: return "success";
        case Status::kNotOpened: return "port not open";
        case Status::kShortWrite: return "short write";
        case Status::kNoSettings: return "line settings unreadable";
        case Status::kBadSettings: return "line settings refused";
        case Status::kIoFailed: return "port input/output failed";
        case Status::kNoRoom: return "no room in the held input";
        case Status::kNoCts: return "no CTS";
        case Status::kNotCarried: return "value does not fit its frame";
        case Status::kNoAck: return "no acknowledgement";
        case Status::kBadReply: return "bad reply";
        case Status::kNotFound: return "file not found";
        case Status::kNotRegular: return "not a regular file";
        case Status::kTooLong: return "file too long";
        case Status::kUnreadable: return "file unreadable";
        case Status::kNoThread: return "thread not started";
    }
    return "unknown status";
}

}  // namespace kesmzn::core
