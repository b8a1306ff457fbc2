/*
 * Gives the POSIX side of the log files, using plain descriptors. The private log is made under
 * the temporary folder with a unique name and handed to the host services by path. Its name is
 * then unlinked, so only the open descriptors keep the file and nothing is left when the process
 * ends. Reads and writes retry when a signal interrupts them, and RestartPrivateLog empties the
 * file once the reader has passed a size limit.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/private_folder.h"
#include "session/host_controls.h"
#include "session/log_files.h"

namespace kesmzn::tool {

int OpenPrivateLog(std::string& error) {
    // mkostemp replaces the six X's in place, which is why the string is passed as writable data.
    std::string path = TemporaryFolder() + "/kesmzn-log-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    // On either failure, a file that was already made is unlinked and closed, so nothing is left
    // behind.
    if (fd < 0 || SetHostLogFile(path.c_str()) != 0) {
        error = "cannot create a log file in " + TemporaryFolder() + ": " + std::strerror(errno);
        if (fd >= 0) {
            unlink(path.c_str());
            close(fd);
        }
        return -1;
    }
    // Both sides hold the file open: its name is no longer needed, and nothing is left behind.
    unlink(path.c_str());
    return fd;
}

// Its name went as soon as it was made.
void RemovePrivateLogNow() {}

int OpenLogCopy(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) error = "cannot write the log file " + path + ": " + std::strerror(errno);
    return fd;
}

void CloseLogFile(int fd) { close(fd); }

long ReadLogBytes(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        // A read interrupted by a signal is tried again, not reported as -1.
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

bool WriteLogText(int fd, const std::string& text, std::string* why) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes counts as a failure, so the loop cannot spin forever on a
        // full file.
        if (written <= 0) {
            if (why != nullptr) *why = written < 0 ? std::strerror(errno) : "the file took nothing";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void WriteStandardError(const std::string& text) { WriteLogText(STDERR_FILENO, text); }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void RestartPrivateLog(int fd, long limit) {
    // The file is emptied only once the reader's position is past limit. The reader then goes back
    // to 0, where the host's next appended line lands. If ftruncate fails, the position stays as
    // it was.
    if (lseek(fd, 0, SEEK_CUR) > limit && ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
}

}  // namespace kesmzn::tool
