// The control socket's thread: accepts clients, splits what they send into lines and answers each.
#include "kesmzn_sim/control.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kesmzn::sim {

namespace {

// Enough for every test and benchmark at once; one more is told so and closed.
constexpr std::size_t kMostClients = 16;
// No command comes near it: a longer line is a client talking to the wrong socket.
constexpr std::size_t kLongestLine = 512;
// A client that stops reading its answers must not hold up the others for long.
constexpr timeval kSendTimeout{1, 0};

// One connected control client: its socket and the bytes received after its last newline, kept
// until the rest of that line arrives.
struct Client {
    int fd = -1;
    std::string pending;
};

// Sets fd to -1 after closing, so a second call on the same descriptor does nothing; both the
// destructor and Stop close the same clients.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs a terminating zero, and address was zeroed, so a path of sizeof sun_path - 1
    // bytes still ends in one.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the control socket path " + path + " is too long: at most " +
                                 std::to_string(sizeof address.sun_path - 1) + " bytes");
    }
    path.copy(address.sun_path, path.size());
    return address;
}

// A socket file left by a panel that was killed outright is taken over; a live one, or anything
// else at that path, is left alone.
void ClearStaleSocket(const std::string& path, const sockaddr_un& address) {
    struct stat existing {};
    // Nothing at the path means nothing to clear, and bind will create the file.
    if (lstat(path.c_str(), &existing) != 0) return;
    if (!S_ISSOCK(existing.st_mode)) {
        throw std::runtime_error(path + " exists and is not a socket: it is left alone; give another control "
                                        "socket path");
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // A connect that succeeds means some process is accepting there; errno is saved before close
    // can overwrite it.
    const bool listened = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    close(probe);
    if (listened) {
        throw std::runtime_error("another running program listens on the control socket " + path +
                                 ": stop that one first, or give another path");
    }
    // Only ECONNREFUSED marks a socket file with no listener; any other failure, such as a denied
    // permission, is reported rather than guessed at.
    if (error != ECONNREFUSED) throw std::system_error(error, std::generic_category(), "connect " + path);
    // ENOENT is tolerated because the file may vanish between the probe and the unlink.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "remove " + path);
    }
}

bool SendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a send to a closed client into an error return instead of a SIGPIPE
        // that ends the whole panel; with the time-out that Accept sets, a stalled client makes
        // send fail after about a second.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct ControlSocket::Impl {
    Panel& panel;
    std::string path;
    Clock::time_point logStart;
    int listenFd = -1;
    int wakeFd = -1;
    dev_t device = 0;  // of the socket file, so that Stop removes only our own
    ino_t inode = 0;
    std::vector<Client> clients;
    std::thread thread;
    // Set by the first Stop, so the destructor's call to Stop does nothing more.
    bool stopped = false;

    Impl(Panel& p, std::string socketPath, Clock::time_point start)
        : panel(p), path(std::move(socketPath)), logStart(start) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        for (Client& client : clients) CloseFd(client.fd);
        CloseFd(listenFd);
        CloseFd(wakeFd);
    }

    void Accept() {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Set before anything is sent, so even the refusal below cannot block the thread for more
        // than a second per send.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
        if (clients.size() >= kMostClients) {
            SendAll(fd, "error: " + std::to_string(kMostClients) + " control clients already; try again later\n");
            close(fd);
            return;
        }
        clients.push_back(Client{fd, {}});
    }

    // False when the client is done with: gone, or sent a line too long to be a command.
    bool Serve(Client& client) {
        char buffer[1024];
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
        // An interrupted read is no end; recv returning 0 means the client closed its side.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        client.pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Answers every complete line in the buffer in order; start marks the first byte not yet
        // answered, so several commands arriving in one read each get their own answer.
        for (std::size_t end = client.pending.find('\n'); end != std::string::npos;
             end = client.pending.find('\n', start)) {
            std::string_view line(client.pending.data() + start, end - start);
            // A line ended by CR LF is treated the same as one ended by LF.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!SendAll(client.fd, RunControlCommand(panel, line, logStart) + "\n")) return false;
            start = end + 1;
        }
        // Keeps only the unfinished tail for the next read.
        client.pending.erase(0, start);
        // Checked after the complete lines are answered, so only an unfinished line over 512 bytes
        // closes the client.
        if (client.pending.size() > kLongestLine) {
            SendAll(client.fd, "error: a line longer than " + std::to_string(kLongestLine) + " bytes; closed\n");
            return false;
        }
        return true;
    }

    void Run() {
        while (true) {
            // The list is rebuilt on each pass because clients come and go: index 0 is the wake
            // eventfd, 1 the listening socket, and client i sits at i + 2.
            std::vector<pollfd> fds;
            fds.push_back({wakeFd, POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the eventfd, which Stop writes, ends the thread before more commands
            // run.
            if (fds[0].revents != 0) return;
            // Clients first: an accept changes the list the descriptors were taken from.
            for (std::size_t i = clients.size(); i-- > 0;) {
                // The loop walks backwards so that erasing client i does not shift the clients
                // still to be served at lower indexes.
                if (fds[i + 2].revents == 0) continue;
                if (!Serve(clients[i])) {
                    CloseFd(clients[i].fd);
                    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (fds[1].revents & POLLIN) Accept();
        }
    }
};

ControlSocket::ControlSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlSocket::~ControlSocket() { Stop(); }

// The thread is woken and joined before the clients and the listening socket are closed, so Run
// never polls a descriptor that has been closed.
void ControlSocket::Stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(impl_->wakeFd, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
    // Only the file this panel made: another program may have replaced it meanwhile.
    struct stat now {};
    if (lstat(impl_->path.c_str(), &now) == 0 && now.st_dev == impl_->device && now.st_ino == impl_->inode) {
        unlink(impl_->path.c_str());
    }
    for (Client& client : impl_->clients) CloseFd(client.fd);
    impl_->clients.clear();
    CloseFd(impl_->listenFd);
}

std::unique_ptr<ControlSocket> StartControlSocket(Panel& panel, const std::string& path, Clock::time_point logStart) {
    const sockaddr_un address = AddressOf(path);
    // Cleared before bind, which would otherwise fail on the file already at the path.
    ClearStaleSocket(path, address);
    auto impl = std::make_unique<ControlSocket::Impl>(panel, path, logStart);
    // The eventfd lets Stop wake the poll, which otherwise waits with no time limit.
    impl->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (impl->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    if (bind(impl->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind " + path);
    }
    // Recorded so that Stop unlinks this very file and not a later one at the same path.
    struct stat made {};
    if (lstat(path.c_str(), &made) == 0) {
        impl->device = made.st_dev;
        impl->inode = made.st_ino;
    }
    if (listen(impl->listenFd, 8) != 0) {
        const int error = errno;
        // A socket that cannot listen leaves no file behind.
        unlink(path.c_str());
        throw std::system_error(error, std::generic_category(), "listen " + path);
    }
    // The reference is taken before impl is moved into the handle; the Impl keeps its heap address
    // inside ControlSocket, so the thread's reference stays valid until Stop joins it.
    ControlSocket::Impl& running = *impl;
    auto handle = std::make_unique<ControlSocket>(std::move(impl));
    // The thread starts last, after the setup steps that can throw.
    running.thread = std::thread([&running] { running.Run(); });
    return handle;
}

}  // namespace kesmzn::sim
