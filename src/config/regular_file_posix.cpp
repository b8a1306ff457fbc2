#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/regular_file.h"

namespace kesmzn::config {

namespace {

void Describe(int error, char* reason, std::size_t reasonSize) {
    // The GNU form returns the text, which may or may not be the buffer given.
    char text[96];
    std::snprintf(reason, reasonSize, "%s", strerror_r(error, text, sizeof text));
}

}  // namespace

core::Status OpenRegularFile(const char* name, int* fd, char* reason, std::size_t reasonSize) {
    *fd = -1;
    // O_NONBLOCK: the open of a FIFO without a writer, or of a terminal, returns at once.
    const int opened = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        if (errno == ENOENT) return core::Status::kNotFound;
        Describe(errno, reason, reasonSize);
        return core::Status::kUnreadable;
    }
    struct stat status {};
    if (fstat(opened, &status) != 0) {
        Describe(errno, reason, reasonSize);
        close(opened);
        return core::Status::kUnreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        close(opened);
        return core::Status::kNotRegular;
    }
    *fd = opened;
    return core::Status::kOk;
}

}  // namespace kesmzn::config
