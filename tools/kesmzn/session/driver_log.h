// What the driver logs through the host services: sent to a file that this program reads back, to
// relay the exchange trace, to show events in the live view and to explain a failed request.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "port/line_settings.h"

namespace kesmzn::tool {

struct DriverLog {
    int readFd = -1;
    std::string partial;  // a line not yet complete
    bool relay = false;   // --trace: copy every line to standard error
    bool ownFile = false;   // the file is this program's own, nameless one
    int copyFd = -1;        // --log FILE: every line read is appended there with its date
    std::string copyPath;   // that FILE, to open again after log rotation moved it away
    bool copyTrace = false;  // the exchange trace goes to FILE too
    bool showPassword = false;  // --show-password: the relayed and copied lines keep the panel's password
    std::vector<std::string> unreturned;  // read, relayed and copied, not yet returned by DrainLog
    std::string copyError;  // why the --log FILE could not be written, once it failed (said once)
};

// Points the host services' log at a private file that disappears with the process, and keeps the
// exchange trace there. With file, every line read back is appended to it with its date (the host
// services write the time of day alone), the exchange trace only when trace is set, after a first line
// of the run's own (RunStartText). trace also relays every line to standard error. False with error
// set when the file cannot be opened or does not take that first line.
bool OpenDriverLog(DriverLog& log, const std::optional<std::string>& file, bool trace, std::string& error);

// The line that begins each run in its --log file: the program's version and its command line, as
// main sets it: "kesmzn 1.4.0, command line: write 005 2 --port COM3 --log site.log".
void SetRunCommandLine(const std::string& version, const std::vector<std::string>& words);
std::string RunStartText();

// Appends the run's last line, "exit status N", to the --log file the run opened (nothing without
// one): for main once the command is over, and for a process that ends at once.
void LogRunEnd(int status);

// Opens the --log file again at its path, for log rotation: lines from now on go to the file there
// now, made when missing. True when it did, or when there is no --log file (nothing to do). False with
// error set when it cannot: the lines then go on to the file open before.
bool ReopenLogCopy(DriverLog& log, std::string& error);

// Appends one line of the tool's own to the --log file (nothing without one), dated as the driver's
// lines are and marked "[kesmzn]": a value read, a write and its outcome, a port event. With the
// driver's lines beside them the file is an audit of what was done to the panel. Lines already in
// the driver's log are drained first, so that the file keeps the order things happened in. The first
// line the file does not take is said on standard error, once: an audit that stops is never silent.
void LogAction(DriverLog& log, const std::string& text);

// The complete lines logged since the last call ("HH:MM:SS.mmm [level] text"), relayed when asked.
std::vector<std::string> DrainLog(DriverLog& log);

// The level and the text of a log line; level -1 when the line has another shape.
struct LogLine {
    int level = -1;
    std::string time;
    std::string text;
};
LogLine ParseLogLine(const std::string& line);

// What the driver's own messages say about a failed request.
struct FailureClues {
    std::optional<int> panelZones;  // the zone count the panel announced against a wrong block size
    bool noAcknowledgement = false;
    bool badBlockLrc = false;
    bool noCts = false;
    bool portFailed = false;  // RTS could not be driven, or reads failed: the port is closed or gone
    bool portGone = false;    // the listener's reads failed: gone for sure, on any kind of device
    bool bytesCame = false;   // the driver received bytes from the line meanwhile
    bool frameCame = false;   // among them a well-formed line (an acknowledgement, a reply, an event)
    int failedAttempts = 0;   // attempts that ended without an acknowledgement
    int unsentFrames = 0;     // attempts whose frame never went out: no CTS, or the port refused the bytes
    bool cutShort = false;    // --timeout ended the wait before the driver's attempts did
};
FailureClues FindClues(const std::vector<std::string>& lines);

// Whether a frame of the failed request may have reached the panel: one attempt sent its frame, or
// --timeout left the request going on. A write that did may have been carried out without the
// acknowledgement ever arriving, so it is never called unwritten.
bool FrameWentOut(const FailureClues& clues);

// Bytes came back but never a well-formed line: a speed, parity or data bits other than the panel's
// turn its frames into such bytes, where a dead line or a wrong password bring none at all.
bool LineGarbled(const FailureClues& clues);

// What to do about a garbled line opened with these settings.
std::string DescribeGarbledLine(const LineSettings& settings);

// Advice built from the clues, for a read or write that failed on the station's instance opened with
// these settings.
std::string DescribeClues(const FailureClues& clues, int station, const LineSettings& settings);

}  // namespace kesmzn::tool
