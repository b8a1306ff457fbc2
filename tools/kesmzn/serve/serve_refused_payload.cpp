#include "serve/serve_refused_payload.h"

namespace kesmzn::tool::serve {

ShownPayload ShowRefusedPayload(std::string_view payload, std::size_t most) {
    ShownPayload shown;
    shown.bytes = payload.size();
    if (payload.size() <= most) {
        shown.text = payload;
        return shown;
    }
    std::size_t end = most;
    // Back to the first byte of the character the cut would split (a continuation byte is 10xxxxxx),
    // at most three bytes back: further than that it is no UTF-8 and any place will do.
    for (std::size_t back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80; ++back) --end;
    if ((static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) end = most;
    shown.text = payload.substr(0, end);
    shown.cut = true;
    return shown;
}

}  // namespace kesmzn::tool::serve
