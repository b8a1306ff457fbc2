#include "session/driver_log.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "session/driver_log_texts.h"
#include "session/host_controls.h"
#include "session/log_files.h"
#include "session/received_lines.h"
#include "session/signals.h"
#include "text/messages.h"
#include "text/time_text.h"
#include "zubpro.h"

namespace kesmzn::tool {
namespace {

constexpr std::uint32_t kEventsAndVersion = ZUB_LEVEL_EVENT | ZUB_LEVEL_VERSION;
constexpr std::uint32_t kEverything = kEventsAndVersion | ZUB_LEVEL_TRACE;
constexpr long kLongestPrivateLog = 1 << 20;

// The run as its --log file names it, and that file, for the last line that main writes once the
// command (and its connection) is over.
std::string gRunStart = "kesmzn";
int gRunLogFd = -1;

std::string OwnLine(const std::string& text) { return NowText() + " [kesmzn] " + text + "\n"; }

// A word of the command line as it could be typed again: quoted when it holds a blank or is empty.
std::string TypedWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t'\"") == std::string::npos) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Appends text to the --log file; the first failure is said on standard error, the later ones not.
void CopyText(DriverLog& log, const std::string& text) {
    std::string why;
    if (WriteLogText(log.copyFd, text, &why) || !log.copyError.empty()) return;
    log.copyError = "cannot write the log file " + log.copyPath + ": " + why;
    PrintError(log.copyError + ": the audit misses what the command does from now on");
}

}  // namespace

void SetRunCommandLine(const std::string& version, const std::vector<std::string>& words) {
    gRunStart = "kesmzn " + version + ", command line:";
    for (const std::string& word : words) gRunStart += " " + TypedWord(word);
}

std::string RunStartText() { return gRunStart; }

bool OpenDriverLog(DriverLog& log, const std::optional<std::string>& file, bool trace, std::string& error) {
    log.relay = trace;
    if (file) {
        log.copyFd = OpenLogCopy(*file, error);
        if (log.copyFd < 0) return false;
        // A file that opens may still take nothing (a full disk, /dev/full): found out before the
        // port opens, not after a write it should have kept.
        std::string why;
        if (!WriteLogText(log.copyFd, OwnLine(RunStartText()), &why)) {
            error = "cannot write the log file " + *file + ": " + why;
            CloseLogFile(log.copyFd);
            log.copyFd = -1;
            return false;
        }
        log.copyPath = *file;
        log.copyTrace = trace;
        gRunLogFd = log.copyFd;
        SetLogForInterruption(gRunLogFd);
    }
    log.readFd = OpenPrivateLog(error);
    if (log.readFd < 0) return false;
    log.ownFile = true;
    SetHostLogMask(kEverything);
    return true;
}

bool ReopenLogCopy(DriverLog& log, std::string& error) {
    if (log.copyFd < 0) return true;
    const int fd = OpenLogCopy(log.copyPath, error);
    if (fd < 0) return false;
    CloseLogFile(log.copyFd);
    log.copyFd = fd;
    log.copyError.clear();  // a new file: its first failure is said again
    gRunLogFd = fd;
    SetLogForInterruption(fd);
    return true;
}

void LogRunEnd(int status) {
    if (gRunLogFd < 0) return;
    WriteLogText(gRunLogFd, OwnLine("exit status " + std::to_string(status)));
}

namespace {

// Reads what the driver logged since, relays and copies it, and keeps it for DrainLog.
void ReadAndCopy(DriverLog& log) {
    std::vector<std::string> lines;
    if (log.readFd < 0) return;
    char buffer[4096];
    for (long got = ReadLogBytes(log.readFd, buffer, sizeof buffer); got > 0;
         got = ReadLogBytes(log.readFd, buffer, sizeof buffer)) {
        log.partial.append(buffer, static_cast<std::size_t>(got));
    }
    // The private file is only a pipe to this reader: once all of it is read, it starts again, so a
    // poll that runs for days does not fill the temporary folder.
    if (log.ownFile && log.partial.empty()) RestartPrivateLog(log.readFd, kLongestPrivateLog);
    std::size_t start = 0;
    for (std::size_t end = log.partial.find('\n'); end != std::string::npos; end = log.partial.find('\n', start)) {
        lines.push_back(log.partial.substr(start, end - start));
        start = end + 1;
    }
    log.partial.erase(0, start);
    // What leaves the program (the relay, the --log copy) hides the panel's password unless asked;
    // the lines returned keep it, for the program's own reading of them.
    const auto shown = [&log](const std::string& line) { return log.showPassword ? line : MaskPassword(line); };
    if (log.relay) {
        for (const std::string& line : lines) WriteStandardError(shown(line) + "\n");
    }
    if (log.copyFd >= 0) {
        std::string text;
        for (const std::string& line : lines) {
            const LogLine parsed = ParseLogLine(line);
            if (parsed.level == ZUB_LEVEL_TRACE && !log.copyTrace) continue;
            const std::string kept = shown(line);
            text += (parsed.level < 0 ? kept : DatedLogTime(parsed.time) + kept.substr(parsed.time.size())) + "\n";
        }
        if (!text.empty()) CopyText(log, text);
    }
    log.unreturned.insert(log.unreturned.end(), lines.begin(), lines.end());
}

}  // namespace

std::vector<std::string> DrainLog(DriverLog& log) {
    ReadAndCopy(log);
    return std::exchange(log.unreturned, {});
}

void LogAction(DriverLog& log, const std::string& text) {
    if (log.copyFd < 0) return;
    // The driver's lines that came before it go first; the caller's next DrainLog still returns them.
    ReadAndCopy(log);
    CopyText(log, OwnLine(text));
}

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

namespace {

// The bytes of a line the driver logged as received, when the text is one; nothing otherwise.
std::optional<std::string> ReceivedBytes(const std::string& text, DriverText kind) {
    const std::optional<std::string> escaped = kind == DriverText::kReceived ? ReceivedText(text)
                                               : kind == DriverText::kExchangeReceived || kind == DriverText::kNoisyLine
                                                   ? LineInText(text)
                                                   : std::nullopt;
    if (!escaped) return std::nullopt;
    return UnescapeLogText(*escaped);
}

}  // namespace

FailureClues FindClues(const std::vector<std::string>& lines) {
    FailureClues clues;
    for (const std::string& line : lines) {
        const std::string text = ParseLogLine(line).text;
        if (const auto zones = ZoneCountToSet(text)) clues.panelZones = zones;
        const DriverText kind = ClassifyDriverText(text);
        clues.noAcknowledgement = clues.noAcknowledgement || kind == DriverText::kNoAcknowledgement;
        if (kind == DriverText::kNoAcknowledgement) ++clues.failedAttempts;
        clues.badBlockLrc = clues.badBlockLrc || kind == DriverText::kBadBlockLrc;
        clues.noCts = clues.noCts || kind == DriverText::kNoCts;
        if (kind == DriverText::kNoCts || kind == DriverText::kSendFailed) ++clues.unsentFrames;
        clues.portGone = clues.portGone || kind == DriverText::kPortGone;
        clues.portFailed = clues.portFailed || kind == DriverText::kPortLost || kind == DriverText::kPortGone;
        if (const auto bytes = ReceivedBytes(text, kind)) {
            for (const ReceivedLine& received : SplitReceived(*bytes)) {
                clues.bytesCame = true;
                clues.frameCame = clues.frameCame || ClassifyLine(received.bytes) != LineKind::kOther;
            }
        }
    }
    return clues;
}

bool FrameWentOut(const FailureClues& clues) { return clues.cutShort || clues.failedAttempts > clues.unsentFrames; }

bool LineGarbled(const FailureClues& clues) {
    return clues.bytesCame && !clues.frameCame && !clues.panelZones && !clues.badBlockLrc && !clues.portFailed &&
           !clues.noCts;
}

std::string DescribeGarbledLine(const LineSettings& settings) {
    return "the line settings in use are " + DescribeSettings(settings) +
           ", and the likely cause is a baud rate, parity or data bits other than the panel's (--baud, --parity, "
           "--data-bits); --trace shows the bytes";
}

std::string DescribeClues(const FailureClues& clues, int station, const LineSettings& settings) {
    char initFile[32];
    std::snprintf(initFile, sizeof initFile, "KESMZN%02d.int", station);
    if (clues.portFailed) return "the port failed: the device may have gone away";
    if (clues.noCts) return "CTS never came, and the driver sends nothing without it: check the RTS/CTS wiring";
    if (clues.badBlockLrc) return "the block replies had a wrong LRC: check the line, or switch the check off (CRC=NO in " + std::string(initFile) + ")";
    if (LineGarbled(clues)) return "bytes came back but never a valid reply: " + DescribeGarbledLine(settings);
    const std::string hint = "check the cable, the line settings and the password (" + std::string(initFile) + ")";
    if (clues.noAcknowledgement || !clues.bytesCame) return "nothing came back: " + hint;
    return hint;
}

}  // namespace kesmzn::tool
