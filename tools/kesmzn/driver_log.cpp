/*
 * Gathers the driver's log through a private temporary file. OpenDriverLog points the driver at a
 * fresh file, removes the file's name and keeps a descriptor for reading it, plus an optional
 * append-only copy file. DrainLog reads whatever has been added since the last call and splits it
 * into whole lines. It relays them to standard error with --trace and writes them, with dated
 * times, to the copy. ParseLogLine splits a line into time, level and text, and FindClues and
 * DescribeClues turn known driver messages into a cause and a hint.
 */
#include "driver_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "time_text.h"
#include "zubpro.h"

namespace kesmzn::tool {
namespace {

constexpr std::uint32_t kEventsAndVersion = ZUB_LEVEL_EVENT | ZUB_LEVEL_VERSION;
// The driver is always asked for trace lines as well. Where they go is decided later by relay and
// copyTrace.
constexpr std::uint32_t kEverything = kEventsAndVersion | ZUB_LEVEL_TRACE;
// The private file is emptied once more than 1 << 20 = 1048576 bytes of it have been read.
constexpr off_t kLongestPrivateLog = 1 << 20;

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// write may take only part of the text, so it loops. It retries after EINTR and stops silently on
// any other error or a zero write.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

bool OpenDriverLog(DriverLog& log, const std::optional<std::string>& file, bool trace, std::string& error) {
    // relay covers every line. copyTrace only decides whether trace lines reach the copy file.
    log.relay = trace;
    if (file) {
        // O_APPEND makes each run add to the file instead of overwriting it.
        log.copyFd = open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log.copyFd < 0) {
            error = "cannot write the log file " + *file + ": " + std::strerror(errno);
            return false;
        }
        log.copyTrace = trace;
    }
    std::string path = TemporaryFolder() + "/kesmzn-log-XXXXXX";
    log.readFd = mkostemp(path.data(), O_CLOEXEC);
    // If either step fails, the file is removed again when it was created, so nothing is left in
    // the temporary folder.
    if (log.readFd < 0 || ZubSetLogFile(path.c_str()) != 0) {
        error = "cannot create a log file in " + TemporaryFolder() + ": " + std::strerror(errno);
        if (log.readFd >= 0) unlink(path.c_str());
        return false;
    }
    log.ownFile = true;
    // Both sides hold the file open: its name is no longer needed, and nothing is left behind.
    unlink(path.c_str());
    // The mask is set only once the driver writes to the new file.
    ZubSetLogMask(kEverything);
    return true;
}

std::vector<std::string> DrainLog(DriverLog& log) {
    std::vector<std::string> lines;
    if (log.readFd < 0) return lines;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(log.readFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A zero read means the reader has caught up with the writer. The offset stays where it
        // is, so the next call goes on from there.
        if (got <= 0) break;
        log.partial.append(buffer, static_cast<std::size_t>(got));
    }
    // The private file is only a pipe to this reader: once all of it is read, it starts again, so a
    // poll that runs for days does not fill the temporary folder. (The host services append, so the
    // next line lands at the new end.)
    if (log.ownFile && log.partial.empty() && lseek(log.readFd, 0, SEEK_CUR) > kLongestPrivateLog &&
        ftruncate(log.readFd, 0) == 0) {
        lseek(log.readFd, 0, SEEK_SET);
    }
    std::size_t start = 0;
    // Only whole lines are taken. For example, "a\nb\nc" yields "a" and "b", and "c" stays in
    // partial for the next call.
    for (std::size_t end = log.partial.find('\n'); end != std::string::npos; end = log.partial.find('\n', start)) {
        lines.push_back(log.partial.substr(start, end - start));
        start = end + 1;
    }
    log.partial.erase(0, start);
    if (log.relay) {
        for (const std::string& line : lines) WriteAll(STDERR_FILENO, line + "\n");
    }
    if (log.copyFd >= 0) {
        std::string text;
        for (const std::string& line : lines) {
            const LogLine parsed = ParseLogLine(line);
            if (parsed.level == ZUB_LEVEL_TRACE && !log.copyTrace) continue;
            // A line without a level is copied as it is. Otherwise its time is replaced by the
            // dated form, and the rest of the line is kept from where the time ended.
            text += (parsed.level < 0 ? line : DatedLogTime(parsed.time) + line.substr(parsed.time.size())) + "\n";
        }
        WriteAll(log.copyFd, text);
    }
    return lines;
}

// For example, "T [8] text" gives time "T", level 8 (atoi stops at "]"), and text "text". A line
// without " [" followed later by "] " keeps all of itself as text, and its time and level are left
// as LogLine's defaults.
LogLine ParseLogLine(const std::string& line) {
    LogLine parsed;
    const std::size_t open = line.find(" [");
    const std::size_t close = open == std::string::npos ? open : line.find("] ", open);
    if (close == std::string::npos) {
        parsed.text = line;
        return parsed;
    }
    parsed.time = line.substr(0, open);
    parsed.level = std::atoi(line.c_str() + open + 2);
    parsed.text = line.substr(close + 2);
    return parsed;
}

// A flag stays set once any line shows its message. panelZones takes the number from the last such
// message, read just past the text (sizeof minus its terminator).
FailureClues FindClues(const std::vector<std::string>& lines) {
    static constexpr char kZonesMessage[] = "Please set Block size in Zubrix to: ";
    FailureClues clues;
    for (const std::string& line : lines) {
        if (const std::size_t at = line.find(kZonesMessage); at != std::string::npos) {
            clues.panelZones = std::atoi(line.c_str() + at + sizeof kZonesMessage - 1);
        }
        clues.noAcknowledgement = clues.noAcknowledgement || Contains(line, "Failed with Command Ack");
        clues.badBlockLrc = clues.badBlockLrc || Contains(line, "bad LRC received");
        clues.noCts = clues.noCts || Contains(line, "SendStr -> CTS failed");
        clues.portFailed = clues.portFailed || Contains(line, "Fail to set RTS to");
    }
    return clues;
}

// Checks in a fixed order: port failure, then CTS, then LRC, then no acknowledgement, with a
// general hint otherwise. Station 3 names the file "KESMZN03.int".
std::string DescribeClues(const FailureClues& clues, int station) {
    char initFile[32];
    std::snprintf(initFile, sizeof initFile, "KESMZN%02d.int", station);
    if (clues.portFailed) return "the port failed: the device may have gone away";
    if (clues.noCts) return "CTS never came, and the driver sends nothing without it: check the RTS/CTS wiring";
    if (clues.badBlockLrc) return "the block replies had a wrong LRC: check the line, or switch the check off (CRC=NO in " + std::string(initFile) + ")";
    const std::string hint = "check the cable, the line settings and the password (" + std::string(initFile) + ")";
    if (clues.noAcknowledgement) return "nothing came back: " + hint;
    return hint;
}

}  // namespace kesmzn::tool
