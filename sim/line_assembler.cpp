/*
 * Splits received bytes into lines ending in LF and carries a partial line across calls in the
 * assembler's buffer. A line that reaches kMaxLine bytes is dropped and counted, and discarding
 * then skips bytes until an LF or a colon.
 */
#include "line_assembler.h"

namespace kesmzn::sim {

void FeedBytes(LineAssembler& assembler, std::string_view bytes,
               const std::function<void(std::string_view)>& onLine) {
    for (const char c : bytes) {
        if (assembler.discarding) {
            if (c == '\n') {
                assembler.discarding = false;
                continue;
            }
            if (c != ':') continue;
            assembler.discarding = false;
        }
        assembler.buffer += c;
        if (c == '\n') {
            onLine(assembler.buffer);
            assembler.buffer.clear();
        } else if (assembler.buffer.size() >= kMaxLine) {
            assembler.buffer.clear();
            assembler.discarding = true;
            ++assembler.overlong;
        }
    }
}

std::string_view FrameOf(std::string_view line) {
    // The last colon wins: "xx:01A0" followed by CR LF yields ":01A0" with CR LF.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return {};
    return line.substr(colon);
}

}  // namespace kesmzn::sim
