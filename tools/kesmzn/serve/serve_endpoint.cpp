#include "serve/serve_endpoint.h"

#include <charconv>

namespace kesmzn::tool::serve {

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    Endpoint endpoint;
    endpoint.host = text.substr(0, colon);
    if (endpoint.host.front() == '[') {
        if (endpoint.host.size() < 3 || endpoint.host.back() != ']') return std::nullopt;
        endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    } else if (endpoint.host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 address without brackets: where its port starts is a guess
    }
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, endpoint.port);
    if (first == last || error != std::errc() || end != last || endpoint.port < 1 || endpoint.port > 65535) return std::nullopt;
    return endpoint;
}

std::string EndpointText(const Endpoint& endpoint) {
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

}  // namespace kesmzn::tool::serve
