// What PREFIX/error shows of a refused set's payload: at most 64 bytes of it, cut where a UTF-8
// character starts, so that a sender of a huge payload does not make the gateway echo it whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesmzn::tool::serve {

inline constexpr std::size_t kShownPayloadBytes = 64;

struct ShownPayload {
    std::string text;
    bool cut = false;
    std::size_t bytes = 0;  // the whole payload's size
};

ShownPayload ShowRefusedPayload(std::string_view payload, std::size_t most = kShownPayloadBytes);

}  // namespace kesmzn::tool::serve
