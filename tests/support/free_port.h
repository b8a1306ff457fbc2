// A loopback TCP port that nobody listens on now, for a peer a test starts (a broker, a server).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace kesmzn::testing {

// A port below the kernel's range for outgoing connections (32768 and up on Linux), drawn at random
// and free when drawn. The kernel's own pick for port 0 lies inside that range, where the tests'
// clients (mosquitto_sub, mbpoll, the gateway's own connections) take their source ports: between the
// pick and the peer's listen, one of them could take it. Here only another test's draw could, one in
// thousands. 0 when none was found.
inline int FreePort() {
    constexpr int kLowest = 20000;
    constexpr int kHighest = 32767;
    static std::mt19937 draw{std::random_device{}()};
    std::uniform_int_distribution<int> ports(kLowest, kHighest);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = ports(draw);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

}  // namespace kesmzn::testing
