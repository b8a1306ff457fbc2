#include "session/attempt_count.h"

#include "session/driver_log.h"
#include "session/driver_log_texts.h"
#include "session/received_lines.h"

namespace kesmzn::tool {
namespace {

enum class Step { kBetween, kAwaitingAck, kAwaitingReply };

struct Received {
    bool ack = false;    // ':' and one byte: the shape of an acknowledgement
    bool event = false;  // the panel's own line: the exchange waits on for its reply
};

Received Look(const std::string& text) {
    const std::vector<ReceivedLine> pieces = SplitReceived(UnescapeLogText(LineInText(text).value_or(std::string())));
    if (pieces.empty()) return {};
    const LineKind kind = ClassifyLine(pieces.front().bytes);
    return {pieces.size() == 1 && kind == LineKind::kAck, kind == LineKind::kEvent};
}

}  // namespace

int CountAttempts(const std::vector<std::string>& lines) {
    int attempts = 0;
    Step step = Step::kBetween;
    for (const std::string& line : lines) {
        const std::string text = ParseLogLine(line).text;
        switch (ClassifyDriverText(text)) {
            case DriverText::kFrameSent:
                ++attempts;
                step = Step::kAwaitingAck;
                break;
            case DriverText::kNoAcknowledgement: step = Step::kBetween; break;
            case DriverText::kExchangeReceived: {
                const Received received = Look(text);
                if (step == Step::kBetween) {
                    ++attempts;
                    step = received.ack ? Step::kAwaitingReply : Step::kAwaitingAck;
                } else if (step == Step::kAwaitingAck) {
                    if (received.ack) step = Step::kAwaitingReply;
                } else if (!received.ack && !received.event) {
                    // The reply, whatever it holds: a late acknowledgement of an earlier attempt's frame
                    // or an event before it is none.
                    step = Step::kBetween;
                }
                break;
            }
            default: break;
        }
    }
    return attempts;
}

}  // namespace kesmzn::tool
