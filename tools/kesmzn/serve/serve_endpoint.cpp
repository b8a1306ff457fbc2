#include "serve/serve_endpoint.h"

#include <charconv>

namespace kesmzn::tool::serve {

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    // The last colon is taken, so in [::1]:1883 the port is 1883; a colon in first place, as in
    // ":1883", leaves no host and is refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    Endpoint endpoint;
    endpoint.host = text.substr(0, colon);
    if (endpoint.host.front() == '[') {
        // The brackets must enclose at least one character: "[]" is refused, and "[::1]" becomes
        // "::1".
        if (endpoint.host.size() < 3 || endpoint.host.back() != ']') return std::nullopt;
        endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    } else if (endpoint.host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 address without brackets: where its port starts is a guess
    }
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, endpoint.port);
    // from_chars must use up every character: "1883x" leaves end short of last, an empty port has
    // first == last, and 0 or anything above 65535 is out of range.
    if (first == last || error != std::errc() || end != last || endpoint.port < 1 || endpoint.port > 65535) return std::nullopt;
    return endpoint;
}

std::optional<BrokerAddress> ParseBrokerAddress(const std::string& text) {
    BrokerAddress address;
    std::string rest;
    int defaultPort = 0;
    if (text.starts_with("mqtt://")) {
        rest = text.substr(7);
        defaultPort = 1883;
    } else if (text.starts_with("mqtts://")) {
        rest = text.substr(8);
        defaultPort = 8883;
        address.tls = true;
    } else {
        const auto endpoint = ParseEndpoint(text);
        if (!endpoint) return std::nullopt;
        address.endpoint = *endpoint;
        return address;
    }
    if (rest.ends_with('/')) rest.pop_back();  // mqtt://broker/ as copied from a browser
    // A user, a path or a query has no place here: the user and the password have options of their own.
    if (rest.empty() || rest.find_first_of("/@?#") != std::string::npos) return std::nullopt;
    const bool bracketed = rest.front() == '[';
    const std::size_t close = rest.find(']');
    // With brackets, a port is present only if something follows the ']': "[::1]" gets ":1883"
    // added, while "[::1]:9000" does not. Without brackets, any colon marks a port.
    const bool hasPort = bracketed ? close != std::string::npos && close + 1 < rest.size() : rest.find(':') != std::string::npos;
    if (!hasPort) rest += ":" + std::to_string(defaultPort);
    const auto endpoint = ParseEndpoint(rest);
    if (!endpoint) return std::nullopt;
    address.endpoint = *endpoint;
    return address;
}

// A host holding a colon can only be IPv6, so it is bracketed in the form ParseEndpoint reads
// back: "::1" with 1883 gives "[::1]:1883".
std::string EndpointText(const Endpoint& endpoint) {
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

}  // namespace kesmzn::tool::serve
