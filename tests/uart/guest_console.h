// The guest's console as the host side reaches it: QEMU serves the guest's first serial port on a
// unix socket; a command goes in as one line, and the guest's "uart: " lines come back until
// "uart: end COMMAND". Kernel messages on the same console are passed over.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kesmzn::uart {

class GuestConsole {
public:
    explicit GuestConsole(const std::string& socketPath) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~GuestConsole() {
        if (fd_ >= 0) close(fd_);
    }
    GuestConsole(const GuestConsole&) = delete;
    GuestConsole& operator=(const GuestConsole&) = delete;

    bool Connected() const { return fd_ >= 0; }

    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        return fd_ >= 0 && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The guest's "uart: " lines, without the prefix, up to the end of command; onLine sees each as it
    // comes (the guest may wait for an answer). nullopt when the end did not come within the time-out.
    std::optional<std::vector<std::string>> Run(const std::string& command, std::chrono::seconds timeout,
                                                const std::function<void(const std::string&)>& onLine = {}) {
        if (!Send(command)) return std::nullopt;
        const std::string name = command.substr(0, command.find(' '));
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<std::string> lines;
        for (;;) {
            const auto line = NextLine(deadline);
            if (!line) return std::nullopt;
            const auto at = line->find("uart: ");
            if (at == std::string::npos) continue;
            std::string text = line->substr(at + 6);
            if (text == "end " + name) return lines;
            if (onLine) onLine(text);
            lines.push_back(std::move(text));
        }
    }

private:
    std::optional<std::string> NextLine(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd watched{fd_, POLLIN, 0};
            if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string pending_;
};

}  // namespace kesmzn::uart
