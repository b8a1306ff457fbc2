/*
 * Keeps two simulated panels from holding one link path by binding an abstract-namespace Unix
 * socket whose name comes from the link folder's device and inode and the link's base name. The
 * claim lasts while the returned descriptor stays open. A second bind of the same name fails with
 * EADDRINUSE, which becomes a runtime_error naming the link's current target.
 */
#include "link_claim.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace kesmzn::sim {
namespace {

std::string FolderOf(const std::string& link) {
    const auto slash = link.find_last_of('/');
    // A link with no slash lives in the current folder; one directly under the root gets "/"
    // rather than an empty path.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : link.substr(0, slash);
}

std::string BaseOf(const std::string& link) {
    const auto slash = link.find_last_of('/');
    return slash == std::string::npos ? link : link.substr(slash + 1);
}

std::string Hex(std::uint64_t value) {
    char text[24];
    // Lower-case hexadecimal without leading zeros: 255 gives "ff".
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// FNV-1a: a short stand-in for a name too long for a socket address.
std::uint64_t Fingerprint(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// The folder by device and inode, so that two spellings of one path name the same link.
std::string ClaimName(const std::string& link) {
    struct stat folder {};
    const std::string folderPath = FolderOf(link);
    // The folder must exist. stat follows symbolic links, so a linked folder and its target give
    // the same claim name.
    if (stat(folderPath.c_str(), &folder) != 0) throw std::system_error(errno, std::generic_category(), folderPath);
    std::string name = "kesmzn-panel-link/" + Hex(folder.st_dev) + ":" + Hex(folder.st_ino) + "/";
    const std::string base = BaseOf(link);
    constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;  // the first byte marks it abstract
    // A base name that would overflow sun_path becomes "#" plus its hash in hexadecimal, so the
    // name keeps a bounded length.
    name += name.size() + base.size() <= kRoom ? base : "#" + Hex(Fingerprint(base));
    return name;
}

std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX];
    // readlink does not terminate the text, so n bounds the copy; any failure gives an empty
    // target, which the error message then leaves out.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

int ClaimLinkName(const std::string& link) {
    const std::string name = ClaimName(link);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialisation, which makes the address abstract. The
    // name carries no terminating NUL; its length is passed in length instead.
    name.copy(address.sun_path + 1, name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    const int error = errno;
    close(fd);
    // Only EADDRINUSE means a live holder; any other bind failure is thrown as a system error.
    if (error != EADDRINUSE) throw std::system_error(error, std::generic_category(), "bind " + name);
    const std::string target = LinkTarget(link);
    throw std::runtime_error(link + " is the link of another simulated panel that is still running" +
                             (target.empty() ? std::string() : " (to " + target + ")") +
                             ": stop that one first, or give another link");
}

}  // namespace kesmzn::sim
