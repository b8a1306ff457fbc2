// What the panel's lines are, read back from the driver's log: the driver logs each line it received
// with its bytes escaped, and says which of them it took for events; the rest are told apart here by
// their shape, as this program has nothing else to go by.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmzn::tool {

enum class LineKind {
    kEvent,    // a recognised event code and no noise: the driver acknowledges it and logs it as an event
    kReply,    // a well-formed reply to a request (codes 06 to 09), come after its exchange
    kAck,      // ':' and one byte: an acknowledgement with no request waiting for it
    kOther,    // anything else: an unrecognised code, noise, a line cut short
};

// A line as the log shows it (\r, \n, \t and \xNN escapes) back in its bytes. A backslash that begins
// no escape stays as it is: the log writes it unchanged.
std::string UnescapeLogText(std::string_view text);

// The log's escaping of bytes, as the driver's log writes it.
std::string EscapeLogText(std::string_view bytes);

// One line the driver split off what it received: its bytes from ':' up to its LF (left out), or the
// bytes before the first ':' (which the driver skips).
struct ReceivedLine {
    std::string bytes;
    bool framed = false;  // begins with ':' and ended with its LF: the driver looked at it
};

// The lines of received bytes, split where the driver splits them: at each LF, and at a ':' from the
// third byte of a line on (the line before was cut short). Line ends and empty pieces are left out.
std::vector<ReceivedLine> SplitReceived(std::string_view bytes);

// What one line is, by the driver's rules for events and the frame's shape for the rest.
LineKind ClassifyLine(std::string_view bytes);

// The codes the driver takes for events ("A0"), in its order.
std::span<const std::string_view> EventCodes();

// Whether code is one of the replies' codes (06 to 09).
bool IsReplyCode(std::string_view code);

// The two characters after ':' and the count ("A0"), or empty when the line is too short for them.
std::string LineCode(std::string_view bytes);

}  // namespace kesmzn::tool
