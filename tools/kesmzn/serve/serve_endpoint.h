// HOST:PORT as given to kesmzn serve's --mqtt and --modbus ([::1]:1883 for an IPv6 address).
#pragma once

#include <optional>
#include <string>

namespace kesmzn::tool::serve {

struct Endpoint {
    std::string host;
    int port = 0;
};

std::optional<Endpoint> ParseEndpoint(const std::string& text);

// "127.0.0.1:1883", "[::1]:1883"
std::string EndpointText(const Endpoint& endpoint);

}  // namespace kesmzn::tool::serve
