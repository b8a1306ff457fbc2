/*
 * Wraps the POSIX terminal calls the simulated panel needs. It opens a pseudo-terminal pair or an
 * existing device in raw mode, restores raw mode when someone has cooked the terminal, counts
 * unread bytes, and places or removes a symbolic link to the slave path. OpenPty and OpenDevice
 * both go through MakeRaw, which takes its speed from SpeedOf; an unlisted speed leaves the
 * terminal's speed as it was, and IsStandardBaud lets a caller check a speed first. OpenPty and
 * PlaceLink throw on failure. OpenDevice, KeepRaw and UnreadInput report failure in their return
 * value.
 */
#include "tty.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace kesmzn::sim {

namespace {

// Maps a numeric speed to its termios constant; any speed not listed gives nullopt.
std::optional<speed_t> SpeedOf(unsigned baud) {
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return std::nullopt;
    }
}

void MakeRaw(int fd, unsigned baud) {
    termios settings{};
    // A descriptor whose settings cannot be read is left as it is.
    if (tcgetattr(fd, &settings) != 0) return;
    cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines; CREAD enables the receiver, and without it no input
    // arrives.
    settings.c_cflag |= CLOCAL | CREAD;
    // Clearing HUPCL keeps the last close from hanging up the line.
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (const auto speed = SpeedOf(baud)) cfsetspeed(&settings, *speed);
    tcsetattr(fd, TCSANOW, &settings);
}

// Reads errno when it throws, so it must be called right after the failing call.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

bool IsStandardBaud(unsigned baud) { return SpeedOf(baud).has_value(); }

PtyPair OpenPty(unsigned baud) {
    PtyPair pair;
    // Zeroed so the path stays terminated; openpty writes the slave's path here.
    char name[PATH_MAX] = {};
    if (openpty(&pair.master, &pair.slave, name, nullptr, nullptr) != 0) Fail("openpty");
    pair.slavePath = name;
    // Set through the slave: the line discipline that would echo or translate is the slave's.
    MakeRaw(pair.slave, baud);
    for (const int fd : {pair.master, pair.slave}) {
        // Close-on-exec keeps child processes from inheriting either end.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Only the master becomes non-blocking; the slave descriptor keeps blocking reads and writes.
    fcntl(pair.master, F_SETFL, fcntl(pair.master, F_GETFL) | O_NONBLOCK);
    return pair;
}

int OpenDevice(const std::string& path, unsigned baud) {
    // O_NONBLOCK also keeps open itself from waiting on a modem line.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // Only terminals get termios settings; a regular file or a pipe is used as opened.
    if (isatty(fd)) MakeRaw(fd, baud);
    return fd;
}

bool KeepRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    const auto cookedInput = static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                   ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    const auto cookedOutput = static_cast<tcflag_t>(OPOST);
    const auto cookedLocal = static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // When the terminal is already raw, nothing is written back and the result is false, the same
    // as a failed read.
    if ((settings.c_iflag & cookedInput) == 0 && (settings.c_oflag & cookedOutput) == 0 &&
        (settings.c_lflag & cookedLocal) == 0) {
        return false;
    }
    // Only the cooked bits are cleared; c_cflag and c_cc are left untouched.
    settings.c_iflag &= ~cookedInput;
    settings.c_oflag &= ~cookedOutput;
    settings.c_lflag &= ~cookedLocal;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

std::optional<std::size_t> UnreadInput(int fd) {
    int count = 0;
    // TIOCINQ reports how many bytes wait in this descriptor's input queue; a failed call or a
    // negative count gives nullopt.
    if (ioctl(fd, TIOCINQ, &count) != 0 || count < 0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

void PlaceLink(const std::string& link, const std::string& target) {
    // A path given by mistake (a log, a capture, a real device node) must survive a panel's start.
    struct stat existing {};
    // lstat does not follow the link, so an existing link is replaced whatever it points at, and a
    // missing path goes ahead.
    if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        throw std::runtime_error(link + " exists and is not a symbolic link: it is left alone; a simulated panel "
                                        "replaces only a link there (remove it, or give another link)");
    }
    // Made aside and renamed over the name, so a reader never finds the name missing.
    static std::atomic<unsigned> serial{0};
    // The process id and the counter keep temporary names distinct between processes and between
    // calls.
    const std::string temporary =
        link + ".new." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
    // Clears a leftover with the same name so that symlink does not fail on an existing name.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) Fail("symlink");
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        // errno is kept across the cleanup so the exception reports the rename's error.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        Fail("rename link");
    }
}

void RemoveLinkIfOurs(const std::string& link, const std::string& target) {
    char buffer[PATH_MAX];
    // readlink does not terminate the text, so n gives its length; a missing path or a non-link
    // gives n < 0, and nothing is removed.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    // Only an exact match is removed; a link pointing elsewhere is left alone.
    if (std::string(buffer, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

}  // namespace kesmzn::sim
