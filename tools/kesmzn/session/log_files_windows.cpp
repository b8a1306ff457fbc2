#include <windows.h>
// The C runtime's descriptors, after windows.h.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "session/log_files.h"
#include "session/host_controls.h"
#include "text/windows_error.h"

namespace kesmzn::tool {
namespace {

// A file another process holds open cannot be deleted on Windows: the private log goes when the
// program ends (the host services then let it go too).
char gPrivateLogPath[MAX_PATH + 16];
int gPrivateLogReader = -1;

// Every descriptor of the file is closed first: Windows keeps a file that is still open.
void RemovePrivateLog() {
    // Not to standard error: a listener may still log while the process ends.
    SetHostLogMask(0);
    SetHostLogFile("NUL");
    if (gPrivateLogReader >= 0) _close(gPrivateLogReader);
    gPrivateLogReader = -1;
    if (gPrivateLogPath[0] != '\0') DeleteFileA(gPrivateLogPath);
    gPrivateLogPath[0] = '\0';
}

}  // namespace

int OpenPrivateLog(std::string& error) {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "ksz", 0, gPrivateLogPath) == 0) {
        error = "cannot create a log file in the temporary folder: " + WindowsErrorText(GetLastError());
        gPrivateLogPath[0] = '\0';
        return -1;
    }
    const int fd = _sopen(gPrivateLogPath, _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO);
    if (fd < 0 || SetHostLogFile(gPrivateLogPath) != 0) {
        error = std::string("cannot create a log file ") + gPrivateLogPath + ": " + std::strerror(errno);
        if (fd >= 0) _close(fd);
        DeleteFileA(gPrivateLogPath);
        gPrivateLogPath[0] = '\0';
        return -1;
    }
    gPrivateLogReader = fd;
    std::atexit(RemovePrivateLog);
    return fd;
}

void RemovePrivateLogNow() { RemovePrivateLog(); }

int OpenLogCopy(const std::string& path, std::string& error) {
    const int fd = _sopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) error = "cannot write the log file " + path + ": " + std::strerror(errno);
    return fd;
}

void CloseLogFile(int fd) { _close(fd); }

long ReadLogBytes(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

bool WriteLogText(int fd, const std::string& text, std::string* why) {
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t left = text.size() - done;
        const int written = _write(fd, text.data() + done, static_cast<unsigned>(left > INT_MAX ? INT_MAX : left));
        if (written <= 0) {
            if (why != nullptr) *why = written < 0 ? std::strerror(errno) : "the file took nothing";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void WriteStandardError(const std::string& text) { WriteLogText(_fileno(stderr), text); }

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// The read descriptor cannot change the length: a second one for writing cuts it (the host services
// share the file for reading and writing).
void RestartPrivateLog(int fd, long limit) {
    if (gPrivateLogPath[0] == '\0' || _lseek(fd, 0, SEEK_CUR) <= limit) return;
    const int writer = _sopen(gPrivateLogPath, _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO);
    if (writer < 0) return;
    if (_chsize(writer, 0) == 0) _lseek(fd, 0, SEEK_SET);
    _close(writer);
}

}  // namespace kesmzn::tool
