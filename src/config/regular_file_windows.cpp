/*
 * Opens the initialization file through the Windows C runtime, for binary reading and without
 * handle inheritance. A missing name gives kNotFound, while any other open or stat failure gives
 * kUnreadable with the runtime's error text. A descriptor whose type bits do not mark a regular
 * file is closed and refused.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/regular_file.h"

namespace kesmzn::config {

core::Status OpenRegularFile(const char* name, int* fd, char* reason, std::size_t reasonSize) {
    *fd = -1;
    const int opened = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (opened < 0) {
        if (errno == ENOENT) return core::Status::kNotFound;
        // The C runtime keeps this text per thread.
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        return core::Status::kUnreadable;
    }
    struct _stat64 status {};
    if (_fstat64(opened, &status) != 0) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        _close(opened);
        return core::Status::kUnreadable;
    }
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        _close(opened);
        return core::Status::kNotRegular;
    }
    *fd = opened;
    return core::Status::kOk;
}

}  // namespace kesmzn::config
