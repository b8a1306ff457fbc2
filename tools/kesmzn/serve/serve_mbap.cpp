#include "serve/serve_mbap.h"

namespace kesmzn::tool::serve {
namespace {

int Word(const std::uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

}  // namespace

std::string MbapProblem(std::span<const std::uint8_t> frame) {
    // The header and a function code at least.
    if (frame.size() < kMbapLength + 1) return "is shorter than a header and a function code";
    if (const int protocol = Word(frame.data() + 2); protocol != 0) {
        return "has the protocol identifier " + std::to_string(protocol) + ", not 0 (Modbus)";
    }
    // The length counts the unit and everything after it.
    const std::size_t follow = frame.size() - (kMbapLength - 1);
    if (const int length = Word(frame.data() + 4); static_cast<std::size_t>(length) != follow) {
        return "says in its header that " + std::to_string(length) + " bytes follow, but " + std::to_string(follow) + " do";
    }
    return {};
}

}  // namespace kesmzn::tool::serve
