// termios2 gives the speed in baud whatever it is (a standard code or any other); <termios.h> clashes
// with <asm/termbits.h>, so this file uses the latter alone.
#include "port/line_readback.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kesmzn::tool {

std::optional<LineSettings> ReadBackLineSettings(const std::string& devicePath) {
    // The driver holds the port open: this second descriptor neither resets the lines nor waits.
    const int fd = open(devicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios2 settings{};
    const bool read = ioctl(fd, TCGETS2, &settings) == 0;
    close(fd);
    if (!read) return std::nullopt;
    LineSettings actual;
    actual.baud = static_cast<std::uint16_t>(settings.c_ospeed);
    switch (settings.c_cflag & CSIZE) {
        case CS5: actual.dataBits = 5; break;
        case CS6: actual.dataBits = 6; break;
        case CS7: actual.dataBits = 7; break;
        default: actual.dataBits = 8; break;
    }
    actual.stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 0;
    if ((settings.c_cflag & PARENB) == 0) actual.parity = 0;
    else if ((settings.c_cflag & CMSPAR) != 0) actual.parity = (settings.c_cflag & PARODD) != 0 ? 3 : 4;
    else actual.parity = (settings.c_cflag & PARODD) != 0 ? 1 : 2;
    return actual;
}

}  // namespace kesmzn::tool
