// HOST:PORT as kesmzn serve's --mqtt and --modbus take it, in-process: names, IPv4 and bracketed IPv6
// hosts, the port's bounds, and what is refused; and the broker's mqtt:// and mqtts:// URLs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "serve/serve_endpoint.h"

namespace kesmzn::tool::serve {
namespace {

struct EndpointCase {
    const char* name;
    const char* text;
    std::optional<Endpoint> expected;  // nothing: refused
};

class EndpointParsing : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointParsing, TakesHostAndPortOrRefuses) {
    const EndpointCase& c = GetParam();
    const auto parsed = ParseEndpoint(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (!parsed) return;
    EXPECT_EQ(parsed->host, c.expected->host);
    EXPECT_EQ(parsed->port, c.expected->port);
    // What is shown again parses to the same endpoint.
    const auto again = ParseEndpoint(EndpointText(*parsed));
    ASSERT_TRUE(again) << EndpointText(*parsed);
    EXPECT_EQ(again->host, parsed->host);
    EXPECT_EQ(again->port, parsed->port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EndpointParsing,
    ::testing::Values(
        EndpointCase{"Ipv4", "127.0.0.1:1883", Endpoint{"127.0.0.1", 1883}},
        EndpointCase{"HostName", "broker.local:8883", Endpoint{"broker.local", 8883}},
        EndpointCase{"Ipv6InBrackets", "[::1]:1502", Endpoint{"::1", 1502}},
        EndpointCase{"LongIpv6InBrackets", "[fe80::1:2:3]:502", Endpoint{"fe80::1:2:3", 502}},
        EndpointCase{"Port1", "h:1", Endpoint{"h", 1}},
        EndpointCase{"Port65535", "h:65535", Endpoint{"h", 65535}},
        EndpointCase{"Port0", "h:0", std::nullopt},
        EndpointCase{"Port65536", "h:65536", std::nullopt},
        EndpointCase{"PortFarTooLarge", "h:99999999999999999999", std::nullopt},
        EndpointCase{"NegativePort", "h:-1", std::nullopt},
        EndpointCase{"PortWithLetters", "h:15a", std::nullopt},
        EndpointCase{"PortWithASpace", "h: 80", std::nullopt},
        EndpointCase{"NoPort", "h:", std::nullopt},
        EndpointCase{"NoColon", "localhost", std::nullopt},
        EndpointCase{"EmptyHost", ":1883", std::nullopt},
        EndpointCase{"Empty", "", std::nullopt},
        EndpointCase{"EmptyBrackets", "[]:1883", std::nullopt},
        EndpointCase{"UnclosedBracket", "[::1:1883", std::nullopt},
        EndpointCase{"Ipv6WithoutBrackets", "::1:1883", std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

struct BrokerCase {
    const char* name;
    const char* text;
    std::optional<Endpoint> expected;  // nothing: refused
    bool tls = false;
};

class BrokerAddressParsing : public ::testing::TestWithParam<BrokerCase> {};

TEST_P(BrokerAddressParsing, TakesTheUrlOrHostAndPortOrRefuses) {
    const BrokerCase& c = GetParam();
    const auto parsed = ParseBrokerAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (!parsed) return;
    EXPECT_EQ(parsed->endpoint.host, c.expected->host);
    EXPECT_EQ(parsed->endpoint.port, c.expected->port);
    EXPECT_EQ(parsed->tls, c.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BrokerAddressParsing,
    ::testing::Values(
        BrokerCase{"PlainAsBefore", "127.0.0.1:1883", Endpoint{"127.0.0.1", 1883}},
        BrokerCase{"MqttDefaultPort", "mqtt://broker.local", Endpoint{"broker.local", 1883}},
        BrokerCase{"MqttsDefaultPort", "mqtts://broker.local", Endpoint{"broker.local", 8883}, true},
        BrokerCase{"MqttsOwnPort", "mqtts://10.0.0.5:18883", Endpoint{"10.0.0.5", 18883}, true},
        BrokerCase{"TrailingSlash", "mqtt://broker.local:1884/", Endpoint{"broker.local", 1884}},
        BrokerCase{"Ipv6", "mqtts://[::1]", Endpoint{"::1", 8883}, true},
        BrokerCase{"Ipv6WithPort", "mqtt://[fe80::1]:1999", Endpoint{"fe80::1", 1999}},
        BrokerCase{"Ipv6WithoutBrackets", "mqtt://::1", std::nullopt},
        BrokerCase{"UserInUrl", "mqtt://user:secret@broker.local", std::nullopt},
        BrokerCase{"Path", "mqtt://broker.local/topic", std::nullopt},
        BrokerCase{"NoHost", "mqtts://", std::nullopt},
        BrokerCase{"BadPort", "mqtt://broker.local:0", std::nullopt},
        BrokerCase{"OtherScheme", "ws://broker.local:9001", std::nullopt},
        BrokerCase{"PlainWithoutPort", "broker.local", std::nullopt}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(EndpointText, BracketsIpv6AddressesOnly) {
    EXPECT_EQ(EndpointText({"127.0.0.1", 1883}), "127.0.0.1:1883");
    EXPECT_EQ(EndpointText({"::1", 1883}), "[::1]:1883");
}

}  // namespace
}  // namespace kesmzn::tool::serve
