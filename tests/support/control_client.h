// A client of a simulated panel's control socket (kesmzn_sim/control.h): a line out, a line back.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kesmzn::testing {

class ControlClient {
public:
    explicit ControlClient(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlClient() {
        if (fd_ >= 0) close(fd_);
    }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool connected() const { return connected_; }

    void Send(std::string_view text) const { [[maybe_unused]] auto n = send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

    // One line up to its LF (kept), or what arrived before the time-out.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (line.empty() || line.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() < 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
            char c = 0;
            if (recv(fd_, &c, 1, 0) != 1) break;
            line += c;
        }
        return line;
    }

    // The command's answer, without its line end.
    std::string Ask(std::string_view command) const {
        Send(std::string(command) + "\n");
        std::string line = ReadLine();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    // True when the other side closed the connection within the time.
    bool Closed(std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
        char c = 0;
        return recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

}  // namespace kesmzn::testing
