// HOST:PORT as given to kesmzn serve's --mqtt and --modbus ([::1]:1883 for an IPv6 address), and the
// broker's URL that --mqtt also takes (mqtt://HOST[:PORT], mqtts://HOST[:PORT]).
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

struct BrokerAddress {
    Endpoint endpoint;
    bool tls = false;  // mqtts://
};

// mqtt://HOST[:PORT] (1883 when left out), mqtts://HOST[:PORT] (8883), or HOST:PORT as before (no TLS).
std::optional<BrokerAddress> ParseBrokerAddress(const std::string& text);

}  // namespace kesmzn::tool::serve
